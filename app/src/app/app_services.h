#pragma once

#include "analytics/analytics_service.h"
#include "app/desktop/extension_connection_controller.h"
#include "app/services/desktop_services.h"
#include "browser/browser_page_services.h"
#include "core/app_folders.h"
#include "core/clock.h"
#include "core/preferences_store.h"
#include "core/secure_store.h"
#include "debrid/application/debrid_services.h"
#include "debrid/application/debrid_torrent_controller.h"
#include "download/application/download_controller.h"
#include "download/application/file_manager_data.h"
#include "download/application/proxy_config.h"
#include "download/application/speed_history.h"
#include "download/data/download_engine.h"
#include "download/data/serial_download_store.h"
#include "settings/diagnostic_log_controller.h"
#include "settings/settings_controller.h"
#include "shell_api/shell_state.h"
#include "torrent/application/torrent_controller.h"
#include "torrent/data/torrent_engine.h"
#include "torrent/search/torrent_search_controller.h"
#include "update/app_update_controller.h"
#include "video/video_discovery.h"
#include "video/ytdlp_service.h"

#include <kestrin/channels/method_channel.h>

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>

namespace kestrin {

class TorrentFileIntake;

// The platform layers the app runs on; the desktop set or test doubles.
struct Platform {
  using EngineFactory = std::function<std::shared_ptr<DownloadEngine>(const std::optional<ProxyConfig>&)>;
  using HostDownloadsDirectory = std::function<QFuture<std::optional<QString>>()>;

  AppFolders folders;
  std::unique_ptr<Clock> clock;
  std::unique_ptr<PreferencesStore> preferences;
  std::unique_ptr<SecureStore> secureStore;
  std::unique_ptr<WindowsStartupService> startup;
  // Builds the transfer engine for a proxy setting; default: the native engine adapter.
  EngineFactory engineFactory;
  // The host's answer for the Downloads folder; absent: asked over the download-files channel.
  HostDownloadsDirectory hostDownloadsDirectory;
  // The channels to the host; absent: a messenger of the app's own with no host behind it.
  channels::Messenger* messenger = nullptr;
  // The BitTorrent session; absent: the engine library's torrent service.
  std::shared_ptr<torrent::TorrentEngine> torrentEngine;
  // Reads video pages; absent: Debian's yt-dlp.
  std::shared_ptr<YtdlpReader> ytdlpReader;
  // The loopback port browser extensions hand links to; absent: any free port, so that test
  // runs never compete for the real one.
  std::optional<quint16> handoffPort;
  // Whether update checks and usage events go to the maker's services; off on test platforms,
  // which then never see a newer release and send no event.
  bool reachesMakerServices = false;

  // The real layers of this machine: XDG folders, the JSON preferences file, the Secret Service.
  static Platform desktop();
};

// Every long-lived service of the app, built once at start-up and handed to its users by
// constructor injection. Members are declared in dependency order, so they are destroyed in
// reverse: nothing outlives what it uses. Its accessors serve the browser page as well.
class AppServices : public BrowserPageServices {
 public:
  explicit AppServices(Platform platform);
  ~AppServices();
  AppServices(const AppServices&) = delete;
  AppServices& operator=(const AppServices&) = delete;

  // Starts the loads that the first frame must not wait for: the settings, then the download
  // list (which reads the settings' limits and proxy).
  void start();

  const AppFolders& folders() const { return _platform.folders; }
  Clock& clock() { return *_platform.clock; }
  PreferencesStore& preferences() { return *_platform.preferences; }
  SecureStore& secureStore() { return *_platform.secureStore; }
  DiagnosticLogController& diagnosticLog() { return *_diagnosticLog; }
  SettingsController& settings() { return *_settings; }
  SerialDownloadStore& downloadStore() { return *_downloadStore; }
  DownloadController& downloads() { return *_downloads; }
  SpeedHistoryNotifier& speedHistory() { return *_speedHistory; }
  FileManagerController& fileManager() { return *_fileManager; }
  ShellState& shell() { return *_shell; }
  // The debrid accounts, clients and link resolver.
  DebridServices& debrid() { return *_debrid; }
  // Magnets on their way through a debrid service.
  DebridTorrentController& debridTorrents() { return *_debridTorrents; }
  torrent::TorrentController& torrents() { return *_torrents; }
  torrent::TorrentSearchController& torrentSearch() { return *_torrentSearch; }
  // Dropped .torrent files, added to the torrent list.
  std::shared_ptr<TorrentFileIntake> torrentFileIntake() const { return _torrentFileIntake; }
  // Reads pasted video links, through the proxy of the moment while one is enabled.
  VideoDiscoveryService& videoDiscovery() { return *_videoDiscovery; }
  // Media that other parts of the app handed to the video page.
  DetectedVideoCandidatesController& detectedVideos() { return *_detectedVideos; }
  DesktopServices& desktop() { return *_desktop; }
  // Whether a browser extension has ever delivered a link.
  ExtensionConnectionController& extensionConnection() { return *_extensionConnection; }
  channels::Endpoint& appEndpoint() { return _messenger->app(); }
  quint16 handoffPort() const { return _platform.handoffPort.value_or(0); }
  // Self-update: checks, downloads and installs releases.
  std::shared_ptr<AppUpdateController> updates() const { return _updates; }
  // Usage events under the settings of the moment.
  std::shared_ptr<AnalyticsService> analytics();

 private:
  std::shared_ptr<DownloadEngine> engineFor(const AppSettings& settings) const;
  void followProxySetting(const AppSettings& settings);
  // Loads the list; a failed or damaged read is logged and handed to the window as a notice.
  void loadDownloadHistory();

  Platform _platform;
  std::unique_ptr<channels::Messenger> _ownMessenger;
  channels::Messenger* _messenger = nullptr;
  std::unique_ptr<ShellState> _shell;
  std::unique_ptr<DesktopServices> _desktop;
  std::unique_ptr<AndroidDownloadFiles> _filesBridge;
  std::unique_ptr<FileManagerController> _fileManager;
  std::unique_ptr<SpeedHistoryNotifier> _speedHistory;
  std::unique_ptr<DiagnosticLogController> _diagnosticLog;
  std::unique_ptr<SettingsController> _settings;
  std::unique_ptr<SerialDownloadStore> _downloadStore;
  std::unique_ptr<DebridServices> _debrid;
  std::unique_ptr<DownloadController> _downloads;
  std::unique_ptr<DebridTorrentController> _debridTorrents;
  std::unique_ptr<torrent::TorrentController> _torrents;
  std::unique_ptr<torrent::TorrentSearchController> _torrentSearch;
  std::shared_ptr<TorrentFileIntake> _torrentFileIntake;
  std::unique_ptr<DetectedVideoCandidatesController> _detectedVideos;
  std::unique_ptr<VideoDiscoveryService> _videoDiscovery;
  std::unique_ptr<ExtensionConnectionController> _extensionConnection;
  std::unique_ptr<AppUpdateService> _updateService;
  std::shared_ptr<AppUpdateController> _updates;
  std::shared_ptr<AnalyticsService> _analytics;
  std::optional<std::tuple<bool, QString, bool>> _engineProxy;
  Subscription _settingsSubscription;
  // The context of the start-up loads' continuations: none runs once the services are gone.
  std::unique_ptr<QObject> _loads = std::make_unique<QObject>();
};

}  // namespace kestrin
