#pragma once

// The add-torrent dialog (a magnet link, or a .torrent file instead) and the torrent details
// dialog with its file choice. Both are overlays in the window; their flows end by future.
#include "torrent/domain/torrent_item.h"
#include "torrent/presentation/torrent_file_list.h"
#include "torrent/presentation/torrent_file_selection.h"
#include "torrent/presentation/torrent_view_services.h"

#include "core/async.h"
#include "download/presentation/widgets/overlay_sheet.h"

#include <QFuture>
#include <QPointer>
#include <QPromise>

#include <memory>
#include <optional>

class QLineEdit;
class QPushButton;

namespace kestrin::torrent {

class KitLabel;
class KitPill;

// The magnet field with its source choice. Closes with the trimmed text (Add, Return), without
// one (Cancel, Escape, the scrim), or asking for the .torrent open panel.
class AddMagnetDialog : public OverlaySheet {
  Q_OBJECT

 public:
  struct Outcome {
    std::optional<QString> text;
    bool pickFile = false;
  };
  AddMagnetDialog(QWidget* host, const AppL10n& l10n, const QString& prefill,
                  std::optional<QString> debridName, std::shared_ptr<bool> useDebrid);
  QFuture<Outcome> outcome() const { return _outcome; }
  QLineEdit* field() const { return _field; }

  static constexpr int kWidth = 400;

 private:
  void closeWith(Outcome outcome);

  QLineEdit* _field;
  std::shared_ptr<bool> _useDebrid;
  KitPill* _debridChip = nullptr;
  KitPill* _p2pChip = nullptr;
  std::shared_ptr<QPromise<Outcome>> _promise;
  QFuture<Outcome> _outcome;
};

class TorrentDetailsDialog : public OverlaySheet {
  Q_OBJECT

 public:
  TorrentDetailsDialog(QWidget* host, std::shared_ptr<TorrentViewContext> context, const TorrentItem& item,
                       bool setupMode);
  // The item shown now: the listed one, the one opened with while not yet listed, else "—".
  const TorrentItem& shownItem() const { return _item; }
  const TorrentFileSelection& selection() const { return _selection; }
  QPushButton* primaryButton() const { return _primary; }
  QPushButton* cancelButton() const { return _cancel; }
  KitLabel* titleLabel() const { return _title; }
  KitLabel* warningLabel() const { return _warning; }
  // The file list: one painted row per file.
  TorrentFileListView* fileList() const { return _fileList; }
  const TorrentFileListModel* fileModel() const { return _fileModel; }
  QFuture<void> closed() const { return _closed; }

  static constexpr int kWidth = 520;
  static constexpr int kMaxFileListHeight = 320;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void refresh(const std::vector<TorrentItem>& list);
  void showFileCount();
  void chooseAll(bool selected);
  void syncChoice();
  void start();
  static Async<void> startAfterSpaceCheck(TorrentDetailsDialog* self);
  void startNow();
  void apply();
  void cancel();

  std::shared_ptr<TorrentViewContext> _context;
  QPointer<QWidget> _host;
  const AppL10n _l10n;
  TorrentItem _openedWith;
  TorrentItem _item;
  bool _seenListed = false;
  bool _askingSpace = false;
  bool _setupMode;
  TorrentFileSelection _selection;
  std::size_t _shownFileCount = static_cast<std::size_t>(-1);
  KitLabel* _title;
  KitLabel* _hash;
  QWidget* _badge;
  KitLabel* _metric;
  KitLabel* _fetching;
  QWidget* _filesBox;
  TorrentFileListModel* _fileModel;
  TorrentFileListView* _fileList;
  KitLabel* _warning;
  QPushButton* _cancel;
  QPushButton* _primary;
  std::shared_ptr<QPromise<void>> _promise;
  QFuture<void> _closed;
};

// The whole add flow from the torrent page: the dialog, the debrid route or the app's session,
// then the details dialog in setup mode. Failures become the torrentAddFailed notice.
QFuture<void> showAddMagnetDialog(QWidget* caller, std::shared_ptr<TorrentViewContext> context);
// The .torrent open panel, the add and the details dialog in setup mode.
QFuture<void> pickTorrentFile(QWidget* caller, std::shared_ptr<TorrentViewContext> context);
// Completes when the dialog closes; only the item's id is followed.
TorrentDetailsDialog* showTorrentDetailsDialog(QWidget* caller, std::shared_ptr<TorrentViewContext> context,
                                               const TorrentItem& item, bool setupMode = false);

// What the clipboard gives the magnet field: the trimmed text when it is a bittorrent magnet.
QString magnetFromClipboard(const QString& clipboard);

}  // namespace kestrin::torrent
