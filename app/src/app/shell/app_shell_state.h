#pragma once

#include "app/shell/app_destinations.h"
#include "app/shell/download_list_listener.h"
#include "app/shell/shell_collaborators.h"
#include "app/shell/shell_shortcuts.h"
#include "core/state_notifier.h"
#include "torrent/domain/torrent_item.h"

#include <QFuture>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class QObject;

namespace kestrin {

class AppServices;

// What the shell's views show, replaced as a whole on every change.
struct AppShellViewState {
  int selectedIndex = kDownloadsDestination;
  // Pages are built on their first visit and kept; the downloads page is there from the start.
  std::array<bool, kVisitedDestinationSlots> visitedDestinations{true};
  int downloadsBadge = 0;
  bool compactLayout = false;
  // The app is in front; page animations run only then.
  bool appActive = true;

  friend bool operator==(const AppShellViewState&, const AppShellViewState&) = default;
};

// A transfer holds the network: a download is downloading, merging, extracting or pausing, or a
// torrent is downloading.
bool hasActiveTransfer(const std::vector<DownloadItem>& items,
                       const std::vector<torrent::TorrentItem>& torrents);

// The shell's logic: which destination shows, the shortcuts, the hand-overs that switch pages,
// and the wiring of the download list and the user's window commands to the desktop services.
// It installs the host's menu-bar and close-request handlers while it lives and clears the
// Dock and the menu-bar item when it goes.
class AppShellState : public StateNotifier<AppShellViewState> {
 public:
  // desktop picks the page set (pagesForPlatform); this app's window always uses the desktop set.
  AppShellState(AppServices& services, ShellCollaborators collaborators = {}, bool desktop = true);
  ~AppShellState() override;

  void selectDestination(int index);
  void openSettingsDestination();
  // The pages of the destinations, in sidebar order.
  const std::vector<ShellPage>& pages() const { return _pages; }

  // The global key handler; true when the event selected a destination and is consumed.
  bool handleShellKeyboardEvent(const ShellKeyEvent& event);

  // The app came to the front or left it. Leaving forgets held modifier keys.
  void setAppActive(bool active);
  // Leaving the front may give the decoded images back unless a transfer still runs.
  bool mayReleaseCachedImages() const;

  // The sidebar's layout toggle: stores the other form.
  void toggleCompactLayout();

  // The window dots.
  void handleNativeCloseRequest();
  QFuture<void> minimizeWindow();
  QFuture<void> toggleFullScreen();

  void setCloseFlow(ShellCollaborators::CloseFlow closeFlow);
  const ShellShortcutTracker& shortcuts() const { return _shortcuts; }
  const AfterDownloadsCheck& afterDownloadsCheck() const { return _afterDownloadsCheck; }

 private:
  void takeSelection(int index);
  void takeDroppedTorrentFiles();
  void takeIncomingTorrentLink();
  void syncDownloadWindowLayout(bool compact);
  void update(const std::function<void(AppShellViewState&)>& change);

  AppServices& _services;
  ShellCollaborators _collaborators;
  std::unique_ptr<QObject> _context;  // posted work dies with the shell
  std::vector<ShellPage> _pages;
  ShellShortcutTracker _shortcuts{static_cast<int>(_pages.size())};
  AfterDownloadsCheck _afterDownloadsCheck;
  std::optional<bool> _lastSyncedCompactLayout;
  std::optional<DownloadListListener> _downloadListListener;
  Subscription _selection;
  Subscription _badge;
  Subscription _settings;
  Subscription _videoUrl;
  Subscription _torrentFiles;
  Subscription _torrentLink;
};

}  // namespace kestrin
