#pragma once

// The files of a torrent in its details dialog: one model over the engine's file snapshots and
// the dialog's selection, and one painted row per file. A torrent of a hundred thousand files
// costs what the few visible rows cost.
#include "torrent/domain/torrent_item.h"
#include "torrent/presentation/torrent_file_selection.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <functional>
#include <vector>

namespace kestrin::torrent {

// Where the parts of one file row lie; painting, hit-testing and tooltips all use it.
struct TorrentFileRowGeometry {
  QRectF card;   // the row without the gap below it
  QRectF check;  // the check box
  QRectF path;   // the file's path, one line
  QRectF bar;    // its progress
  QRectF size;   // its length, at the right
};
TorrentFileRowGeometry torrentFileRowGeometry(const QRectF& rowRect);

class TorrentFileListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { PathRole = Qt::UserRole + 1, SelectedRole, ProgressRole, LengthRole };

  explicit TorrentFileListModel(const TorrentFileSelection& selection, QObject* parent = nullptr);

  // The same files in the same order announce only the rows whose figures moved; another list
  // resets the model. The list already shown costs nothing.
  void setFiles(const TorrentFileList& files);
  // Every row's check box follows the selection again ("Select all" and the like).
  void selectionChanged();
  void selectionChangedAt(int row);
  const TorrentFile& fileAt(int row) const { return _files[static_cast<std::size_t>(row)]; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  const TorrentFileSelection& _selection;
  TorrentFileList _files;
};

class TorrentFileRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  static constexpr int kRowHeight = 38;
  static constexpr int kRowGap = 4;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  static QFont pathFont(const QFont& base);
  static QFont sizeFont(const QFont& base);
};

// Tapping a row anywhere flips its file; Space flips the current one.
class TorrentFileListView : public QListView {
 public:
  TorrentFileListView(TorrentFileListModel* model, QWidget* parent = nullptr);

  void setOnToggled(std::function<void(int row)> onToggled) { _onToggled = std::move(onToggled); }
  // The row of a file, in viewport coordinates; scrolls it into view first.
  QRect rowRectShown(int row);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::function<void(int)> _onToggled;
  int _pressedRow = -1;
};

}  // namespace kestrin::torrent
