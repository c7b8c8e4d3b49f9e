#pragma once

#include "core/clock.h"
#include "core/state_notifier.h"
#include "download/application/download_list_summary.h"
#include "download/domain/download_item.h"
#include "settings/app_settings.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

namespace kestrin {

class AfterDownloadsRunner;
class SpeedHistoryNotifier;
struct DesktopServices;

// The queue-end trigger: asks for the after-downloads action once per finished queue. A
// cancelled countdown is not asked again until work has become active and finished once more.
class AfterDownloadsCheck {
 public:
  using SettingsReader = std::function<AfterDownloadsAction()>;

  AfterDownloadsCheck(SettingsReader action, AfterDownloadsRunner& runner);

  void onDownloadsChanged(const DownloadListSummary& previous, const DownloadListSummary& next);
  bool handled() const { return _handled; }

 private:
  SettingsReader _action;
  AfterDownloadsRunner& _runner;
  bool _handled = false;
};

// What the shell feeds with every new download list, called in the order of the fields. Each
// gets the list's summary: all it reads, without going over a long list once per feed.
struct DownloadListFeeds {
  std::function<void(const DownloadListSummary& list, qint64 nowMs)> speedHistory;
  std::function<void(const DownloadListSummary& list)> taskbarProgress;
  std::function<void(const DownloadListSummary& list)> menuBar;
  std::function<void(const DownloadListSummary& previous, const DownloadListSummary& next)> afterDownloads;
};

// The feeds of the running app: the speed history, the Dock and menu-bar services (not awaited)
// and the queue-end trigger.
DownloadListFeeds standardDownloadListFeeds(SpeedHistoryNotifier& speedHistory, DesktopServices& desktop,
                                            AfterDownloadsCheck& afterDownloads);

// Feeds every change of the download list, with the list before it, to the feeds in order.
class DownloadListListener {
 public:
  using DownloadList = StateNotifier<std::vector<DownloadItem>>;

  DownloadListListener(DownloadList& downloads, Clock& clock, DownloadListFeeds feeds);

  // The summary of the list the feeds were last given (the list at creation before a change).
  const DownloadListSummary& summary() const { return _summary; }

 private:
  void onChange(const std::vector<DownloadItem>& next);

  DownloadList& _downloads;
  Clock& _clock;
  DownloadListFeeds _feeds;
  // Shared with the list, not copied: a long history changes many times a second while links
  // are queued, and a copy of it per change held the window.
  std::shared_ptr<const std::vector<DownloadItem>> _previous;
  DownloadListSummary _summary;
  Subscription _subscription;
};

}  // namespace kestrin
