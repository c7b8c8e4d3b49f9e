#pragma once

#include "core/preferences_store.h"
#include "core/secure_store.h"
#include "core/state_notifier.h"
#include "settings/app_settings.h"

#include <functional>
#include <memory>
#include <optional>

namespace kestrin {

class DiagnosticLogController;

// Start at login: nothing to do on this platform.
class WindowsStartupService {
 public:
  virtual ~WindowsStartupService() = default;
  virtual void setLaunchAtStartup(bool enabled) { (void)enabled; }
};

// Owns the settings record: loads it once, then changes it through one setter per preference.
// A setter validates its argument, replaces the record at once and then writes its one key; a
// failing write throws PreferencesWriteError after the record has changed.
class SettingsController : public StateNotifier<AppSettings> {
 public:
  SettingsController(PreferencesStore& preferences, SecureStore& secureStore, WindowsStartupService& startup,
                     DiagnosticLogController* diagnostics = nullptr);
  ~SettingsController() override;

  // Reads every key, the proxy address from the secure store, and replaces the record once.
  // done runs when the record is in place (or the load gave up on a mistyped key).
  void load(std::function<void()> done = {});

  void setMaxConcurrentDownloads(qint64 value);
  void setWifiOnly(bool value);
  void setMaxConnectionsPerDownload(qint64 value);
  void setSpeedLimitBytesPerSecond(qint64 value);
  void setDarkMode(bool value);
  void setCompactDownloadsUi(bool value);
  void setAutoUpdateEnabled(bool value);
  void setLaunchAtStartup(bool value);
  void setLanguageCode(const std::optional<QString>& code);
  void setDownloadDirectory(const QString& path);
  void clearDownloadDirectory();
  void setTempRetentionDays(qint64 days);
  void setAutoExtractArchives(bool value);
  void setAnalyticsEnabled(bool value);
  void setAutoRetryEnabled(bool value);
  void setAutoRetryMaxAttempts(qint64 attempts);
  void setClipboardMonitorEnabled(bool value);
  void setAfterDownloadsAction(AfterDownloadsAction action);
  void setProxyEnabled(bool value);
  // Stored in the secure store; done gets its error text, if any.
  void setProxyUrl(const QString& url, SecureStore::WriteCallback done = {});
  void setTorrentDownLimitBps(qint64 bps);
  void setTorrentUpLimitBps(qint64 bps);
  void setTorrentSearchSourceEnabled(const QString& sourceId, bool enabled);
  void setDebridEnabled(bool value);
  void setDebridProviderActive(const QString& providerId, bool active);
  void setTorrentViaDebrid(bool value);
  // Trimmed; a blank host restores the public default.
  void setProxyCheckHost(const QString& host);
  // Trimmed, without a trailing slash; a blank value (or list) restores the public default.
  void setTorrentSearchApibayBaseUrl(const QString& url);
  void setTorrentSearchNyaaBaseUrl(const QString& url);
  void setTorrentSearchYtsMirrorBaseUrls(const QStringList& urls);
  // Trimmed, without a trailing slash; blank restores the service's default. A URL that
  // isAllowedDebridBaseUrl refuses changes nothing and gives false.
  bool setDebridRealDebridBaseUrl(const QString& url);
  bool setDebridAllDebridBaseUrl(const QString& url);
  bool setDebridPremiumizeBaseUrl(const QString& url);
  bool setDebridTorBoxBaseUrl(const QString& url);

  static const QStringList& supportedLanguageCodes();

 private:
  void finishLoad(AppSettings loaded, bool launchAtStartupStored, std::function<void()> done);
  void logProblem(const QString& message);

  PreferencesStore& _preferences;
  SecureStore& _secure;
  WindowsStartupService& _startup;
  DiagnosticLogController* _diagnostics;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace kestrin
