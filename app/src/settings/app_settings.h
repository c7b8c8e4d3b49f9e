#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <string_view>

namespace kestrin {

// What to do once every download has finished; stored by member name.
enum class AfterDownloadsAction { none, quitApp, sleep, shutdown };
inline constexpr std::array<std::string_view, 4> kAfterDownloadsActionNames{"none", "quitApp", "sleep",
                                                                            "shutdown"};
QString afterDownloadsActionName(AfterDownloadsAction action);
// The first member with exactly this name; none for anything else.
AfterDownloadsAction afterDownloadsActionFromName(const std::optional<QString>& name);

// A public endpoint that answers "/generate_204" with 204 and no body.
inline constexpr const char* kDefaultProxyCheckHost = "connectivitycheck.gstatic.com";

// Where the torrent search asks the three public indexes; YTS is a list of mirrors tried in order.
inline constexpr const char* kDefaultApibayBaseUrl = "https://apibay.org";
inline constexpr const char* kDefaultNyaaBaseUrl = "https://nyaa.si";
QStringList defaultYtsMirrorBaseUrls();

// Where each debrid service's API is reached: scheme and host (and port), no trailing slash.
inline constexpr const char* kDefaultRealDebridBaseUrl = "https://api.real-debrid.com";
inline constexpr const char* kDefaultAllDebridBaseUrl = "https://api.alldebrid.com";
inline constexpr const char* kDefaultPremiumizeBaseUrl = "https://www.premiumize.me";
inline constexpr const char* kDefaultTorBoxBaseUrl = "https://api.torbox.app";
// The distributor's web service (update manifests, first-party usage events), the usage capture
// service and its project key, as this build was configured (the CMake cache settings
// KESTRIN_SERVICE_BASE_URL, KESTRIN_ANALYTICS_CAPTURE_HOST, KESTRIN_ANALYTICS_PROJECT_KEY). None
// has a value unless a distributor gives one: such a build checks for no update and sends no
// usage event.
QString buildServiceBaseUrl();
QString buildAnalyticsCaptureHost();
QString buildAnalyticsProjectKey();

// A debrid base URL carries the user's token: https only, plain http only to a loopback host
// (a local test server), never with user info, a query or a fragment.
bool isAllowedDebridBaseUrl(const QString& url);

// Every user preference. Immutable: setters of SettingsController build new records.
class AppSettings {
 public:
  struct Fields {
    qint64 maxConcurrentDownloads = 2;
    bool wifiOnly = false;
    qint64 maxConnectionsPerDownload = 0;  // 0: automatic
    qint64 speedLimitBytesPerSecond = 0;   // 0: unlimited
    bool darkMode = false;
    bool compactDownloadsUi = false;
    bool autoUpdateEnabled = true;
    bool launchAtStartup = true;
    std::optional<QString> languageCode;              // absent: the system language
    std::optional<QString> defaultDownloadDirectory;  // absent: the default folder
    qint64 tempRetentionDays = 30;
    bool autoExtractArchives = false;
    bool analyticsEnabled = true;
    bool autoRetryEnabled = true;
    qint64 autoRetryMaxAttempts = 3;
    bool clipboardMonitorEnabled = false;
    AfterDownloadsAction afterDownloadsAction = AfterDownloadsAction::none;
    bool proxyEnabled = false;
    QString proxyUrl;  // kept in the secure store
    // The secure store could not be read at load, so the address of an enabled proxy is unknown
    // for this run (until the user enters one); never stored.
    bool proxyUrlUnreadable = false;
    qint64 torrentDownLimitBps = 0;
    qint64 torrentUpLimitBps = 0;
    double torrentSeedRatioLimit = 0.0;
    qint64 torrentMaxActive = 5;
    QStringList torrentSearchEnabledSources{QStringLiteral("apibay"), QStringLiteral("yts"),
                                            QStringLiteral("nyaa")};
    bool debridEnabled = false;
    QStringList debridProviderPriority;
    QStringList debridDisabledProviders;  // a set in insertion order
    bool torrentViaDebrid = false;
    // Host (and port) the settings screen's proxy test asks for "/generate_204" over HTTPS.
    QString proxyCheckHost = QString::fromLatin1(kDefaultProxyCheckHost);
    // Scheme and host (and port) of each torrent index, without a trailing slash.
    QString torrentSearchApibayBaseUrl = QString::fromLatin1(kDefaultApibayBaseUrl);
    QString torrentSearchNyaaBaseUrl = QString::fromLatin1(kDefaultNyaaBaseUrl);
    QStringList torrentSearchYtsMirrorBaseUrls = defaultYtsMirrorBaseUrls();
    QString debridRealDebridBaseUrl = QString::fromLatin1(kDefaultRealDebridBaseUrl);
    QString debridAllDebridBaseUrl = QString::fromLatin1(kDefaultAllDebridBaseUrl);
    QString debridPremiumizeBaseUrl = QString::fromLatin1(kDefaultPremiumizeBaseUrl);
    QString debridTorBoxBaseUrl = QString::fromLatin1(kDefaultTorBoxBaseUrl);
    QString serviceBaseUrl = buildServiceBaseUrl();
    QString analyticsCaptureHost = buildAnalyticsCaptureHost();
    QString analyticsProjectKey = buildAnalyticsProjectKey();

    friend bool operator==(const Fields&, const Fields&) = default;
  };

  // A field left unset keeps its value; the clear flags win over a value given with them.
  struct Changes {
    std::optional<qint64> maxConcurrentDownloads;
    std::optional<bool> wifiOnly;
    std::optional<qint64> maxConnectionsPerDownload;
    std::optional<qint64> speedLimitBytesPerSecond;
    std::optional<bool> darkMode;
    std::optional<bool> compactDownloadsUi;
    std::optional<bool> autoUpdateEnabled;
    std::optional<bool> launchAtStartup;
    std::optional<QString> languageCode;
    std::optional<QString> defaultDownloadDirectory;
    std::optional<qint64> tempRetentionDays;
    std::optional<bool> autoExtractArchives;
    std::optional<bool> analyticsEnabled;
    std::optional<bool> autoRetryEnabled;
    std::optional<qint64> autoRetryMaxAttempts;
    std::optional<bool> clipboardMonitorEnabled;
    std::optional<AfterDownloadsAction> afterDownloadsAction;
    std::optional<bool> proxyEnabled;
    std::optional<QString> proxyUrl;
    std::optional<bool> proxyUrlUnreadable;
    std::optional<qint64> torrentDownLimitBps;
    std::optional<qint64> torrentUpLimitBps;
    std::optional<double> torrentSeedRatioLimit;
    std::optional<qint64> torrentMaxActive;
    std::optional<QStringList> torrentSearchEnabledSources;
    std::optional<bool> debridEnabled;
    std::optional<QStringList> debridDisabledProviders;
    std::optional<bool> torrentViaDebrid;
    std::optional<QString> proxyCheckHost;
    std::optional<QString> torrentSearchApibayBaseUrl;
    std::optional<QString> torrentSearchNyaaBaseUrl;
    std::optional<QStringList> torrentSearchYtsMirrorBaseUrls;
    std::optional<QString> debridRealDebridBaseUrl;
    std::optional<QString> debridAllDebridBaseUrl;
    std::optional<QString> debridPremiumizeBaseUrl;
    std::optional<QString> debridTorBoxBaseUrl;
    std::optional<QString> serviceBaseUrl;
    std::optional<QString> analyticsCaptureHost;
    std::optional<QString> analyticsProjectKey;
    bool clearDownloadDirectory = false;
    bool clearLanguageCode = false;
  };

  AppSettings() = default;
  explicit AppSettings(Fields fields) : _f(std::move(fields)) {}
  // The record every run starts from, and the value of every absent key.
  static const AppSettings& defaults();

  AppSettings copyWith(const Changes& changes) const;

  qint64 maxConcurrentDownloads() const { return _f.maxConcurrentDownloads; }
  bool wifiOnly() const { return _f.wifiOnly; }
  qint64 maxConnectionsPerDownload() const { return _f.maxConnectionsPerDownload; }
  qint64 speedLimitBytesPerSecond() const { return _f.speedLimitBytesPerSecond; }
  bool darkMode() const { return _f.darkMode; }
  bool compactDownloadsUi() const { return _f.compactDownloadsUi; }
  bool autoUpdateEnabled() const { return _f.autoUpdateEnabled; }
  bool launchAtStartup() const { return _f.launchAtStartup; }
  const std::optional<QString>& languageCode() const { return _f.languageCode; }
  const std::optional<QString>& defaultDownloadDirectory() const { return _f.defaultDownloadDirectory; }
  qint64 tempRetentionDays() const { return _f.tempRetentionDays; }
  bool autoExtractArchives() const { return _f.autoExtractArchives; }
  bool analyticsEnabled() const { return _f.analyticsEnabled; }
  bool autoRetryEnabled() const { return _f.autoRetryEnabled; }
  qint64 autoRetryMaxAttempts() const { return _f.autoRetryMaxAttempts; }
  bool clipboardMonitorEnabled() const { return _f.clipboardMonitorEnabled; }
  AfterDownloadsAction afterDownloadsAction() const { return _f.afterDownloadsAction; }
  bool proxyEnabled() const { return _f.proxyEnabled; }
  const QString& proxyUrl() const { return _f.proxyUrl; }
  bool proxyUrlUnreadable() const { return _f.proxyUrlUnreadable; }
  qint64 torrentDownLimitBps() const { return _f.torrentDownLimitBps; }
  qint64 torrentUpLimitBps() const { return _f.torrentUpLimitBps; }
  double torrentSeedRatioLimit() const { return _f.torrentSeedRatioLimit; }
  qint64 torrentMaxActive() const { return _f.torrentMaxActive; }
  const QStringList& torrentSearchEnabledSources() const { return _f.torrentSearchEnabledSources; }
  bool debridEnabled() const { return _f.debridEnabled; }
  const QStringList& debridProviderPriority() const { return _f.debridProviderPriority; }
  const QStringList& debridDisabledProviders() const { return _f.debridDisabledProviders; }
  bool torrentViaDebrid() const { return _f.torrentViaDebrid; }
  const QString& proxyCheckHost() const { return _f.proxyCheckHost; }
  const QString& torrentSearchApibayBaseUrl() const { return _f.torrentSearchApibayBaseUrl; }
  const QString& torrentSearchNyaaBaseUrl() const { return _f.torrentSearchNyaaBaseUrl; }
  const QStringList& torrentSearchYtsMirrorBaseUrls() const { return _f.torrentSearchYtsMirrorBaseUrls; }
  const QString& debridRealDebridBaseUrl() const { return _f.debridRealDebridBaseUrl; }
  const QString& debridAllDebridBaseUrl() const { return _f.debridAllDebridBaseUrl; }
  const QString& debridPremiumizeBaseUrl() const { return _f.debridPremiumizeBaseUrl; }
  const QString& debridTorBoxBaseUrl() const { return _f.debridTorBoxBaseUrl; }
  const QString& serviceBaseUrl() const { return _f.serviceBaseUrl; }
  const QString& analyticsCaptureHost() const { return _f.analyticsCaptureHost; }
  const QString& analyticsProjectKey() const { return _f.analyticsProjectKey; }
  const Fields& fields() const { return _f; }

  friend bool operator==(const AppSettings& a, const AppSettings& b) { return a._f == b._f; }

 private:
  Fields _f;
};

// Preference keys, one per field.
namespace settings_keys {
inline constexpr const char* maxConcurrentDownloads = "max_concurrent_downloads";
inline constexpr const char* wifiOnly = "wifi_only";
inline constexpr const char* maxConnectionsPerDownload = "max_connections_per_download";
inline constexpr const char* speedLimitBytesPerSecond = "speed_limit_bytes_per_second";
inline constexpr const char* darkMode = "dark_mode";
inline constexpr const char* compactDownloadsUi = "compact_downloads_ui";
inline constexpr const char* autoUpdateEnabled = "auto_update_enabled";
inline constexpr const char* launchAtStartup = "launch_at_startup";
inline constexpr const char* languageCode = "language_code";
inline constexpr const char* downloadDirectory = "download_directory";
inline constexpr const char* tempRetentionDays = "temp_retention_days";
inline constexpr const char* autoExtractArchives = "auto_extract_archives";
inline constexpr const char* analyticsEnabled = "analytics_enabled";
inline constexpr const char* autoRetryEnabled = "auto_retry_enabled";
inline constexpr const char* autoRetryMaxAttempts = "auto_retry_max_attempts";
inline constexpr const char* clipboardMonitorEnabled = "clipboard_monitor_enabled";
inline constexpr const char* afterDownloadsAction = "after_downloads_action";
inline constexpr const char* proxyEnabled = "proxy_enabled";
inline constexpr const char* proxyUrl = "proxy_url";
inline constexpr const char* torrentDownLimitBps = "torrent_down_limit_bps";
inline constexpr const char* torrentUpLimitBps = "torrent_up_limit_bps";
inline constexpr const char* torrentSeedRatioLimit = "torrent_seed_ratio_limit";
inline constexpr const char* torrentMaxActive = "torrent_max_active";
inline constexpr const char* torrentSearchEnabledSources = "torrent_search_enabled_sources";
inline constexpr const char* debridEnabled = "debrid_enabled";
inline constexpr const char* debridProviderPriority = "debrid_provider_priority";
inline constexpr const char* debridDisabledProviders = "debrid_disabled_providers";
inline constexpr const char* torrentViaDebrid = "torrent_via_debrid";
inline constexpr const char* proxyCheckHost = "proxy_check_host";
inline constexpr const char* torrentSearchApibayBaseUrl = "torrent_search_apibay_base_url";
inline constexpr const char* torrentSearchNyaaBaseUrl = "torrent_search_nyaa_base_url";
inline constexpr const char* torrentSearchYtsMirrorBaseUrls = "torrent_search_yts_mirror_base_urls";
inline constexpr const char* debridRealDebridBaseUrl = "debrid_real_debrid_base_url";
inline constexpr const char* debridAllDebridBaseUrl = "debrid_all_debrid_base_url";
inline constexpr const char* debridPremiumizeBaseUrl = "debrid_premiumize_base_url";
inline constexpr const char* debridTorBoxBaseUrl = "debrid_torbox_base_url";
inline constexpr const char* serviceBaseUrl = "service_base_url";
inline constexpr const char* analyticsCaptureHost = "analytics_capture_host";
inline constexpr const char* analyticsProjectKey = "analytics_project_key";
}  // namespace settings_keys

}  // namespace kestrin
