/*
 * Turns a close request into a quit or a hide to the tray. handleNativeCloseRequest sets the
 * dialog flag and starts closeFlow, which sums up the downloads, shows the dialog, waits for the
 * answer and drives the window. The flow holds the flag by reference, so it stays set from the
 * request until the flow ends.
 */
#include "app/desktop/close_app_flow.h"

#include "app/shell/app_shell_state.h"
#include "core/async.h"
#include "kit/byte_labels.h"
#include "shell_api/window_control_service.h"

#include <QObject>

namespace kestrin {

CloseAppSummary closeAppSummary(const std::vector<DownloadItem>& items) {
  CloseAppSummary summary;
  for (const auto& item : items) {
    switch (item.status()) {
      case DownloadStatus::downloading:
        // A negative speed counts as zero, so 1500 and -1 give a sum of 1500 with two active.
        summary.speedBytesPerSecond += std::max<qint64>(0, item.bytesPerSecond());
        ++summary.activeCount;
        break;
      case DownloadStatus::merging:
      case DownloadStatus::pausing:
        ++summary.activeCount;
        break;
      default:
        break;
    }
  }
  return summary;
}

QString closeAppStatusText(const AppL10n& l10n, const CloseAppSummary& summary) {
  // One merging download still gives the active line, with a speed of zero.
  if (summary.activeCount <= 0) return l10n.closeAppNoActiveSessions();
  return l10n.closeAppActiveCount(summary.activeCount) + QStringLiteral(" · ") +
         formatBytes(summary.speedBytesPerSecond) + QStringLiteral("/s");
}

CloseAppFlow::CloseAppFlow(Deps deps) : _d(std::move(deps)), _context(std::make_unique<QObject>()) {}

CloseAppFlow::~CloseAppFlow() = default;

QFuture<void> CloseAppFlow::handleNativeCloseRequest() {
  if (_closeDialogOpen) return readyFuture();
  _closeDialogOpen = true;
  return run();
}

namespace {

Async<void> closeFlow(QObject* context, CloseAppFlow::Deps& d, bool& dialogOpen) {
  // Cleared however the flow ends; a flow whose owner went never resumes, so the flag dies
  // with it.
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{dialogOpen};
  const std::vector<DownloadItem> items = d.downloads.state();
  const CloseAppSummary summary = closeAppSummary(items);
  auto shown = d.showDialog(summary);
  const std::optional<CloseAppChoice> choice = co_await awaitOn(context, shown);
  if (!choice) co_return;
  if (*choice == CloseAppChoice::exitApp) {
    auto exited = d.window.exitApp();
    co_await awaitOn(context, exited);
    co_return;
  }
  // The lists are read again because transfers may have started or ended while the dialog was
  // open. The summary taken before it is not reused here.
  const bool trim = !hasActiveTransfer(
      d.downloads.state(), d.torrents ? d.torrents->state() : std::vector<torrent::TorrentItem>{});
  if (trim && d.releaseCachedImages) d.releaseCachedImages();
  auto hidden = d.window.hideToTray(trim);
  co_await awaitOn(context, hidden);
}

}  // namespace

QFuture<void> CloseAppFlow::run() { return closeFlow(_context.get(), _d, _closeDialogOpen); }

}  // namespace kestrin
