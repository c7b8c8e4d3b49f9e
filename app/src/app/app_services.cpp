#include "app/app_services.h"

#include "app/shell/shell_collaborators.h"
#include "core/curl_http_client.h"
#include "debrid/application/debrid_magnet_route.h"
#include "download/application/proxy_route.h"
#include "download/data/download_engine_factory.h"
#include "incoming/local_handoff_server.h"
#include "l10n/app_l10n_x.h"
#include "l10n/locale_resolution.h"
#include "torrent/data/forge_torrent_engine.h"
#include "torrent/search/torrent_search_wiring.h"

#include <QCoreApplication>
#include <QDebug>

namespace kestrin {

namespace {
// Names the app's entries in the desktop keyring.
constexpr const char* kKeychainService = "Kestrin";

// The host's Downloads folder: a non-blank text answer, else none (also for no handler or an error).
QFuture<std::optional<QString>> askHostForDownloadsDirectory(channels::Endpoint& app) {
  const channels::MethodChannel channel(app, "pellmoor/download_files");
  return channel.invokeMethod("defaultDownloadsDirectory")
      .then([](const channels::Value& answer) -> std::optional<QString> {
        if (!answer.is_string()) return std::nullopt;
        const QString text = QString::fromStdString(answer.get<std::string>());
        if (text.trimmed().isEmpty()) return std::nullopt;
        return text;
      })
      .onFailed([] { return std::optional<QString>(); });
}

// Dropped .torrent files go to the app's session, added paused like every torrent; a failure
// reaches the debug output, as the torrent feature's other log lines do, and the caller, who
// tells the user.
class ControllerTorrentFileIntake final : public TorrentFileIntake {
 public:
  explicit ControllerTorrentFileIntake(torrent::TorrentController& torrents) : _torrents(torrents) {}
  QFuture<void> addTorrentFile(const QByteArray& contents) override {
    return _torrents.addFile(contents).then([](const QString&) {}).onFailed([](const std::exception& error) {
      qDebug().noquote() << QStringLiteral("[torrent] dropped file not added: ") +
                                QString::fromUtf8(error.what());
      throw;
    });
  }

 private:
  torrent::TorrentController& _torrents;
};

// A client for one request made for the user, through the proxy of the moment; an enabled proxy
// that cannot be used fails the request rather than going around it.
std::shared_ptr<HttpClient> routedClient(const AppSettings& settings) {
  return std::shared_ptr<HttpClient>(buildRoutedClient(ProxyRoute::of(settings)));
}
}  // namespace

Platform Platform::desktop() {
  Platform p;
  p.folders = AppFolders::standard();
  p.clock = std::make_unique<SystemClock>();
  p.preferences = std::make_unique<JsonFilePreferencesStore>(p.folders.preferencesFile());
  p.secureStore = std::make_unique<KeychainSecureStore>(QString::fromLatin1(kKeychainService));
  p.startup = std::make_unique<WindowsStartupService>();
  // Read once, so a run (an end-to-end test, a second profile) need not compete for the port.
  p.handoffPort = LocalHandoffServer::kDefaultPort;
  bool ok = false;
  const int port = qEnvironmentVariableIntValue("KESTRIN_HANDOFF_PORT", &ok);
  if (ok && port >= 0 && port <= 65535) p.handoffPort = static_cast<quint16>(port);
  // Runs that must stay off the internet (the end-to-end tests) switch the maker's services off.
  p.reachesMakerServices = qEnvironmentVariable("KESTRIN_MAKER_SERVICES") != QLatin1String("off");
  return p;
}

AppServices::AppServices(Platform platform) : _platform(std::move(platform)) {
  _messenger = _platform.messenger;
  if (_messenger == nullptr) {
    _ownMessenger = std::make_unique<channels::Messenger>();
    _messenger = _ownMessenger.get();
  }
  _shell = std::make_unique<ShellState>();
  _desktop = std::make_unique<DesktopServices>(_messenger->app());
  _filesBridge = std::make_unique<AndroidDownloadFiles>(_messenger->app());
  _fileManager = std::make_unique<FileManagerController>(*_filesBridge);
  _speedHistory = std::make_unique<SpeedHistoryNotifier>();
  if (!_platform.hostDownloadsDirectory) {
    channels::Endpoint* app = &_messenger->app();
    _platform.hostDownloadsDirectory = [app] { return askHostForDownloadsDirectory(*app); };
  }
  if (!_platform.engineFactory) {
    _platform.engineFactory = [](const std::optional<ProxyConfig>& proxy) -> std::shared_ptr<DownloadEngine> {
      return createDownloadEngine(proxy);
    };
  }
  _diagnosticLog = std::make_unique<DiagnosticLogController>(*_platform.preferences, *_platform.clock);
  _settings = std::make_unique<SettingsController>(*_platform.preferences, *_platform.secureStore,
                                                   *_platform.startup, _diagnosticLog.get());
  _downloadStore = std::make_unique<SerialDownloadStore>(
      std::make_unique<SqliteDownloadRepository>(_platform.folders.databases));

  auto lookups = DownloadDirectoryResolver::standardLookups(_platform.hostDownloadsDirectory);
  const QString downloadsFolder = _platform.folders.downloads;
  if (!downloadsFolder.isEmpty())
    lookups.platformDownloadsDirectory = [downloadsFolder] { return downloadsFolder; };
  DiagnosticLogController* log = _diagnosticLog.get();
  SettingsController* settings = _settings.get();
  // Created once: the resolver reads settings and accounts afresh at each link, so an account
  // change never rebuilds the download controller.
  _debrid = std::make_unique<DebridServices>(DebridServices::Dependencies{
      .settings = *_settings,
      .secureStore = *_platform.secureStore,
      .log = log,
      .clock = *_platform.clock,
      .httpClient = {},
  });
  _downloads = std::make_unique<DownloadController>(DownloadController::Collaborators{
      .store = _downloadStore.get(),
      .engine = engineFor(_settings->state()),
      .extractor = std::make_shared<ArchiveExtractor>(),
      .settings = [settings] { return settings->state(); },
      .debridResolver = _debrid->resolver(),
      .fileActions = std::make_shared<DownloadFileActions>(),
      .errorSink =
          [log](const QString& source, const std::exception& error, const std::optional<QString>& context) {
            try {
              log->add(source, error, std::nullopt, context);
            } catch (...) {
              // A log that cannot be saved must not turn a download failure into a crash.
            }
          },
      .clock = _platform.clock.get(),
      .directories = std::make_shared<DownloadDirectoryResolver>(std::move(lookups)),
  });
  _engineProxy = std::make_tuple(_settings->state().proxyEnabled(), _settings->state().proxyUrl(),
                                 _settings->state().proxyUrlUnreadable());
  _debridTorrents = makeDebridTorrentController(*_debrid, *_settings, *_downloads, log, *_platform.clock);
  if (!_platform.torrentEngine) _platform.torrentEngine = std::make_shared<torrent::ForgeTorrentEngine>();
  auto torrentServices = torrent::TorrentControllerServices::standard(_platform.folders, [settings] {
    const AppSettings s = settings->state();
    return std::make_pair(s.torrentDownLimitBps(), s.torrentUpLimitBps());
  });
  // .torrent addresses are fetched for the user, so through the proxy of the moment.
  torrentServices.httpClient = [settings] { return buildRoutedClient(ProxyRoute::of(settings->state())); };
  torrentServices.l10n = [settings] {
    return AppL10n(resolveAppLanguage(settings->state().languageCode(), systemPreferredLocales()));
  };
  _torrents =
      std::make_unique<torrent::TorrentController>(_platform.torrentEngine, std::move(torrentServices));
  _torrentSearch =
      torrent::makeTorrentSearchController([settings] { return settings->state(); }, *_platform.clock);
  _torrentFileIntake = std::make_shared<ControllerTorrentFileIntake>(*_torrents);
  _detectedVideos = std::make_unique<DetectedVideoCandidatesController>();
  // The proxy is read at each read, so a changed setting counts from the next link on.
  _videoDiscovery = std::make_unique<VideoDiscoveryService>(
      _platform.ytdlpReader, [settings] { return ProxyRoute::of(settings->state()); });
  _extensionConnection = std::make_unique<ExtensionConnectionController>(*_platform.preferences);
  if (_platform.reachesMakerServices) {
    _updateService = std::make_unique<LinuxUpdateService>(
        BaseAppUpdateService::Deps{
            .baseUrl = [settings] { return settings->state().serviceBaseUrl(); },
            .client = [settings] { return routedClient(settings->state()); },
            .preferences = *_platform.preferences,
            .clock = *_platform.clock,
            .updateRoot = _platform.folders.applicationSupport + QStringLiteral("/updates"),
        },
        LinuxUpdateService::Install{
            .executablePath = QCoreApplication::applicationFilePath(),
            .scriptPath = {},
            .pid = QCoreApplication::applicationPid(),
        });
  } else {
    _updateService = std::make_unique<NoAppUpdateService>();
  }
  _updates = std::make_shared<AppUpdateController>(AppUpdateController::Deps{
      .service = *_updateService,
      .settings = [settings] { return settings->state(); },
      .clock = *_platform.clock,
      .quit = {},
      .configured = [settings] { return !settings->state().serviceBaseUrl().trimmed().isEmpty(); },
  });
}

std::shared_ptr<AnalyticsService> AppServices::analytics() {
  AnalyticsService::Config config = AnalyticsService::configFor(_settings->state());
  if (!_platform.reachesMakerServices) config.enabled = false;
  // Rebuilt whenever the settings it reads have changed, so the flag and language are current.
  const bool same = _analytics && _analytics->config().enabled == config.enabled &&
                    _analytics->config().language == config.language &&
                    _analytics->config().baseUrl == config.baseUrl &&
                    _analytics->config().projectKey == config.projectKey &&
                    _analytics->config().captureHost == config.captureHost;
  if (!same) {
    SettingsController* settings = _settings.get();
    _analytics = std::make_shared<AnalyticsService>(std::move(config), *_platform.preferences,
                                                    [settings] { return routedClient(settings->state()); });
  }
  return _analytics;
}

AppServices::~AppServices() {
  if (_torrents) _torrents->dispose();
  if (_torrentSearch) _torrentSearch->dispose();
}

std::shared_ptr<DownloadEngine> AppServices::engineFor(const AppSettings& settings) const {
  const ProxyRoute route = ProxyRoute::of(settings);
  if (route.blocked()) return createRefusingDownloadEngine(route.refusal());
  return _platform.engineFactory(route.proxy());
}

void AppServices::followProxySetting(const AppSettings& settings) {
  const auto proxy =
      std::make_tuple(settings.proxyEnabled(), settings.proxyUrl(), settings.proxyUrlUnreadable());
  if (_engineProxy == proxy) return;
  _engineProxy = proxy;
  // One controller for the life of the app: a new route replaces the engine under it.
  _downloads->setEngine(engineFor(settings));
}

void AppServices::start() {
  _diagnosticLog->load();
  _settingsSubscription = _settings->listen([this](const AppSettings& s) { followProxySetting(s); });
  _settings->load([this] {
    followProxySetting(_settings->state());
    // Only now: the accounts' first checks must go out under the user's proxy and base URLs.
    _debrid->restore();
    loadDownloadHistory();
  });
}

void AppServices::loadDownloadHistory() {
  DiagnosticLogController* log = _diagnosticLog.get();
  ShellState* shell = _shell.get();
  _downloads->loadHistory()
      .then(_loads.get(),
            [shell](const DownloadHistoryLoad& loaded) {
              // Rows left out are only logged: the rest of the history is there.
              if (loaded.setAsidePath) shell->historyLoadNotice().set(HistoryLoadNotice{loaded.setAsidePath});
            })
      .onFailed(_loads.get(), [log, shell](const std::exception& error) {
        try {
          log->add(QStringLiteral("Download history"), error, std::nullopt, std::nullopt);
        } catch (...) {
          // A log that cannot be saved must not hide the notice.
        }
        shell->historyLoadNotice().set(HistoryLoadNotice{});
      });
}

}  // namespace kestrin
