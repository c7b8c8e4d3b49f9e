#include "app/shell/download_list_listener.h"

#include "app/services/desktop_services.h"
#include "app/shell/shell_collaborators.h"
#include "download/application/download_queue.h"
#include "download/application/speed_history.h"

namespace kestrin {

AfterDownloadsCheck::AfterDownloadsCheck(SettingsReader action, AfterDownloadsRunner& runner)
    : _action(std::move(action)), _runner(runner) {}

void AfterDownloadsCheck::onDownloadsChanged(const std::vector<DownloadItem>& previous,
                                             const std::vector<DownloadItem>& next) {
  if (hasActiveWork(next)) _handled = false;
  const AfterDownloadsAction action = _action();
  if (action == AfterDownloadsAction::none || _handled) return;
  if (!queueJustFinished(previous, next)) return;
  _handled = true;
  _runner.runAfterDownloads(action);
}

DownloadListFeeds standardDownloadListFeeds(SpeedHistoryNotifier& speedHistory, DesktopServices& desktop,
                                            AfterDownloadsCheck& afterDownloads) {
  return {
      .speedHistory = [&speedHistory](const std::vector<DownloadItem>& items,
                                      qint64 nowMs) { speedHistory.onDownloadsChanged(items, nowMs); },
      // Not awaited: the host shows what arrives, in the order it was sent.
      .taskbarProgress =
          [&desktop](const std::vector<DownloadItem>& items) {
            (void)desktop.taskbarProgressService.sync(items);
          },
      .menuBar =
          [&desktop](const std::vector<DownloadItem>& items) { (void)desktop.menuBarService.sync(items); },
      .afterDownloads =
          [&afterDownloads](const std::vector<DownloadItem>& previous,
                            const std::vector<DownloadItem>& next) {
            afterDownloads.onDownloadsChanged(previous, next);
          },
  };
}

DownloadListListener::DownloadListListener(DownloadList& downloads, Clock& clock, DownloadListFeeds feeds)
    : _clock(clock), _feeds(std::move(feeds)), _previous(downloads.state()) {
  _subscription = downloads.listen([this](const std::vector<DownloadItem>& next) { onChange(next); });
}

void DownloadListListener::onChange(const std::vector<DownloadItem>& next) {
  const std::vector<DownloadItem> previous = std::exchange(_previous, next);
  if (_feeds.speedHistory) _feeds.speedHistory(next, _clock.now().toMSecsSinceEpoch());
  if (_feeds.taskbarProgress) _feeds.taskbarProgress(next);
  if (_feeds.menuBar) _feeds.menuBar(next);
  if (_feeds.afterDownloads) _feeds.afterDownloads(previous, next);
}

}  // namespace kestrin
