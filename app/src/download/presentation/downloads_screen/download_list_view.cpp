#include "download/presentation/downloads_screen/download_list_view.h"

#include "download/presentation/downloads_screen/download_list_model.h"
#include "download/presentation/downloads_screen/download_row_delegate.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_painting.h"
#include "kit/views/kit_scroll_bar.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

namespace kestrin {

DownloadListView::DownloadListView(DownloadListModel* model, DownloadRowDelegate* delegate, QWidget* parent)
    : QListView(parent), _delegate(delegate) {
  setObjectName(QStringLiteral("downloads-list"));
  setModel(model);
  setItemDelegate(delegate);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFocusPolicy(Qt::NoFocus);
  setFrameShape(QFrame::NoFrame);
  setMouseTracking(true);
  setUniformItemSizes(true);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBar(new KitScrollBar(Qt::Vertical, this));
  setResizeMode(QListView::Adjust);
  setViewportMargins(0, 0, 0, 0);
  // An opaque viewport lets a scroll move the pixels already drawn and paint only the strip
  // that comes into view; a see-through one repaints every row and the panel behind them.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
}

void DownloadListView::setGrid(bool grid) {
  _grid = grid;
  _delegate->setGridCells(grid);
  if (grid) {
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setSpacing(static_cast<int>(kGridCellSpacing / 2));
  } else {
    setViewMode(QListView::ListMode);
    setFlow(QListView::TopToBottom);
    setWrapping(false);
    setSpacing(0);
    setGridSize(QSize());
  }
  updateGridSize();
  doItemsLayout();
}

void DownloadListView::updateGridSize() {
  if (!_grid) return;
  // As many cells of at most kGridCellMaxWidth as fit, sharing the width.
  // A wrapping icon view keeps room for a scroll bar that is not shown yet; cells that count on
  // that room wrap one column early and leave a third of the width empty.
  const int reserved =
      verticalScrollBar()->isVisible() ? 0 : style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  const int available = qMax(1, viewport()->width() - reserved);
  const int step = static_cast<int>(kGridCellMaxWidth + kGridCellSpacing);
  const int columns = qMax(1, (available + step - 1) / step);
  const int cell = available / columns;
  setGridSize(QSize(cell, static_cast<int>(kGridCellHeight + kGridCellSpacing)));
}

std::pair<int, DownloadRowHit> DownloadListView::hitAt(const QPoint& viewportPos) const {
  const QModelIndex index = indexAt(viewportPos);
  if (!index.isValid()) return {-1, DownloadRowHit::none};
  const QRect rect = visualRect(index);
  return {index.row(), hitDownloadRow(_delegate->geometryFor(rect), viewportPos)};
}

void DownloadListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                   const QList<int>&) {
  // A row's size never follows its data, so a change needs no layout: only the changed rows that
  // are on screen are painted again (the list's own handling repaints the whole viewport).
  if (!topLeft.isValid() || !bottomRight.isValid()) return;
  const QRect visible = viewport()->rect();
  for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
    const QRect rect = visualRect(model()->index(row, 0));
    if (rect.intersects(visible)) viewport()->update(rect);
  }
}

void DownloadListView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->accept();
    return;
  }
  const auto [row, hit] = hitAt(event->position().toPoint());
  if (row >= 0 && _handlers.press)
    _handlers.press(row, hit, event->modifiers(), event->globalPosition().toPoint());
  event->accept();
}

void DownloadListView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void DownloadListView::mouseMoveEvent(QMouseEvent* event) {
  // There is no drag selection; the hover highlight follows the pointer on its own.
  event->accept();
}

void DownloadListView::mouseDoubleClickEvent(QMouseEvent* event) {
  const auto [row, hit] = hitAt(event->position().toPoint());
  if (row >= 0 && hit != DownloadRowHit::checkbox && hit != DownloadRowHit::primaryButton &&
      hit != DownloadRowHit::menuButton && _handlers.doubleClick)
    _handlers.doubleClick(row);
  event->accept();
}

void DownloadListView::contextMenuEvent(QContextMenuEvent* event) {
  const auto [row, hit] = hitAt(event->pos());
  if (row >= 0 && _handlers.contextMenu) _handlers.contextMenu(row, event->globalPos());
  event->accept();
}

void DownloadListView::paintEvent(QPaintEvent* event) {
  {
    QPainter painter(viewport());
    painter.fillRect(event->rect(), toQColor(_grid ? PixelTheme::of().background : PixelTheme::of().surface));
  }
  QListView::paintEvent(event);
}

void DownloadListView::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  updateGridSize();
  // Row heights follow the width (the compact row below the table's width).
  if (!_grid) scheduleDelayedItemsLayout();
}

}  // namespace kestrin
