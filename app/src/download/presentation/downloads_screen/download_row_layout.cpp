/*
 * Computes where each part of a download row sits, and which part lies under a point.
 * downloadRowGeometry first places the checkbox and the two action buttons, which follow one rule
 * in all forms, then either stacks the compact row's lines or lays the table and workbench columns
 * from left to right. hitDownloadRow reads only the finished geometry, so moving a rectangle moves
 * its click target too. Nothing is kept between calls, and all results are in the coordinates of
 * the row rectangle passed in.
 */
#include "download/presentation/downloads_screen/download_row_layout.h"

namespace kestrin {

namespace {

constexpr qreal kSidePadding = 12;
constexpr qreal kSelectionCell = 26;
constexpr qreal kCheckbox = 18;
constexpr qreal kTypeCell = 42;
constexpr qreal kFileGap = 12;
constexpr qreal kSizeCell = 140;
constexpr qreal kStatusCell = 60;
constexpr qreal kProgressCell = 180;
constexpr qreal kSpeedCell = 80;
constexpr qreal kSpeedInset = 12;
constexpr qreal kActionsGap = 8;
constexpr qreal kBarHeight = 8;
constexpr qreal kStatusCircle = 30;

// A square of the given size in the middle of a column: x 100, width 60 and size 30 give a left
// edge of 115.
QRectF centredBox(qreal x, qreal width, qreal centreY, qreal size) {
  return {x + (width - size) / 2, centreY - size / 2, size, size};
}

struct Actions {
  qreal width;
  qreal square;
  qreal gap;
};

// The width is 4 px more than the two squares and their gap (2 x 34 + 4 = 72 of 76, 2 x 32 + 6 =
// 70 of 74), which leaves extra air before the primary button.
Actions actionsFor(DownloadRowForm form) {
  return form == DownloadRowForm::compactWorkbench ? Actions{76, 34, 4} : Actions{74, 32, 6};
}

}  // namespace

qreal downloadRowHeight(DownloadRowForm form) {
  switch (form) {
    case DownloadRowForm::table:
      return kTableRowHeight;
    case DownloadRowForm::compact:
      return kCompactRowHeight;
    case DownloadRowForm::compactWorkbench:
      return kWorkbenchRowHeight;
  }
  // Reached only by a value outside the enum.
  return kTableRowHeight;
}

DownloadRowGeometry downloadRowGeometry(DownloadRowForm form, const QRectF& row) {
  DownloadRowGeometry g;
  g.form = form;
  g.row = row;
  const qreal cy = row.center().y();
  const qreal left = row.left() + kSidePadding;
  const qreal right = row.right() - kSidePadding;
  g.checkbox = QRectF(left, cy - kCheckbox / 2, kCheckbox, kCheckbox);

  const Actions actions = actionsFor(form);
  const qreal actionsLeft = right - actions.width;
  g.menuButton = QRectF(right - actions.square, cy - actions.square / 2, actions.square, actions.square);
  // The primary button is the menu button shifted left, so the two share size and height. With
  // right at 988 in a table row, the menu button spans 956 to 988 and the primary one 918 to 950.
  g.primaryButton = g.menuButton.translated(-(actions.square + actions.gap), 0);
  const qreal cellsLeft = left + kSelectionCell;
  const qreal cellsRight = actionsLeft - kActionsGap;

  if (form == DownloadRowForm::compact) {
    // Two lines of the file cell (the name, then the error or the subtitle with its chips) with
    // the status badge beside them, and the bar with its figures under both.
    constexpr qreal kIcon = 26;
    constexpr qreal kNameHeight = 18;
    constexpr qreal kLineGap = 2;
    constexpr qreal kSubtitleHeight = 15;
    constexpr qreal kMetricsGap = 5;
    constexpr qreal kMetricsHeight = 15;
    constexpr qreal kCellHeight = kNameHeight + kLineGap + kSubtitleHeight;
    g.badge = QRectF(cellsLeft, cy - kIcon / 2, kIcon, kIcon);
    const qreal x = g.badge.right() + 8;
    const qreal width = qMax<qreal>(0, cellsRight - x);
    // The block is 35 + 5 + 15 = 55 px high and is centred in the row: a 64 px row leaves 4.5 px
    // above it, a 72 px grid cell 8.5 px.
    const qreal top = row.top() + (row.height() - (kCellHeight + kMetricsGap + kMetricsHeight)) / 2;
    constexpr qreal kBadgeWidth = 96;
    constexpr qreal kBadgeHeight = 20;
    // The badge gives way in narrow rows: 80 px of a 200 px width, and its full 96 px from 240 px
    // up.
    const qreal badgeWidth = qMin(kBadgeWidth, width * 0.4);
    g.statusBadge =
        QRectF(x + width - badgeWidth, top + (kCellHeight - kBadgeHeight) / 2, badgeWidth, kBadgeHeight);
    const qreal cellWidth = qMax<qreal>(0, g.statusBadge.left() - 8 - x);
    g.fileCell = QRectF(x, top, cellWidth, kCellHeight);
    g.nameLine = QRectF(x, top, cellWidth, kNameHeight);
    g.subtitleLine = QRectF(x, g.nameLine.bottom() + kLineGap, cellWidth, kSubtitleHeight);
    const qreal lineY = g.fileCell.bottom() + kMetricsGap;
    constexpr qreal kPercent = 38;
    constexpr qreal kSpeed = 72;
    // The figures are placed from the right edge inwards, and the bar takes what they leave: the
    // width less 126 px, but not below zero.
    g.speed = QRectF(x + width - kSpeed, lineY, kSpeed, kMetricsHeight);
    g.percent = QRectF(g.speed.left() - 8 - kPercent, lineY, kPercent, kMetricsHeight);
    g.bar = QRectF(x, lineY + (kMetricsHeight - kBarHeight) / 2, qMax<qreal>(0, g.percent.left() - 8 - x),
                   kBarHeight);
    return g;
  }

  // The table row and the workbench row share the columns of the table header.
  const bool workbench = form == DownloadRowForm::compactWorkbench;
  const qreal badgeSize = workbench ? 34 : 36;
  g.badge = QRectF(cellsLeft, cy - badgeSize / 2, badgeSize, badgeSize);
  const qreal fileLeft = cellsLeft + kTypeCell;
  // The fixed columns add up to 472 px and the file column absorbs the rest. A table row from 0 to
  // 1000 has its cells between 80 and 906, so the file column gets 354 px; a row too narrow gets 0
  // rather than a negative width.
  const qreal fixed = kFileGap + kSizeCell + kStatusCell + kProgressCell + kSpeedCell;
  const qreal fileWidth = qMax<qreal>(0, cellsRight - fileLeft - fixed);
  g.fileCell = QRectF(fileLeft, row.top() + 4, fileWidth, row.height() - 8);
  g.nameLine = QRectF(fileLeft, cy - 18, fileWidth, 18);
  g.subtitleLine = QRectF(fileLeft, cy + 2, fileWidth, 15);
  qreal x = fileLeft + fileWidth + kFileGap;
  g.size = QRectF(x, cy - 9, kSizeCell - 8, 18);
  x += kSizeCell;
  g.statusIcon = centredBox(x, kStatusCell, cy, kStatusCircle);
  x += kStatusCell;
  const qreal percentWidth = workbench ? 32 : 38;
  const qreal percentGap = workbench ? 7 : 8;
  g.percent = QRectF(x + kProgressCell - percentWidth, cy - 9, percentWidth, 18);
  // The bar fills its column up to the percent figure: 180 - 38 - 8 = 134 px in the table, 180 -
  // 32 - 7 = 141 px in the workbench.
  g.bar = QRectF(x, cy - kBarHeight / 2, kProgressCell - percentWidth - percentGap, kBarHeight);
  x += kProgressCell;
  g.speed = QRectF(x + kSpeedInset, cy - 9, kSpeedCell - kSpeedInset, 18);
  return g;
}

// The order of the tests decides what a point means: specific parts come first, and whatever is
// left inside the row counts as the row itself.
DownloadRowHit hitDownloadRow(const DownloadRowGeometry& g, const QPointF& point) {
  if (!g.row.contains(point)) return DownloadRowHit::none;
  // The selection cell is the whole 26 px column, an easier target than the box.
  if (QRectF(g.checkbox.left() - 4, g.row.top(), 26 + 4, g.row.height()).contains(point))
    return DownloadRowHit::checkbox;
  if (g.primaryButton.contains(point)) return DownloadRowHit::primaryButton;
  if (g.menuButton.contains(point)) return DownloadRowHit::menuButton;
  // The compact form leaves this rectangle empty, so there the test falls through to the file
  // cell.
  if (!g.statusIcon.isEmpty() && g.statusIcon.contains(point)) return DownloadRowHit::statusIcon;
  if (g.fileCell.contains(point)) return DownloadRowHit::fileCell;
  return DownloadRowHit::row;
}

}  // namespace kestrin
