#include "app/shell/download_list_listener.h"

#include "app/services/desktop_services.h"
#include "app/shell/shell_collaborators.h"
#include "download/application/download_queue.h"
#include "download/application/speed_history.h"

namespace kestrin {

AfterDownloadsCheck::AfterDownloadsCheck(SettingsReader action, AfterDownloadsRunner& runner)
    : _action(std::move(action)), _runner(runner) {}

void AfterDownloadsCheck::onDownloadsChanged(const DownloadListSummary& previous,
                                             const DownloadListSummary& next) {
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
      // The history keeps tracks of downloading items only: those are all it is given.
      .speedHistory = [&speedHistory](
                          const DownloadListSummary& list,
                          qint64 nowMs) { speedHistory.onDownloadsChanged(list.downloading(), nowMs); },
      // Not awaited: the host shows what arrives, in the order it was sent.
      .taskbarProgress =
          [&desktop](const DownloadListSummary& list) { (void)desktop.taskbarProgressService.sync(list); },
      .menuBar = [&desktop](const DownloadListSummary& list) { (void)desktop.menuBarService.sync(list); },
      .afterDownloads =
          [&afterDownloads](const DownloadListSummary& previous, const DownloadListSummary& next) {
            afterDownloads.onDownloadsChanged(previous, next);
          },
  };
}

DownloadListListener::DownloadListListener(DownloadList& downloads, Clock& clock, DownloadListFeeds feeds)
    : _downloads(downloads),
      _clock(clock),
      _feeds(std::move(feeds)),
      _previous(downloads.snapshot()),
      _summary(DownloadListSummary::of(*_previous)) {
  _subscription = downloads.listen([this](const std::vector<DownloadItem>& next) { onChange(next); });
}

void DownloadListListener::onChange(const std::vector<DownloadItem>& next) {
  // A listener before this one may have replaced the list again; its own notice follows.
  auto current = _downloads.snapshot();
  if (current.get() != &next) current = std::make_shared<const std::vector<DownloadItem>>(next);
  const auto previousList = std::exchange(_previous, std::move(current));
  // Held apart from the member: a feed may change the list, which updates the member again.
  const DownloadListSummary previous = std::exchange(_summary, _summary.followedBy(*previousList, next));
  const DownloadListSummary summary = _summary;
  if (_feeds.speedHistory) _feeds.speedHistory(summary, _clock.now().toMSecsSinceEpoch());
  if (_feeds.taskbarProgress) _feeds.taskbarProgress(summary);
  if (_feeds.menuBar) _feeds.menuBar(summary);
  if (_feeds.afterDownloads) _feeds.afterDownloads(previous, summary);
}

}  // namespace kestrin
