/*
 * Turns a download's connection parts into what a segment map is drawn from: the parts to show,
 * rectangles, lines, colours and texts. threadMapLayout takes a part count and a width, gets its
 * columns from threadGridColumns and builds the rows, cells and total height from them.
 * threadConnectionLines needs the same count, columns and rows, with the size of the layout's
 * grid, for its points to fall on the cell centres. ThreadHighlightTracker alone keeps state
 * between calls: the indexes seen so far, those lit now and one timer.
 */
#include "download/screen/progress/thread_segment_layout.h"

#include "kit/byte_labels.h"

#include <algorithm>
#include <cmath>

namespace kestrin {

namespace {

bool byStart(const DownloadPartProgress& a, const DownloadPartProgress& b) {
  return a.startByte < b.startByte;
}

// Rounds the quotient up, for a of 0 or more and a positive b: ceilDiv(17, 16) is 32 / 16 = 2.
int ceilDiv(int a, int b) { return (a + b - 1) / b; }

}  // namespace

std::vector<DownloadPartProgress> collapseToChosenThreads(const DownloadItem& item) {
  const auto& parts = item.connectionParts();
  const qint64 n = item.connectionCount();
  // Past this line n is at least 2 and below the number of parts, so the cast to size_t cannot
  // wrap a negative count and there are enough parts to reach it.
  if (n < 2 || n >= static_cast<qint64>(parts.size())) return parts;

  std::vector<DownloadPartProgress> unfinished;
  std::vector<DownloadPartProgress> finished;
  for (const auto& part : parts) (part.progress() < 1 ? unfinished : finished).push_back(part);
  std::stable_sort(unfinished.begin(), unfinished.end(), byStart);
  std::stable_sort(finished.begin(), finished.end(), byStart);

  const auto wanted = static_cast<std::size_t>(n);
  // With 4 connections, 3 unfinished and 5 finished parts, all 3 unfinished ones are taken and the
  // finished part with the lowest start byte fills the last place.
  std::vector<DownloadPartProgress> chosen(unfinished.begin(),
                                           unfinished.begin() + std::min(wanted, unfinished.size()));
  for (std::size_t i = 0; chosen.size() < wanted && i < finished.size(); ++i) chosen.push_back(finished[i]);
  // Being unfinished decides only who is chosen; the final order is by start byte alone, so a
  // finished part can stand between unfinished ones.
  std::stable_sort(chosen.begin(), chosen.end(), byStart);
  return chosen;
}

int threadGridColumns(int count, double width) {
  if (count <= 1) return 1;
  // A width that is not finite puts no bound on the columns, so the count itself is the starting
  // value.
  const double fit = std::isfinite(width) ? std::floor(std::max(width, 0.0) / kThreadCellMinWidth) : count;
  // Clamping while still a double keeps a huge quotient from overflowing the conversion to int.
  int c = static_cast<int>(std::clamp(fit, 1.0, static_cast<double>(count)));
  c = std::clamp(c, 1, kThreadGridMaxColumns);
  // Fixes the row count first, then spreads the parts over it: 20 parts at width 1000 start from
  // 16 columns, need 2 rows and end at 10 columns, not 16 and 4.
  const int rows = ceilDiv(count, c);
  return std::clamp(ceilDiv(count, rows), 1, kThreadGridMaxColumns);
}

ThreadMapLayout threadMapLayout(int count, double width) {
  ThreadMapLayout l;
  const double inner = std::max(0.0, width - 2 * kThreadPanelPadding);
  l.header = QRectF(kThreadPanelPadding, kThreadPanelPadding, inner, kThreadHeaderHeight);
  // Without parts the panel is just the header between its paddings, 8 + 16 + 8 = 32 high, and
  // rows stays 0.
  if (count <= 0) {
    l.height = l.header.bottom() + kThreadPanelPadding;
    return l;
  }
  const double gridWidth = std::max(0.0, inner - 2 * kThreadGridPadding);
  l.columns = threadGridColumns(count, gridWidth);
  l.rows = ceilDiv(count, l.columns);
  // There is one gap fewer than rows. A single row gives a grid 14 high in a box of 26, which
  // starts at 32 and ends at 58, so the panel is 66 high.
  const double gridHeight = l.rows * kThreadSegmentHeight + (l.rows - 1) * kThreadGridGap;
  l.gridBox = QRectF(kThreadPanelPadding, l.header.bottom() + kThreadHeaderGap, inner,
                     gridHeight + 2 * kThreadGridPadding);
  l.grid =
      l.gridBox.adjusted(kThreadGridPadding, kThreadGridPadding, -kThreadGridPadding, -kThreadGridPadding);
  const double cw = std::max(0.0, (l.grid.width() - (l.columns - 1) * kThreadGridGap) / l.columns);
  // Walks the full rectangle row by row, so the places left over in the last row get a box too: 17
  // parts in 9 columns and 2 rows give 17 cells and 1 empty slot.
  for (int slot = 0; slot < l.rows * l.columns; ++slot) {
    const int row = slot / l.columns;
    const int column = slot % l.columns;
    const QRectF cell(l.grid.left() + column * (cw + kThreadGridGap),
                      l.grid.top() + row * (kThreadSegmentHeight + kThreadGridGap), cw, kThreadSegmentHeight);
    (slot < count ? l.cells : l.emptySlots).push_back(cell);
  }
  l.height = l.gridBox.bottom() + kThreadPanelPadding;
  return l;
}

// Points are relative to the grid's own top left corner, not to the panel as in ThreadMapLayout. A
// single column gets no lines at all.
std::vector<QLineF> threadConnectionLines(int count, int columns, int rows, QSizeF gridSize) {
  std::vector<QLineF> lines;
  if (columns <= 1 || count <= 1 || rows <= 0) return lines;
  const double cw = (gridSize.width() - (columns - 1) * kThreadGridGap) / columns;
  const double ch = (gridSize.height() - (rows - 1) * kThreadGridGap) / rows;
  const auto centre = [&](int i) {
    return QPointF((i % columns) * (cw + kThreadGridGap) + cw / 2,
                   (i / columns) * (ch + kThreadGridGap) + ch / 2);
  };
  // Each cell links only to its right and lower neighbour, so no line is drawn twice, and the
  // checks against count leave out empty slots. Five cells in 3 columns give 0-1, 0-3, 1-2, 1-4
  // and 3-4.
  for (int i = 0; i < count; ++i) {
    if (i % columns != columns - 1 && i + 1 < count) lines.emplace_back(centre(i), centre(i + 1));
    if (i + columns < count) lines.emplace_back(centre(i), centre(i + columns));
  }
  return lines;
}

Argb threadSegmentColor(const DownloadPartProgress& part) {
  // Completion is tested first because a finished part normally has bytes as well and would
  // otherwise take the active colour.
  if (part.progress() >= 1) return kThreadDoneColor;
  if (part.downloadedBytes >= 1) return kThreadActiveColor;
  return kThreadIdleColor;
}

ThreadSegmentShapes threadSegmentShapes(const QRectF& cell, double progress) {
  // std::clamp would let NaN through, so a progress that is not finite counts as 0 and the fill
  // stays inside the cell.
  const double p = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
  return {
      .fill = QRectF(cell.left(), cell.top(), cell.width() * p, cell.height()),
      .bar = QRectF(cell.left() + 3, cell.top() + 3, 3, std::max(0.0, cell.height() - 6)),
  };
}

ThreadSegmentEntrance threadSegmentEntrance(std::chrono::milliseconds elapsed) {
  const double t =
      std::clamp(static_cast<double>(elapsed.count()) / kThreadSegmentEntrance.count(), 0.0, 1.0);
  // The usual back-out curve: passes 1 a little before the end and settles on it.
  constexpr double c1 = 1.70158;
  constexpr double c3 = c1 + 1;
  // The clamp cuts off the overshoot: the curve reaches 1 at about t = 0.37, and from there
  // opacity and scale both hold at 1. At t = 0 they are 0 and 0.8.
  const double value = std::clamp(1 + c3 * std::pow(t - 1, 3) + c1 * std::pow(t - 1, 2), 0.0, 1.0);
  return {.opacity = value, .scale = 0.8 + 0.2 * value};
}

QString threadSegmentTooltip(const AppL10n& l10n, const DownloadPartProgress& part) {
  const auto percent = static_cast<qint64>(std::round(part.progress() * 100));
  return l10n.threadNumber(part.index) + QLatin1Char('\n') + formatBytes(part.downloadedBytes) +
         QStringLiteral(" / ") + formatBytes(part.totalBytes()) + QStringLiteral(" \u00b7 ") +
         QString::number(percent) + QLatin1Char('%');
}

QString threadStripAccessibleName(const AppL10n& l10n, const DownloadItem& item) {
  return l10n.threadDetails() + QStringLiteral(", ") + l10n.connectionCount(item.connectionCount());
}

ThreadFallbackLook threadFallbackLook(const AppL10n& l10n, const DownloadItem& item) {
  // The text depends on status and connection count, the node colour on the count alone, so a
  // paused download with several connections keeps the active colour beside the general text.
  const bool splitting = item.status() == DownloadStatus::downloading && item.connectionCount() > 1;
  return {
      .text = splitting ? l10n.initializingThreads() : l10n.threadFallback(),
      .nodeColor = item.connectionCount() < 2 ? kThreadIdleColor : kThreadActiveColor,
  };
}

std::vector<ThreadFallbackNode> threadFallbackNodes(const QRectF& box) {
  std::vector<ThreadFallbackNode> nodes;
  const double y = box.center().y();
  constexpr double kStops[] = {0.12, 0.37, 0.62, 0.87};
  for (std::size_t i = 0; i < std::size(kStops); ++i) {
    // The first node alone is larger and has the inner dot. In a box 100 wide the centres lie at
    // 12, 37, 62 and 87 from its left edge.
    nodes.push_back({QPointF(box.left() + box.width() * kStops[i], y), i == 0 ? 5.0 : 4.0, i == 0});
  }
  return nodes;
}

ThreadHighlightTracker::ThreadHighlightTracker(Clock& clock, const std::vector<DownloadPartProgress>& initial,
                                               std::function<void()> onCleared)
    : _clock(clock), _onCleared(std::move(onCleared)) {
  for (const auto& part : initial) _seen.insert(part.index);
}

std::vector<qint64> ThreadHighlightTracker::update(const std::vector<DownloadPartProgress>& parts) {
  std::vector<qint64> arrived;
  for (const auto& part : parts) {
    // insert reports true only for an index not seen before, so a part that vanishes and returns
    // is not lit again.
    if (_seen.insert(part.index).second) arrived.push_back(part.index);
  }
  // Leaves the running timer alone, so updates without arrivals do not prolong the highlight.
  if (arrived.empty()) return arrived;
  // Arrivals join those still lit and share one restarted timer: with one part at 0 ms and another
  // at 2000 ms, both go out at 4600 ms.
  _highlighted.insert(arrived.begin(), arrived.end());
  // The handle cancels the previous timer when replaced, and this one when the tracker goes.
  _timer = _clock.callAfter(kThreadHighlightDuration, [this] {
    // Cleared before the callback, so code run from it already finds nothing highlighted.
    _highlighted.clear();
    if (_onCleared) _onCleared();
  });
  return arrived;
}

}  // namespace kestrin
