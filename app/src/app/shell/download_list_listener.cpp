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
    : _downloads(downloads), _clock(clock), _feeds(std::move(feeds)), _previous(downloads.snapshot()) {
  _subscription = downloads.listen([this](const std::vector<DownloadItem>& next) { onChange(next); });
}

void DownloadListListener::onChange(const std::vector<DownloadItem>& next) {
  // A listener before this one may have replaced the list again; its own notice follows.
  auto current = _downloads.snapshot();
  if (current.get() != &next) current = std::make_shared<const std::vector<DownloadItem>>(next);
  const auto previousList = std::exchange(_previous, std::move(current));
  const std::vector<DownloadItem>& previous = *previousList;
  if (_feeds.speedHistory) _feeds.speedHistory(next, _clock.now().toMSecsSinceEpoch());
  if (_feeds.taskbarProgress) _feeds.taskbarProgress(next);
  if (_feeds.menuBar) _feeds.menuBar(next);
  if (_feeds.afterDownloads) _feeds.afterDownloads(previous, next);
}

}  // namespace kestrin
