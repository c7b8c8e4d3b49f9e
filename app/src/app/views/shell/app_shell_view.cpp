/*
 * Builds the main window's single page and ties its widgets to one AppShellState. Input from the
 * navigation rail, the title bar, the keyboard and the application's activation goes into the
 * state; its changes come back through render, which updates the rail and the content area. The
 * content area obtains destination pages from buildPage by index. The three constructors meet in
 * init, which creates the state before the widgets whose callbacks use it. A language change
 * updates existing widgets in place, and a close request runs the current close flow and then
 * emits closeRequested.
 */
#include "app/views/shell/app_shell_view.h"

#include "app/app_services.h"
#include "app/shell/app_shell_state.h"
#include "app/shell/shell_layout.h"
#include "app/shell/sidebar_model.h"
#include "app/views/desktop/desktop_shell_parts.h"
#include "app/views/desktop/drop_to_download.h"
#include "app/views/shell/navigation_rail.h"
#include "app/views/shell/shell_pages.h"
#include "app/views/shell/window_frame.h"
#include "debrid/presentation/debrid_panel_host.h"
#include "debrid/presentation/debrid_torrent_route.h"
#include "download/application/download_file_actions.h"
#include "download/application/routed_http_client.h"
#include "download/presentation/downloads_screen/downloads_screen.h"
#include "file_manager/presentation/file_manager_screen.h"
#include "guide/presentation/extension_guide_screen.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_painting.h"
#include "l10n/locale_controller.h"
#include "settings/presentation/settings_screen.h"
#include "torrent/application/torrent_save_dir.h"
#include "torrent/presentation/torrent_screen.h"
#include "update/presentation/sidebar_update_card.h"
#include "update/presentation/update_shell_binding.h"
#include "video/presentation/video_screen.h"
#include "video/video_thumbnail_loader.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace kestrin {

namespace {

// Thumbnails go the way every request of the user goes; an enabled proxy that cannot be used
// fails each one unsent rather than going around it.
std::shared_ptr<VideoThumbnailLoader> videoThumbnailLoader(SettingsController& settings) {
  // The route is worked out from the settings inside the callback, so a proxy change reaches a
  // loader that already exists. The settings controller is held by reference and must outlive the
  // loader.
  return std::make_shared<VideoThumbnailLoader>(
      std::make_shared<RoutedHttpClient>([&settings] { return ProxyRoute::of(settings.state()); }));
}

// The settings screen's torrent limits go straight to the torrent session; the stored values
// are what a session that starts later applies.
class SessionTorrentRateLimits final : public TorrentRateLimits {
 public:
  explicit SessionTorrentRateLimits(torrent::TorrentController& torrents) : _torrents(torrents) {}
  QFuture<void> setRateLimits(qint64 downloadBps, qint64 uploadBps) override {
    // Negative limits become 0 before the unsigned cast; without the clamp, -1 would turn into
    // 18446744073709551615 bytes per second.
    return _torrents.setRateLimits(static_cast<uint64_t>(std::max<qint64>(0, downloadBps)),
                                   static_cast<uint64_t>(std::max<qint64>(0, uploadBps)));
  }

 private:
  torrent::TorrentController& _torrents;
};

}  // namespace

struct AppShellView::Impl {
  // closeFlow is copied out of the collaborators before they are moved into state. Members are
  // initialized in declaration order, so closeFlow has to stay declared above state, or it would
  // be read from a moved-from object.
  Impl(AppServices& services, LocaleController& locale, ShellCollaborators collaborators,
       std::shared_ptr<DesktopShellParts> desktop, PageSet pageSet)
      : services(services),
        locale(locale),
        closeFlow(collaborators.closeFlow),
        desktop(std::move(desktop)),
        browserPage(std::move(pageSet.browserPage)),
        state(services, std::move(collaborators), pageSet.desktop) {}

  QWidget* buildPage(int index);

  AppServices& services;
  LocaleController& locale;
  // What a close request runs; setCloseFlow can replace it at any time, and it may be empty.
  CloseFlow closeFlow;
  // The running app's close dialog, after-downloads action and menu-bar commands.
  std::shared_ptr<DesktopShellParts> desktop;
  std::function<QWidget*()> browserPage;
  AppShellState state;
  DropToDownload* drop = nullptr;
  // Set by the first show event, not by a paint. It keeps the startup steps to one run and holds
  // back the clipboard offer until the shell has been shown.
  bool firstFrameSeen = false;
  AdaptiveNavigationRail* rail = nullptr;
  AppContent* content = nullptr;
  DesktopWindowTitleBar* titleBar = nullptr;
  DesktopWindowFrame* frame = nullptr;
  UpdateShellBinding* updates = nullptr;
  // Declared after state so that it is destroyed first, ending the subscription while the state it
  // listens to still exists.
  Subscription viewState;
};

// Creates the page at a position in state.pages(), so an index means whatever that list holds
// there, not a fixed destination. Screens get their texts through a function where they must
// follow the language. The connect calls are QObject's static one, found through the enclosing
// class; with the screen as receiver, each connection ends when that screen is destroyed.
QWidget* AppShellView::Impl::buildPage(int index) {
  const std::vector<ShellPage>& pages = state.pages();
  // The size is cast to int so that the comparison stays signed. With six pages, -1 and 6 both
  // give a blank widget instead of reading outside the list.
  if (index < 0 || index >= static_cast<int>(pages.size())) return new QWidget;
  const ShellPage page = pages[static_cast<std::size_t>(index)];
  switch (page) {
    case ShellPage::downloads: {
      auto* screen = new DownloadsScreen({
          .downloads = services.downloads(),
          .settings = services.settings(),
          .clock = services.clock(),
          .l10n = [this] { return locale.l10n(); },
          .speedHistory = &services.speedHistory(),
          .shell = &services.shell(),
          .onOpenSettings = [this] { state.openSettingsDestination(); },
          .debrid = services.debrid().resolver(),
          .debridAccounts = &services.debrid().accounts(),
          .host = &services.appEndpoint(),
      });
      // Changes the texts of the existing screen, so a language change does not cost the user the
      // screen's state.
      connect(&locale, &LocaleController::l10nChanged, screen, &DownloadsScreen::retranslate);
      return screen;
    }
    case ShellPage::video:
      return new VideoScreen({
          .downloads = services.downloads(),
          .settings = services.settings(),
          .discovery = services.videoDiscovery(),
          .detected = services.detectedVideos(),
          .l10n = [this] { return locale.l10n(); },
          .shell = &services.shell(),
          .thumbnails = videoThumbnailLoader(services.settings()),
          .dialogs = nullptr,
      });
    case ShellPage::torrent: {
      // Copied so that the saveDir callback below owns its folders. The save directory is resolved
      // anew on each call and returned as an already finished future.
      const AppFolders folders = services.folders();
      auto* screen = new torrent::TorrentScreen({
          .torrents = services.torrents(),
          .search = services.torrentSearch(),
          .l10n = [this] { return locale.l10n(); },
          .debrid = std::make_shared<DebridTorrentRoute>(DebridTorrentRoute::Deps{
              .magnets = services.debridTorrents(),
              .accounts = services.debrid().accounts(),
              .settings = services.settings(),
              .torrents = services.torrents(),
              .l10n = [this] { return locale.l10n(); },
              .notify = {},
          }),
          .desktop = nullptr,
          .saveDir = [folders] { return QtFuture::makeReadyFuture(torrent::resolveTorrentSaveDir(folders)); },
          .notify = {},
          .message = {},
          .clock = &services.clock(),
      });
      connect(&locale, &LocaleController::l10nChanged, screen, &torrent::TorrentScreen::retranslate);
      return screen;
    }
    case ShellPage::extensionGuide: {
      auto* screen = new guide::ExtensionGuideScreen({
          .downloads = services.downloads(),
          .clock = services.clock(),
          .l10n = [this] { return locale.l10n(); },
          .urlOpener = std::make_shared<DesktopUrlOpener>(),
          .openPreferences = [this] { return services.desktop().safariExtensionService.openPreferences(); },
          .showDownloads = [this] { state.selectDestination(kDownloadsDestination); },
          .notify = {},
          .extensionConnected = &services.extensionConnection(),
          .webServiceBase = QString::fromLatin1(kDefaultWebServiceBase),
          .demonstrationFileUrl = QString::fromLatin1(guide::kDefaultDemonstrationFileUrl),
      });
      connect(&locale, &LocaleController::l10nChanged, screen, &guide::ExtensionGuideScreen::retranslate);
      // The lens pulses only while this destination shows and the app is in front.
      const auto sync = [screen, index](const AppShellViewState& s) {
        // True only for the index this page was built for: a guide built at index 3 turns inactive
        // when index 0 is selected, or when the app loses activation.
        screen->setActive(s.selectedIndex == index && s.appActive);
      };
      // Applied once by hand, so that a guide built while it is the selected destination starts in
      // the right state without waiting for a change.
      sync(state.state());
      // sync holds a plain pointer to the screen, so the listening is bound to the screen's life.
      state.listenWhileAlive(screen, sync);
      return screen;
    }
    case ShellPage::fileManager: {
      auto* screen = new file_manager::FileManagerScreen({
          .files = services.fileManager(),
          .downloads = services.downloads(),
          .fileActions = std::make_shared<DownloadFileActions>(),
          .l10n = [this] { return locale.l10n(); },
          .openFile = {},
          .notify = {},
      });
      connect(&locale, &LocaleController::l10nChanged, screen, &file_manager::FileManagerScreen::retranslate);
      return screen;
    }
    case ShellPage::settings: {
      auto* screen = new SettingsScreen({
          .settings = services.settings(),
          .diagnosticLog = services.diagnosticLog(),
          .l10n = [this] { return locale.l10n(); },
          .folderPicker = std::make_shared<ChannelDownloadFolderPicker>(services.appEndpoint()),
          .updates = services.updates(),
          .torrentLimits = std::make_shared<SessionTorrentRateLimits>(services.torrents()),
          .debridPanel = [this]() -> DebridPanel* {
            // Unlike the screens, the panel host is given the texts themselves, in the language
            // that applies when this factory runs.
            return new DebridPanelHost({
                .settings = services.settings(),
                .accounts = services.debrid().accounts(),
                .urlOpener = std::make_shared<DesktopUrlOpener>(),
                .l10n = locale.l10n(),
                .dialogHost = {},
            });
          },
      });
      connect(&locale, &LocaleController::l10nChanged, screen, &SettingsScreen::retranslate);
      return screen;
    }
    case ShellPage::browser:
      // Without a browser factory the case leaves the switch and ends at the placeholder below.
      if (browserPage) return browserPage();
      break;
  }
  // A page this build has no screen for.
  const AppL10n l10n = locale.l10n();
  // The destinations are derived from the same page list, so the same index picks the title that
  // belongs to this page.
  return new ShellPlaceholderPage(appDestinationsFor(pages, l10n)[static_cast<std::size_t>(index)],
                                  placeholderTexts(page, l10n));
}

// The running app's constructor. The desktop parts come first because they supply the
// collaborators, which are taken before the pointer is moved into init. _impl does not exist until
// init, so nothing before it may use the shell's accessors.
AppShellView::AppShellView(AppServices& services, LocaleController& locale, QWidget* parent)
    : QWidget(parent) {
  auto desktop = std::make_shared<DesktopShellParts>(services, locale);
  desktop->setHost(this);
  ShellCollaborators collaborators = desktop->collaborators();
  init(services, locale, std::move(collaborators), std::move(desktop), PageSet{});
}

// With the caller's collaborators there are no desktop parts: desktop() returns null,
// desktopCloseFlow() is empty, and both the first-frame steps and the clipboard offer are skipped.
AppShellView::AppShellView(AppServices& services, LocaleController& locale, ShellCollaborators collaborators,
                           QWidget* parent)
    : QWidget(parent) {
  init(services, locale, std::move(collaborators), nullptr, PageSet{});
}

AppShellView::AppShellView(AppServices& services, LocaleController& locale, ShellCollaborators collaborators,
                           PageSet pageSet, QWidget* parent)
    : QWidget(parent) {
  init(services, locale, std::move(collaborators), nullptr, std::move(pageSet));
}

// Impl has to come first, since the callbacks below reach the services, the locale and the state
// through it. The widgets follow, then the first render, and only then the subscriptions that can
// call render again.
void AppShellView::init(AppServices& services, LocaleController& locale, ShellCollaborators collaborators,
                        std::shared_ptr<DesktopShellParts> desktop, PageSet pageSet) {
  _impl = std::make_unique<Impl>(services, locale, std::move(collaborators), std::move(desktop),
                                 std::move(pageSet));
  setObjectName(QStringLiteral("app-shell"));
  // Lets the shell itself take the keyboard focus, which showEvent gives it when no other widget
  // has it.
  setFocusPolicy(Qt::StrongFocus);
  // Refers to a member of the heap-allocated Impl, so the address stays the same while the shell
  // lives and the callbacks can capture it.
  auto& state = _impl->state;

  _impl->rail = new AdaptiveNavigationRail([&state](int index) { state.selectDestination(index); },
                                           [&state] { state.toggleCompactLayout(); });
  _impl->rail->setUpdateCardFactory([this](bool compact) -> QWidget* {
    return makeSidebarUpdateCard(
        *_impl->services.updates(), compact, [this] { return _impl->locale.l10n(); },
        &_impl->services.clock());
  });
  _impl->content = new AppContent([this](int index) -> QWidget* { return _impl->buildPage(index); });
  _impl->titleBar = new DesktopWindowTitleBar([&state] { state.handleNativeCloseRequest(); },
                                              [&state] { (void)state.minimizeWindow(); },
                                              [&state] { (void)state.toggleFullScreen(); });
  _impl->frame = new DesktopWindowFrame(_impl->titleBar, _impl->rail, _impl->content);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The drop target is given the frame and takes its place in the layout, so files and links can
  // be dropped anywhere over the shell's content.
  _impl->drop = new DropToDownload(_impl->frame, services.shell());
  _impl->drop->setCaption(locale.l10n().dropToDownloadCaption());
  layout->addWidget(_impl->drop);
  // Sets the starting value from the current size; resizeEvent keeps it up to date from then on.
  _impl->frame->setFrameShown(shellShowsFrame(size()));
  _impl->updates = new UpdateShellBinding({
      .updates = *services.updates(),
      .window = this,
      .l10n = [this] { return _impl->locale.l10n(); },
      .quit = {},
      .clock = &services.clock(),
  });

  // Recomputes the rail and the content from the state and the current language, keeping nothing
  // of its own. That lets state changes and language changes share it. The lambda captures only
  // this, so the copies held by the subscription and the connection behave alike.
  const auto render = [this] {
    const auto& s = _impl->state.state();
    const AppL10n l10n = _impl->locale.l10n();
    _impl->rail->apply({
        .destinations = appDestinationsFor(_impl->state.pages(), l10n),
        .selectedIndex = s.selectedIndex,
        .badgeCount = s.downloadsBadge,
        .compact = s.compactLayout,
        .sectionLabel = l10n.overviewTab(),
        .layoutToggleLabel = layoutToggleLabel(s.compactLayout, l10n),
    });
    // The visited destinations go along with the selection, so the content area knows which pages
    // have been opened before.
    _impl->content->showDestination(s.selectedIndex, s.visitedDestinations);
  };
  // Fills the widgets now, so the first frame does not depend on a state change.
  render();
  _impl->titleBar->setTexts(_impl->locale.l10n());
  _impl->viewState = state.listen([render](const AppShellViewState&) { render(); });

  // Covers the texts that render does not set: title bar, drop caption, update binding and
  // placeholders. The screens that need it have their own connection from buildPage. The closing
  // render refreshes the rail's labels.
  connect(&locale, &LocaleController::l10nChanged, this, [this, render] {
    const AppL10n l10n = _impl->locale.l10n();
    _impl->titleBar->setTexts(l10n);
    _impl->drop->setCaption(l10n.dropToDownloadCaption());
    _impl->updates->retranslate();
    const auto& pages = _impl->state.pages();
    for (int i = 0; i < static_cast<int>(pages.size()); ++i) {
      // Placeholders hold fixed texts and need new ones here. The cast gives null for a real
      // screen, and also for a null page, so both are skipped.
      if (auto* page = dynamic_cast<ShellPlaceholderPage*>(_impl->content->page(i)))
        page->setTexts(placeholderTexts(pages[static_cast<std::size_t>(i)], l10n));
    }
    render();
  });
  // paintEvent reads the theme colour each time it runs, so asking for a repaint is enough.
  connect(&ThemeNotifier::instance(), &ThemeNotifier::darkChanged, this, [this] { update(); });
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState appState) {
    _impl->state.setAppActive(appState == Qt::ApplicationActive);
    // Merely inactive does not count as away: switching to another window keeps the cached images,
    // while hiding or suspending the app may release them.
    const bool away = appState == Qt::ApplicationHidden || appState == Qt::ApplicationSuspended;
    // This cache is shared by the whole process, so clearing it also affects pixmaps cached
    // outside the shell; the state has to agree first.
    if (away && _impl->state.mayReleaseCachedImages()) QPixmapCache::clear();
    // Returning to the app is when a newly copied link may be waiting. The first activation can
    // precede the first show, and is then passed over.
    if (appState == Qt::ApplicationActive && _impl->desktop && _impl->firstFrameSeen)
      (void)_impl->desktop->commands()->maybeOfferClipboardLink();
  });
  // The host's close request takes the same path as the red dot.
  state.setCloseFlow([this] {
    // Looked up at the time of the request, so a flow set after construction is the one that runs.
    // With an empty flow the signal is still emitted.
    if (_impl->closeFlow) _impl->closeFlow();
    emit closeRequested();
  });
  // Installed on the application so that shortcuts work whichever widget of the window has the
  // focus; eventFilter sorts out the keys that belong elsewhere.
  qApp->installEventFilter(this);
}

// The filter reads _impl, so it must be gone before the members are destroyed.
AppShellView::~AppShellView() { qApp->removeEventFilter(this); }

void AppShellView::setCloseFlow(CloseFlow closeFlow) { _impl->closeFlow = std::move(closeFlow); }

AppShellView::CloseFlow AppShellView::desktopCloseFlow() const {
  if (!_impl->desktop) return {};
  // The returned flow can be stored or copied elsewhere, so it holds the parts weakly: it does not
  // prolong their life, and does nothing once they are gone.
  return [desktop = std::weak_ptr<DesktopShellParts>(_impl->desktop)] {
    if (auto parts = desktop.lock()) (void)parts->closeFlow().handleNativeCloseRequest();
  };
}

DesktopShellParts* AppShellView::desktop() const { return _impl->desktop.get(); }
DropToDownload* AppShellView::dropTarget() const { return _impl->drop; }

AppShellState& AppShellView::state() { return _impl->state; }
AdaptiveNavigationRail* AppShellView::rail() const { return _impl->rail; }
AppContent* AppShellView::content() const { return _impl->content; }
DesktopWindowFrame* AppShellView::frame() const { return _impl->frame; }

// Sees the events of the whole application, so other types leave at once. For a key of this window
// the result comes from the state: true consumes the key, false lets it travel on to its receiver.
bool AppShellView::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
  // Keys of other windows (a file dialog, a second window) are theirs.
  QWidget* shellWindow = window();
  // Qt delivers a key to the native window object as well as to a widget inside it, so both forms
  // are accepted. A missing window handle simply matches nothing.
  const bool ours = (watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == shellWindow) ||
                    (watched->isWindowType() && watched == shellWindow->windowHandle());
  if (!ours) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  // Release is tested before auto-repeat, so a release flagged as auto-repeat is still reported as
  // up; only a repeated press becomes repeat. Control and Meta both count as the command key
  // because Qt swaps the two on macOS, where Control stands for Command.
  ShellKeyEvent shellEvent{
      .phase = type == QEvent::KeyRelease ? ShellKeyEvent::Phase::up
               : key->isAutoRepeat()      ? ShellKeyEvent::Phase::repeat
                                          : ShellKeyEvent::Phase::down,
      .key = key->key(),
      .commandOrControlReported = (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) != 0,
  };
  return _impl->state.handleShellKeyboardEvent(shellEvent);
}

void AppShellView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // size() already holds the new size here, so the frame is shown or hidden according to the size
  // just reached.
  _impl->frame->setFrameShown(shellShowsFrame(size()));
}

void AppShellView::mousePressEvent(QMouseEvent* event) {
  // A press that no control took, on the title bar or the background, drags the window.
  if (event->button() == Qt::LeftButton) {
    // Null until the window has a native handle; the press then gets the default handling.
    if (QWindow* handle = window()->windowHandle()) {
      // Hands the drag to the window system, which moves the window from here on; accepting the
      // event keeps the press from reaching a parent widget.
      handle->startSystemMove();
      event->accept();
      return;
    }
  }
  QWidget::mousePressEvent(event);
}

void AppShellView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Runs on each show, but takes the focus only when no widget in the window has it, so showing
  // the window again keeps the user's place.
  if (!window()->focusWidget()) setFocus(Qt::OtherFocusReason);
  if (!_impl->firstFrameSeen) {
    // Set before anything is scheduled, so hiding and showing the window does not repeat the
    // startup steps.
    _impl->firstFrameSeen = true;
    // After the first frame has been painted, the way the shell's first-frame steps run.
    if (_impl->desktop) {
      // Queued, so it runs from the event loop after this handler returns; with this as context,
      // the call is dropped if the shell is destroyed first.
      QMetaObject::invokeMethod(
          this, [this] { _impl->desktop->onFirstFrame(); }, Qt::QueuedConnection);
    }
    // Neither waits for the other, and the shell waits for neither.
    QTimer::singleShot(0, this, [this] {
      (void)_impl->services.updates()->checkOnStartup();
      (void)_impl->services.analytics()->trackPostHogOnly();
    });
  }
}

void AppShellView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Fills the whole area, including any part the child widgets leave uncovered, with the current
  // theme's background.
  painter.fillRect(rect(), toQColor(PixelTheme::of().background));
}

}  // namespace kestrin
