#pragma once

#include "core/state_notifier.h"
#include "download/domain/download_item.h"
#include "l10n/app_l10n.h"
#include "torrent/domain/torrent_item.h"

#include <QFuture>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QObject;

namespace kestrin {

class WindowControlService;

// What the close dialog answers; no answer leaves the window as it is.
enum class CloseAppChoice { keepRunning, exitApp };

// The transfers the close dialog speaks of: those downloading, merging or pausing, and the
// summed speed of those downloading.
struct CloseAppSummary {
  int activeCount = 0;
  qint64 speedBytesPerSecond = 0;

  friend bool operator==(const CloseAppSummary&, const CloseAppSummary&) = default;
};
CloseAppSummary closeAppSummary(const std::vector<DownloadItem>& items);

// The dialog's status strip: "3 active downloads · 1.5 KB/s", or the idle line.
QString closeAppStatusText(const AppL10n& l10n, const CloseAppSummary& summary);

// The window's close request: one dialog at a time, then hide to the tray or quit.
class CloseAppFlow {
 public:
  using ShowDialog = std::function<QFuture<std::optional<CloseAppChoice>>(const CloseAppSummary& summary)>;
  struct Deps {
    StateNotifier<std::vector<DownloadItem>>& downloads;
    // Absent: no torrents.
    const StateNotifier<std::vector<torrent::TorrentItem>>* torrents;
    WindowControlService& window;
    ShowDialog showDialog;
    // Gives the decoded images back before hiding when nothing transfers.
    std::function<void()> releaseCachedImages;
  };

  explicit CloseAppFlow(Deps deps);
  ~CloseAppFlow();

  // Completes when the request has been handled; a second request while the dialog is open
  // completes at once and does nothing.
  QFuture<void> handleNativeCloseRequest();
  bool closeDialogOpen() const { return _closeDialogOpen; }

 private:
  QFuture<void> run();

  Deps _d;
  bool _closeDialogOpen = false;
  std::unique_ptr<QObject> _context;
};

}  // namespace kestrin
