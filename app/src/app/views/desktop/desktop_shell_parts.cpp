/*
 * Wires the desktop flows (closing, actions after downloads, shell commands, the welcome) to the
 * app's services by giving each flow a struct of callbacks. The host is set after construction, so
 * the callbacks built in the constructor read _host when they run. collaborators() then hands the
 * flows to the shell, and onFirstFrame() starts the welcome and the clipboard offer. Those
 * callbacks capture this and references into the services, so both must outlive whoever still
 * holds a shared flow.
 */
#include "app/views/desktop/desktop_shell_parts.h"

#include "app/app_services.h"
#include "app/desktop/external_link.h"
#include "app/desktop/welcome_onboarding.h"
#include "app/views/desktop/after_downloads_countdown_dialog.h"
#include "app/views/desktop/close_app_dialog.h"
#include "app/views/desktop/system_clipboard_reader.h"
#include "app/views/desktop/welcome_onboarding_dialog.h"
#include "core/error_text.h"
#include "debrid/application/debrid_magnet_route.h"
#include "kit/views/notice_overlay.h"
#include "l10n/locale_controller.h"
#include "settings/screen/settings_screen_choices.h"
#include "torrent/application/torrent_save_dir.h"
#include "torrent/presentation/torrent_dialogs.h"

#include <QPixmapCache>

namespace kestrin {

namespace {

// The promise is local, but its future keeps the finished state, so a continuation attached later
// does not wait.
QFuture<void> readyVoid() {
  QPromise<void> done;
  done.start();
  done.finish();
  return done.future();
}

// A dropped .torrent the session refuses is said in the window, as a picked one is.
class NoticedTorrentFileIntake final : public TorrentFileIntake {
 public:
  NoticedTorrentFileIntake(std::shared_ptr<TorrentFileIntake> inner, QPointer<QWidget> host,
                           std::function<AppL10n()> l10n)
      : _inner(std::move(inner)), _host(std::move(host)), _l10n(std::move(l10n)) {}
  // Without a host the inner future is returned with its failure intact. With one, a failure
  // becomes a notice and the returned future completes normally, so the caller cannot tell a
  // refused file from an added one.
  QFuture<void> addTorrentFile(const QByteArray& contents) override {
    auto adding = _inner->addTorrentFile(contents);
    if (!_host) return adding;
    return adding.onFailed(_host.data(), [host = _host, l10n = _l10n] {
      // A failure handler without parameters runs inside the catch block of the continuation, so
      // current_exception() is the intake's own error here.
      const QString reason = errorText(std::current_exception());
      if (host) showKestrinNotice(host, l10n().torrentAddFailed(reason), KestrinNoticeType::error);
    });
  }

 private:
  std::shared_ptr<TorrentFileIntake> _inner;
  QPointer<QWidget> _host;
  std::function<AppL10n()> _l10n;
};

}  // namespace

DesktopShellParts::DesktopShellParts(AppServices& services, LocaleController& locale, PowerTools powerTools)
    : _services(services), _locale(locale) {
  auto& window = services.desktop().windowControlService;
  // Asks the locale controller on each call, so a dialog opened after a language change gets the
  // new texts.
  const auto l10n = [&locale] { return locale.l10n(); };

  _closeFlow = std::make_unique<CloseAppFlow>(CloseAppFlow::Deps{
      .downloads = services.downloads(),
      .torrents = &services.torrents(),
      .window = window,
      .showDialog =
          [this, l10n](const CloseAppSummary& summary) { return showCloseAppDialog(_host, l10n(), summary); },
      .releaseCachedImages = [] { QPixmapCache::clear(); },
  });

  _afterDownloads = std::make_shared<DesktopAfterDownloadsRunner>(DesktopAfterDownloadsRunner::Deps{
      .countdown =
          [this, l10n, &services](const QString& label) {
            return showAfterDownloadsCountdown(_host, l10n(), services.clock(), label);
          },
      .makePowerActions =
          [&window, powerTools] {
            // Made when the runner asks for it, with its own copy of powerTools. Its exit step
            // goes through the window service's exitApp().
            return std::make_unique<SystemPowerActions>([&window] { return window.exitApp(); }, powerTools);
          },
      .notifyError =
          [this](const QString& message) {
            if (_host) showKestrinNotice(_host, message, KestrinNoticeType::error);
          },
      .l10n = l10n,
  });

  // The callbacks below copy these pointers and call state() each time they run, so a changed
  // setting or account counts from the next link on. The pointers own nothing: AppServices has to
  // outlive the commands.
  DebridTorrentController* magnets = &services.debridTorrents();
  SettingsController* settings = &services.settings();
  DebridController* accounts = &services.debrid().accounts();
  torrent::TorrentController* torrents = &services.torrents();
  _commands = std::make_shared<DesktopShellCommands>(DesktopShellCommands::Deps{
      .window = window,
      .shell = services.shell(),
      .downloads = services.downloads(),
      .torrents = services.torrents(),
      .settings = [settings] { return settings->state(); },
      .clipboard = std::make_shared<SystemClipboardReader>(),
      .maybeAddMagnetViaDebrid =
          [magnets, settings, accounts](const QString& link) {
            return maybeAddMagnetViaDebrid(*magnets, settings->state(), accounts->state(), link);
          },
      .firstConnectedDebridName =
          [settings, accounts] { return firstConnectedDebridName(settings->state(), accounts->state()); },
      .showTorrentSetup = [this, torrents, l10n,
                           folders = services.folders()](const torrent::TorrentItem& item) -> QFuture<void> {
        // With no host, or when no dialog comes back, the future is already finished, so a caller
        // waiting for the setup goes on instead of hanging.
        if (!_host) return readyVoid();
        // The context is shared with the dialog, and the save directory is resolved when the
        // context is asked for it, not when the dialog opens.
        auto context = std::make_shared<torrent::TorrentViewContext>(torrent::TorrentViewContext{
            .torrents = *torrents,
            .l10n = l10n,
            .saveDir =
                [folders] { return QtFuture::makeReadyFuture(torrent::resolveTorrentSaveDir(folders)); },
        });
        auto* dialog = torrent::showTorrentDetailsDialog(_host, context, item, true);
        return dialog ? dialog->closed() : readyVoid();
      },
      .notify =
          [this](const QString& message, KestrinNoticeType type) {
            if (_host) showKestrinNotice(_host, message, type);
          },
      .l10n = l10n,
  });
}

DesktopShellParts::~DesktopShellParts() = default;

ShellCollaborators DesktopShellParts::collaborators() const {
  // The runner and the commands are shared instances, while each call makes a new torrent intake.
  // The incoming-torrent callback holds its own share of the commands, so they live at least as
  // long as it does.
  return ShellCollaborators{
      .afterDownloads = _afterDownloads,
      .menuBarCommands = _commands,
      .torrentFiles = std::make_shared<NoticedTorrentFileIntake>(
          _services.torrentFileIntake(), _host, [&locale = _locale] { return locale.l10n(); }),
      .closeFlow = {},
      .incomingTorrent = [commands =
                              _commands](const QString& link) { (void)commands->addIncomingTorrent(link); },
  };
}

void DesktopShellParts::onFirstFrame() {
  maybeShowWelcomeOnboarding(_services.preferences(), [this] {
    // Tested inside the callback, since the window may be gone by the time the welcome is due.
    if (!_host) return;
    const QString url = chromeExtensionInstallUrl(QString::fromLatin1(kDefaultWebServiceBase));
    (void)showWelcomeOnboardingDialog(_host, _locale.l10n(), [url] {
      // The opener is started and left to itself; the dialog closes at once.
      openExternalUrlDesktop(url);
    });
  });
  (void)_commands->maybeOfferClipboardLink();
}

}  // namespace kestrin
