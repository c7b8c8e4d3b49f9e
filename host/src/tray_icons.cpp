#include "tray_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRectF>

#include <algorithm>

namespace kestrin::host {

namespace {

constexpr QRgb kSlate = 0xFF8A94A6;
constexpr QRgb kBrandIndigo = 0xFF4F46E5;

}  // namespace

QColor trayGlyphColor(TrayIconState state) {
  return QColor::fromRgba(state == TrayIconState::active ? kBrandIndigo : kSlate);
}

void paintDownArrowCircle(QPainter& painter, const QRectF& box, TrayIconState state, const QColor& color,
                          const QColor& arrowColor) {
  const qreal side = std::min(box.width(), box.height());
  const qreal stroke = std::max<qreal>(1.5, side * 0.09);
  const QPointF centre = box.center();
  // The stroke stays inside the box, so the smallest sizes are not clipped.
  const qreal radius = side / 2 - stroke / 2 - side * 0.02;

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (state == TrayIconState::active) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(centre, radius + stroke / 2, radius + stroke / 2);
  } else {
    painter.setPen(QPen(color, stroke));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, radius, radius);
  }

  const qreal reach = radius * 0.52;
  const QPointF top(centre.x(), centre.y() - reach);
  const QPointF tip(centre.x(), centre.y() + reach);
  const qreal head = radius * 0.38;
  QPainterPath arrow;
  arrow.moveTo(top);
  arrow.lineTo(tip);
  arrow.moveTo(tip.x() - head, tip.y() - head);
  arrow.lineTo(tip);
  arrow.lineTo(tip.x() + head, tip.y() - head);
  painter.setPen(QPen(state == TrayIconState::active ? arrowColor : color, stroke, Qt::SolidLine,
                      Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(arrow);
  painter.restore();
}

QImage paintTrayIcon(TrayIconState state, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  paintDownArrowCircle(painter, QRectF(0, 0, size, size), state, trayGlyphColor(state));
  return image;
}

QIcon paintedTrayIcon(TrayIconState state) {
  QIcon icon;
  for (const int size : kTrayIconSizes) icon.addPixmap(QPixmap::fromImage(paintTrayIcon(state, size)));
  return icon;
}

}  // namespace kestrin::host
