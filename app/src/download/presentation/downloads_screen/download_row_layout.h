#pragma once

#include "download/screen/download_list_summary.h"

#include <QPointF>
#include <QRectF>

namespace kestrin {

// Row heights of the three forms, and the grid's cells.
inline constexpr qreal kTableRowHeight = 60;
inline constexpr qreal kCompactRowHeight = 64;
inline constexpr qreal kWorkbenchRowHeight = 54;
inline constexpr qreal kGridCellHeight = 72;
inline constexpr qreal kGridCellMaxWidth = 560;
inline constexpr qreal kGridCellSpacing = 8;

qreal downloadRowHeight(DownloadRowForm form);

// Where each part of a row sits. One function places them, so painting, clicks and tooltips
// can never disagree about what lies under the pointer.
struct DownloadRowGeometry {
  DownloadRowForm form = DownloadRowForm::table;
  QRectF row;
  QRectF checkbox;  // the 18 x 18 box
  QRectF badge;     // the file badge or, in the compact row, the file icon
  QRectF fileCell;  // the name and the line under it
  QRectF nameLine;
  QRectF subtitleLine;  // the error, or the subtitle and its chips
  QRectF statusBadge;   // compact row only
  QRectF size;          // table and workbench
  QRectF statusIcon;    // table and workbench: the 30 px circle
  QRectF bar;
  QRectF percent;
  QRectF speed;
  QRectF primaryButton;
  QRectF menuButton;
};

DownloadRowGeometry downloadRowGeometry(DownloadRowForm form, const QRectF& row);

enum class DownloadRowHit { none, checkbox, primaryButton, menuButton, statusIcon, fileCell, row };
DownloadRowHit hitDownloadRow(const DownloadRowGeometry& geometry, const QPointF& point);

}  // namespace kestrin
