#pragma once

#include "download/presentation/downloads_screen/download_row_layout.h"
#include "download/screen/download_row_view.h"

#include <QStyledItemDelegate>

namespace kestrin {

class DownloadListModel;

// Paints every row of the downloads list in one of its three forms. The form follows the width
// a row is given (and the workbench flag); all geometry comes from downloadRowGeometry.
class DownloadRowDelegate : public QStyledItemDelegate {
 public:
  explicit DownloadRowDelegate(QObject* parent = nullptr);

  void setWorkbench(bool workbench) { _workbench = workbench; }
  bool workbench() const { return _workbench; }
  // Grid cells are framed boxes rather than rows between dividers.
  void setGridCells(bool grid) { _grid = grid; }
  bool gridCells() const { return _grid; }
  void setMoreActionsTooltip(const QString& text) { _moreActions = text; }

  DownloadRowForm formFor(const QRectF& rowRect) const;
  DownloadRowGeometry geometryFor(const QRectF& rowRect) const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  // What a tooltip over point of a row says; empty for none.
  QString tooltipAt(const DownloadRowView& row, const QRectF& rowRect, const QPointF& point) const;
  // How many rows were painted since the last reset of the counter.
  int paintedRows() const { return _painted; }
  void resetPaintedRows() { _painted = 0; }

 private:
  void paintRow(QPainter& painter, const DownloadRowView& row, const QString& fileName,
                const DownloadRowGeometry& g, bool hovered) const;

  bool _workbench = false;
  bool _grid = false;
  QString _moreActions;
  mutable int _painted = 0;
};

}  // namespace kestrin
