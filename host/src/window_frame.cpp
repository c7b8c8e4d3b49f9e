#include "window_frame.h"

#include <algorithm>

namespace kestrin::host {

QSize minimumSizeOn(QSize available) {
  if (!available.isValid() || available.isEmpty()) return kMinimumContentSize;
  return kMinimumContentSize.boundedTo(available);
}

QRect frameToUse(QRect frame, QRect available) {
  const QSize minimum = minimumSizeOn(available.size());
  QSize size = frame.size().expandedTo(minimum);
  if (available.isValid() && !available.isEmpty()) size = size.boundedTo(available.size());
  QRect result(frame.topLeft(), size);
  if (!available.isValid() || available.isEmpty()) return result;
  // Only a frame that would stick out moves, and only as far as it must.
  if (result.right() > available.right()) result.moveRight(available.right());
  if (result.bottom() > available.bottom()) result.moveBottom(available.bottom());
  if (result.left() < available.left()) result.moveLeft(available.left());
  if (result.top() < available.top()) result.moveTop(available.top());
  return result;
}

QRect initialFrame(QRect available) {
  QRect frame(QPoint(0, 0), kInitialContentSize);
  if (available.isValid() && !available.isEmpty()) frame.moveCenter(available.center());
  return frameToUse(frame, available);
}

Qt::Edges resizeEdgesAt(QPoint pos, QSize windowSize, int margin) {
  if (!QRect(QPoint(0, 0), windowSize).contains(pos)) return {};
  Qt::Edges edges;
  if (pos.x() < margin) edges |= Qt::LeftEdge;
  if (pos.x() >= windowSize.width() - margin) edges |= Qt::RightEdge;
  if (pos.y() < margin) edges |= Qt::TopEdge;
  if (pos.y() >= windowSize.height() - margin) edges |= Qt::BottomEdge;
  return edges;
}

Qt::CursorShape resizeCursorFor(Qt::Edges edges) {
  const bool left = edges.testFlag(Qt::LeftEdge);
  const bool right = edges.testFlag(Qt::RightEdge);
  const bool top = edges.testFlag(Qt::TopEdge);
  const bool bottom = edges.testFlag(Qt::BottomEdge);
  if ((left && top) || (right && bottom)) return Qt::SizeFDiagCursor;
  if ((right && top) || (left && bottom)) return Qt::SizeBDiagCursor;
  if (left || right) return Qt::SizeHorCursor;
  if (top || bottom) return Qt::SizeVerCursor;
  return Qt::ArrowCursor;
}

}  // namespace kestrin::host
