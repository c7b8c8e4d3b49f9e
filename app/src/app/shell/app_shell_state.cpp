/*
 * Runs the shell's navigation and ties the download list, the settings and the hand-over values to
 * the view state and the desktop services. The selected index lives in the shared appShellIndex:
 * selectDestination only writes it, and the listener installed by the constructor carries it
 * through takeSelection into the view state. View-state changes go through update, which drops
 * those that alter nothing. The desktop handlers installed at construction are taken out again in
 * the destructor.
 */
#include "app/shell/app_shell_state.h"

#include "app/app_services.h"
#include "app/shell/sidebar_model.h"

#include <QMetaObject>
#include <QObject>
#include <QPromise>

#include <algorithm>
#include <exception>

namespace kestrin {

// Queued, pending, paused and failed downloads do not count, but one that is still pausing does.
bool hasActiveTransfer(const std::vector<DownloadItem>& items,
                       const std::vector<torrent::TorrentItem>& torrents) {
  const auto transferring = [](const DownloadItem& item) {
    switch (item.status()) {
      case DownloadStatus::downloading:
      case DownloadStatus::merging:
      case DownloadStatus::extracting:
      case DownloadStatus::pausing:
        return true;
      default:
        return false;
    }
  };
  const auto downloading = [](const torrent::TorrentItem& torrent) {
    return torrent.state == torrent::TorrentState::downloading;
  };
  return std::any_of(items.begin(), items.end(), transferring) ||
         std::any_of(torrents.begin(), torrents.end(), downloading);
}

// The initializers read _collaborators, not the parameter, which has been moved from by then; its
// afterDownloads must be set, as it is dereferenced here. The after-downloads action is read
// through a callback, so a changed setting applies at the next check.
AppShellState::AppShellState(AppServices& services, ShellCollaborators collaborators, bool desktopPages)
    : StateNotifier(AppShellViewState{}),
      _services(services),
      _collaborators(std::move(collaborators)),
      _context(std::make_unique<QObject>()),
      _pages(pagesForPlatform(desktopPages)),
      _afterDownloadsCheck([&services] { return services.settings().state().afterDownloadsAction(); },
                           *_collaborators.afterDownloads) {
  auto& desktop = _services.desktop();
  // The handler keeps its own copy of the menuBarCommands pointer and does not capture the shell.
  desktop.menuBarService.setCommandHandler([sink = _collaborators.menuBarCommands](MenuBarCommand command) {
    return sink->handleMenuBarCommand(command);
  });
  (void)desktop.menuBarService.sync(_services.downloads().state());
  // Returns a future that is already finished, so the host does not wait for whatever the close
  // flow goes on to do.
  desktop.windowControlService.setCloseRequestHandler([this] {
    handleNativeCloseRequest();
    QPromise<void> done;
    done.start();
    done.finish();
    return done.future();
  });

  const auto& settings = _services.settings().state();
  update([&](AppShellViewState& s) {
    s.compactLayout = settings.compactDownloadsUi();
    s.downloadsBadge = sidebarBadgeCount(_services.downloads().state());
  });
  // Brings in the index as it stands, since it may have been set before this shell existed.
  takeSelection(_services.shell().appShellIndex().state());
  _selection = _services.shell().appShellIndex().listen([this](int index) { takeSelection(index); });

  // The feeds refer to _afterDownloadsCheck, which is declared before the listener in the class
  // and is therefore destroyed after it.
  _downloadListListener.emplace(
      _services.downloads(), _services.clock(),
      standardDownloadListFeeds(_services.speedHistory(), desktop, _afterDownloadsCheck));
  // Registered after the feeds' listener, whose summary is then that of the new list.
  _badge = _services.downloads().listen([this](const std::vector<DownloadItem>&) {
    const int count = sidebarBadgeCount(_downloadListListener->summary());
    update([count](AppShellViewState& s) { s.downloadsBadge = count; });
  });
  _settings = _services.settings().listen([this](const AppSettings& next) {
    const bool compact = next.compactDownloadsUi();
    update([compact](AppShellViewState& s) { s.compactLayout = compact; });
    syncDownloadWindowLayout(compact);
  });
  _videoUrl = _services.shell().videoScreenIncomingUrl().listen([this](const std::optional<QString>& url) {
    // The video page takes the address itself once it shows.
    if (!url) return;
    // A page set without a video page leaves the selection as it is.
    if (const auto video = shellPageIndex(_pages, ShellPage::video)) selectDestination(*video);
  });
  _torrentFiles = _services.shell().pendingTorrentFiles().listen(
      [this](const std::optional<std::vector<QByteArray>>&) { takeDroppedTorrentFiles(); });
  _torrentLink = _services.shell().torrentIncomingLink().listen(
      [this](const std::optional<QString>&) { takeIncomingTorrentLink(); });

  syncDownloadWindowLayout(settings.compactDownloadsUi());
}

// The close-request handler captures this, so it has to go before the shell's members are
// destroyed; the destructor's body runs ahead of that.
AppShellState::~AppShellState() {
  auto& desktop = _services.desktop();
  desktop.windowControlService.setCloseRequestHandler({});
  (void)desktop.taskbarProgressService.clear();
  desktop.menuBarService.setCommandHandler({});
  (void)desktop.menuBarService.clear();
}

void AppShellState::update(const std::function<void(AppShellViewState&)>& change) {
  AppShellViewState next = state();
  change(next);
  // An equal state is not set again, so selecting the page that is already shown changes nothing
  // here.
  if (next == state()) return;
  setState(std::move(next));
}

// The index is passed on unchecked; takeSelection ignores one that lies outside the page set.
void AppShellState::selectDestination(int index) { _services.shell().appShellIndex().set(index); }

void AppShellState::openSettingsDestination() {
  if (const auto settings = shellPageIndex(_pages, ShellPage::settings)) selectDestination(*settings);
}

void AppShellState::takeSelection(int index) {
  // An index without a page (written by a screen that knows more destinations) leaves the
  // page on screen as it is.
  if (index < 0 || index >= static_cast<int>(_pages.size())) return;
  // The page sets hold 5 or 4 pages, so an index that passed the check fits the 7 visited slots. A
  // slot is only ever switched on, which keeps a page marked after the user leaves it.
  update([index](AppShellViewState& s) {
    s.selectedIndex = index;
    s.visitedDestinations[static_cast<std::size_t>(index)] = true;
  });
}

void AppShellState::takeDroppedTorrentFiles() {
  auto& pending = _services.shell().pendingTorrentFiles();
  // Past this check the list is present and not empty, which the dereference of files below relies
  // on.
  if (!pending.state() || pending.state()->empty()) return;
  // Taken before the page switch and the hand-off, so neither runs with these files still to be
  // collected.
  const auto files = pending.take();
  // Without a torrent page the selection stays, but the files are added all the same.
  if (const auto torrent = shellPageIndex(_pages, ShellPage::torrent)) selectDestination(*torrent);
  for (const auto& contents : *files) _collaborators.torrentFiles->addTorrentFile(contents);
}

void AppShellState::takeIncomingTorrentLink() {
  auto& pending = _services.shell().torrentIncomingLink();
  if (!pending.state()) return;
  const std::optional<QString> link = pending.take();
  if (const auto torrent = shellPageIndex(_pages, ShellPage::torrent)) selectDestination(*torrent);
  if (_collaborators.incomingTorrent) _collaborators.incomingTorrent(*link);
}

bool AppShellState::handleShellKeyboardEvent(const ShellKeyEvent& event) {
  const auto target = _shortcuts.handle(event);
  if (!target) return false;
  // The comma names settings, which is not at the same place in every page set.
  if (*target == kSettingsDestination) {
    // In the set without the desktop pages settings sits at 3, so passing the constant 4 on would
    // select nothing.
    openSettingsDestination();
  } else {
    selectDestination(*target);
  }
  return true;
}

void AppShellState::setAppActive(bool active) {
  // A key let go while another app is in front is not reported here, so a modifier would otherwise
  // seem held on return.
  if (!active) _shortcuts.releaseAll();
  update([active](AppShellViewState& s) { s.appActive = active; });
}

bool AppShellState::mayReleaseCachedImages() const {
  return !hasActiveTransfer(_services.downloads().state(), _services.torrents().state());
}

void AppShellState::toggleCompactLayout() {
  // Nothing is written to the view state here: storing the setting reaches the settings listener,
  // which updates compactLayout and then the window.
  const bool target = layoutToggleTarget(state().compactLayout);
  try {
    _services.settings().setCompactDownloadsUi(target);
  } catch (const std::exception& error) {
    // The layout has switched already; only remembering it for the next start failed.
    _services.diagnosticLog().add(QStringLiteral("Settings"), error);
  }
}

void AppShellState::syncDownloadWindowLayout(bool compact) {
  // An empty optional equals neither true nor false, so the first call gets through in either
  // form. After that, settings changes that leave the layout alone post nothing.
  if (_lastSyncedCompactLayout == compact) return;
  // Recorded now and not when the posted call runs, so a repeated notice in between is not posted
  // twice. Switching there and back posts two calls, and the later form is applied last.
  _lastSyncedCompactLayout = compact;
  // After the views have taken the new form, so the window is resized around the final layout.
  QMetaObject::invokeMethod(
      _context.get(),
      [this, compact] { (void)_services.desktop().downloadWindowLayoutService.applyDownloadLayout(compact); },
      Qt::QueuedConnection);
}

// Serves both the host's close request and the window's own button; without a close flow it does
// nothing.
void AppShellState::handleNativeCloseRequest() {
  if (_collaborators.closeFlow) _collaborators.closeFlow();
}

QFuture<void> AppShellState::minimizeWindow() {
  return _services.desktop().windowControlService.minimizeWindow();
}

QFuture<void> AppShellState::toggleFullScreen() {
  return _services.desktop().windowControlService.toggleFullScreen();
}

// Works for the close handler already installed, because closeFlow is looked up at each request.
// An empty function turns requests into no-ops.
void AppShellState::setCloseFlow(ShellCollaborators::CloseFlow closeFlow) {
  _collaborators.closeFlow = std::move(closeFlow);
}

}  // namespace kestrin
