#pragma once

#include "download/presentation/downloads_screen/download_row_layout.h"

#include <QListView>

#include <functional>

namespace kestrin {

class DownloadListModel;
class DownloadRowDelegate;

// The rows of the downloads list, as a list or as a grid of the same painted rows. The view's
// own selection is off: which rows are selected lives in the screen state, and a press is
// handed on with what lies under it.
class DownloadListView : public QListView {
 public:
  struct Handlers {
    std::function<void(int row, DownloadRowHit hit, Qt::KeyboardModifiers modifiers, QPoint globalPos)> press;
    std::function<void(int row)> doubleClick;
    std::function<void(int row, QPoint globalPos)> contextMenu;
  };

  DownloadListView(DownloadListModel* model, DownloadRowDelegate* delegate, QWidget* parent = nullptr);

  void setHandlers(Handlers handlers) { _handlers = std::move(handlers); }
  void setGrid(bool grid);
  bool grid() const { return _grid; }
  // The row under a point of the viewport, with the part of it that was hit.
  std::pair<int, DownloadRowHit> hitAt(const QPoint& viewportPos) const;
  DownloadRowDelegate* rowDelegate() const { return _delegate; }

 protected:
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles = QList<int>()) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void updateGridSize();

  DownloadRowDelegate* _delegate;
  Handlers _handlers;
  bool _grid = false;
};

}  // namespace kestrin
