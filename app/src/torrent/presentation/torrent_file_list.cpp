/*
 * Lists a torrent's files as painted rows with a check box, path, progress bar and size. The model
 * holds the files and reads the checks from a separate selection object; the delegate gets its
 * data through the model's roles. One geometry function places the parts of a row for painting,
 * tooltips and clicks, so what is seen and what reacts stay aligned. The view never changes a
 * check itself: it reports the row to a callback, whose owner updates the selection and then tells
 * the model to announce it.
 */
#include "torrent/presentation/torrent_file_list.h"

#include "download/presentation/add_link/add_link_widgets.h"
#include "kit/byte_labels.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_painting.h"
#include "torrent/presentation/torrent_kit_widgets.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

namespace kestrin::torrent {

namespace {

constexpr qreal kInset = 4;
constexpr qreal kCheckSize = 18;
// A fixed column keeps the sizes aligned across rows; path and bar share what is left.
constexpr qreal kSizeWidth = 72;
constexpr qreal kPathHeight = 18;
constexpr qreal kBarHeight = 8;

// An empty file counts as 0, which also avoids dividing by zero. The clamp keeps the bar inside
// its track: 25 of 100 bytes gives 0.25, 150 of 100 gives 1.
double fileProgress(const TorrentFile& file) {
  if (file.length <= 0) return 0.0;
  return std::clamp(static_cast<double>(file.downloadedBytes) / static_cast<double>(file.length), 0.0, 1.0);
}

}  // namespace

// For a row 400 wide starting at 0, the check box spans 4 to 22 and the size column 324 to 396,
// which leaves path and bar 32 to 314. The card excludes the gap at the bottom of the row.
TorrentFileRowGeometry torrentFileRowGeometry(const QRectF& rowRect) {
  TorrentFileRowGeometry g;
  g.card = rowRect.adjusted(0, 0, 0, -TorrentFileRowDelegate::kRowGap);
  g.check = QRectF(g.card.left() + kInset, g.card.center().y() - kCheckSize / 2, kCheckSize, kCheckSize);
  g.size = QRectF(g.card.right() - kInset - kSizeWidth, g.card.top(), kSizeWidth, g.card.height());
  const qreal left = g.check.right() + 10;
  // Rows narrower than 118 would give a negative width; path and bar shrink to nothing instead.
  const qreal width = std::max<qreal>(0, g.size.left() - 10 - left);
  g.path = QRectF(left, g.card.top() + kInset, width, kPathHeight);
  g.bar = QRectF(left, g.path.bottom() + 4, width, kBarHeight);
  return g;
}

// --- TorrentFileListModel

TorrentFileListModel::TorrentFileListModel(const TorrentFileSelection& selection, QObject* parent)
    : QAbstractListModel(parent), _selection(selection) {}

// Picks the cheapest update: nothing when both lists share storage, a full reset when the files
// themselves differ, else one change signal for the rows that moved on.
void TorrentFileListModel::setFiles(const TorrentFileList& files) {
  if (files.sharesWith(_files)) return;
  const bool sameFiles =
      files.size() == _files.size() &&
      std::equal(files.begin(), files.end(), _files.begin(), [](const TorrentFile& a, const TorrentFile& b) {
        return a.index == b.index && a.path == b.path;
      });
  // A reset makes the view forget its current row, so it is kept for a real change of indexes or
  // paths and not used for mere progress.
  if (!sameFiles) {
    beginResetModel();
    _files = files;
    endResetModel();
    return;
  }
  // One range covers the first to the last changed row: changes in rows 2 and 5 announce 2 to 5,
  // including the unchanged rows between.
  std::ptrdiff_t first = -1;
  std::ptrdiff_t last = -1;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i] == _files[i]) continue;
    if (first < 0) first = static_cast<std::ptrdiff_t>(i);
    last = static_cast<std::ptrdiff_t>(i);
  }
  // Stored before the signal, since views read the new values in response. It is stored even if no
  // row differs.
  _files = files;
  if (first >= 0) emit dataChanged(index(static_cast<int>(first)), index(static_cast<int>(last)));
}

void TorrentFileListModel::selectionChanged() {
  // With no rows, the last index below would be row -1, which is invalid.
  if (_files.empty()) return;
  emit dataChanged(index(0), index(rowCount() - 1), {SelectedRole});
}

void TorrentFileListModel::selectionChangedAt(int row) {
  if (row < 0 || row >= rowCount()) return;
  emit dataChanged(index(row), index(row), {SelectedRole});
}

int TorrentFileListModel::rowCount(const QModelIndex& parent) const {
  // A flat list has no children, so any valid parent has zero rows.
  return parent.isValid() ? 0 : static_cast<int>(_files.size());
}

QVariant TorrentFileListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const TorrentFile& file = fileAt(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case PathRole:
      return file.path;
    case SelectedRole:
      return _selection.isSelectedAt(static_cast<std::size_t>(index.row()));
    case ProgressRole:
      return fileProgress(file);
    case LengthRole:
      return QVariant::fromValue<qint64>(file.length);
    default:
      return {};
  }
}

// --- TorrentFileRowDelegate

QFont TorrentFileRowDelegate::pathFont(const QFont& base) {
  QFont f = base;
  f.setPixelSize(13);
  f.setBold(false);
  return f;
}

QFont TorrentFileRowDelegate::sizeFont(const QFont& base) {
  QFont f = base;
  f.setPixelSize(12);
  f.setBold(true);
  return f;
}

void TorrentFileRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  const auto& palette = PixelTheme::of();
  const TorrentFileRowGeometry g = torrentFileRowGeometry(QRectF(option.rect));
  painter->save();
  paintKitCheckBox(*painter, g.check, index.data(TorrentFileListModel::SelectedRole).toBool(), true,
                   option.state.testFlag(QStyle::State_HasFocus));
  // The path comes from the torrent's maker: drawn as plain text, cut to one line.
  const QFont path = pathFont(option.font);
  // The text is shortened with the metrics of the very font set here; measuring with another would
  // cut it at the wrong width.
  painter->setFont(path);
  painter->setPen(toQColor(palette.text));
  painter->drawText(g.path, Qt::AlignLeft | Qt::AlignVCenter,
                    elidedLine(index.data(TorrentFileListModel::PathRole).toString(), QFontMetrics(path),
                               static_cast<int>(g.path.width())));
  const double progress = index.data(TorrentFileListModel::ProgressRole).toDouble();
  paintThinTrack(*painter, g.bar, QRectF(g.bar.left(), g.bar.top(), g.bar.width() * progress, g.bar.height()),
                 kBrandPrimary);
  painter->setFont(sizeFont(option.font));
  painter->setPen(toQColor(palette.mutedText));
  painter->drawText(g.size, Qt::AlignRight | Qt::AlignVCenter,
                    formatBytes(index.data(TorrentFileListModel::LengthRole).toLongLong()));
  painter->restore();
}

// The height includes the gap that the geometry function takes off again. It is the same sum the
// details dialog multiplies by the file count to size the list.
QSize TorrentFileRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return {200, kRowHeight + kRowGap};
}

bool TorrentFileRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                       const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (event->type() != QEvent::ToolTip || !index.isValid()) return false;
  const TorrentFileRowGeometry g = torrentFileRowGeometry(QRectF(option.rect));
  // Only path and bar show the full path. Elsewhere in the row a tip still open is hidden, and
  // true marks the event as handled.
  if (!g.path.contains(event->pos()) && !g.bar.contains(event->pos())) {
    QToolTip::hideText();
    return true;
  }
  QToolTip::showText(event->globalPos(), plainToolTip(index.data(TorrentFileListModel::PathRole).toString()),
                     view->viewport(), option.rect);
  return true;
}

// --- TorrentFileListView

TorrentFileListView::TorrentFileListView(TorrentFileListModel* model, QWidget* parent) : QListView(parent) {
  setObjectName(QStringLiteral("torrent-details-files"));
  setModel(model);
  setItemDelegate(new TorrentFileRowDelegate(this));
  // Holds because sizeHint() gives the same size for each row; it spares the view measuring them
  // one by one.
  setUniformItemSizes(true);
  // Checks live in the selection object, not in Qt's item selection. The current index still works
  // and serves the keyboard.
  setSelectionMode(QAbstractItemView::NoSelection);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  setMouseTracking(true);
  setCursor(Qt::PointingHandCursor);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
}

QRect TorrentFileListView::rowRectShown(int row) {
  const QModelIndex index = model()->index(row, 0);
  // Scrolling has to come first, because it moves the row whose rectangle is then read.
  scrollTo(index);
  return visualRect(index);
}

void TorrentFileListView::mousePressEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  // Remembers where a left press began; any other button or a press outside the rows clears it.
  _pressedRow = event->button() == Qt::LeftButton && index.isValid() ? index.row() : -1;
  if (index.isValid()) setCurrentIndex(index);
  event->accept();
}

void TorrentFileListView::mouseReleaseEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  // Taking the row and resetting it in one step means a press can toggle at most once. Releasing
  // on another row does nothing, so a click can be abandoned by dragging away.
  const int pressed = std::exchange(_pressedRow, -1);
  if (event->button() != Qt::LeftButton || !index.isValid() || index.row() != pressed) return;
  // The gap under a row belongs to no file.
  const TorrentFileRowGeometry g = torrentFileRowGeometry(QRectF(visualRect(index)));
  if (!g.card.contains(event->position())) return;
  if (_onToggled) _onToggled(index.row());
}

// Space toggles the current row through the same callback as a click. Other keys go to QListView,
// which moves the current row with the arrows.
void TorrentFileListView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space && currentIndex().isValid()) {
    if (_onToggled) _onToggled(currentIndex().row());
    return;
  }
  QListView::keyPressEvent(event);
}

}  // namespace kestrin::torrent
