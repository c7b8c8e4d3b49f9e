/*
 * Holds the application's settings as one record and keeps it in step with two stores: plain
 * preferences, and the secure store for the proxy address. The setters bring a value into its
 * allowed form where it has one, publish the new record, then write the same value, so listeners
 * see a change even when the write fails. load fills a complete record and publishes it once,
 * after the secure store has answered. It replaces the whole record, so it belongs before the
 * first setter call. Secure-store callbacks may arrive late and check _alive before they touch the
 * controller.
 */
#include "settings/settings_controller.h"

#include "settings/diagnostic_log_controller.h"

#include <QDebug>

#include <algorithm>

namespace kestrin {

namespace sk = settings_keys;

namespace {
QString key(const char* k) { return QString::fromLatin1(k); }

// Keeps the first of equal entries: "yts", "nyaa", "yts" becomes "yts", "nyaa".
QStringList uniqueInOrder(const QStringList& list) {
  QStringList out;
  for (const auto& s : list)
    if (!out.contains(s)) out << s;
  return out;
}

constexpr const char* kLogSource = "Settings";
}  // namespace

// The record starts at the defaults, so state() can be read before load has finished. The
// diagnostic log may be null; problems then go to the Qt log only.
SettingsController::SettingsController(PreferencesStore& preferences, SecureStore& secureStore,
                                       WindowsStartupService& startup, DiagnosticLogController* diagnostics)
    : StateNotifier(AppSettings::defaults()),
      _preferences(preferences),
      _secure(secureStore),
      _startup(startup),
      _diagnostics(diagnostics) {}

// Callbacks hold only weak pointers to this flag. They expire once it is released with the other
// members, which is how a late answer learns that the controller is gone.
SettingsController::~SettingsController() { *_alive = false; }

// The codes setLanguageCode accepts; the screen's language list has to stay within them.
const QStringList& SettingsController::supportedLanguageCodes() {
  static const QStringList codes{"en", "es", "hi", "id", "pt", "vi", "zh"};
  return codes;
}

// Writes to the Qt log first, so the message is kept even when the diagnostic log is absent or
// fails. A failure there is caught, because callers report from callbacks and must be able to
// carry on.
void SettingsController::logProblem(const QString& message) {
  qWarning().noquote() << "[Settings]" << message;
  if (!_diagnostics) return;
  try {
    _diagnostics->info(key(kLogSource), message);
  } catch (const std::exception& e) {
    qWarning().noquote() << "[Settings] cannot record the problem in the diagnostic log:" << e.what();
  }
}

// Reads the preferences at once and the proxy address through a callback. done runs after the
// record is in place, or right away when the preferences cannot be used; it is not called if the
// controller is destroyed first.
void SettingsController::load(std::function<void()> done) {
  const auto& d = AppSettings::defaults().fields();
  // Everything is collected in this local record, so a read that throws halfway leaves the
  // published state untouched.
  AppSettings::Fields f;
  bool launchStored = false;
  std::optional<QString> proxyInPreferences;
  try {
    auto& p = _preferences;
    f.maxConcurrentDownloads = p.getInt(key(sk::maxConcurrentDownloads)).value_or(d.maxConcurrentDownloads);
    f.wifiOnly = p.getBool(key(sk::wifiOnly)).value_or(d.wifiOnly);
    f.maxConnectionsPerDownload =
        p.getInt(key(sk::maxConnectionsPerDownload)).value_or(d.maxConnectionsPerDownload);
    f.speedLimitBytesPerSecond =
        p.getInt(key(sk::speedLimitBytesPerSecond)).value_or(d.speedLimitBytesPerSecond);
    f.darkMode = p.getBool(key(sk::darkMode)).value_or(d.darkMode);
    f.compactDownloadsUi = p.getBool(key(sk::compactDownloadsUi)).value_or(d.compactDownloadsUi);
    f.autoUpdateEnabled = p.getBool(key(sk::autoUpdateEnabled)).value_or(d.autoUpdateEnabled);
    // Kept as an optional for a moment, because finishLoad must tell a stored false from a choice
    // that was never stored.
    const auto launch = p.getBool(key(sk::launchAtStartup));
    launchStored = launch.has_value();
    f.launchAtStartup = launch.value_or(d.launchAtStartup);
    // Language and folder have no fallback: an absent key stays empty and means the system
    // language or the default folder.
    f.languageCode = p.getString(key(sk::languageCode));
    f.defaultDownloadDirectory = p.getString(key(sk::downloadDirectory));
    f.tempRetentionDays = p.getInt(key(sk::tempRetentionDays)).value_or(d.tempRetentionDays);
    f.autoExtractArchives = p.getBool(key(sk::autoExtractArchives)).value_or(d.autoExtractArchives);
    f.analyticsEnabled = p.getBool(key(sk::analyticsEnabled)).value_or(d.analyticsEnabled);
    f.autoRetryEnabled = p.getBool(key(sk::autoRetryEnabled)).value_or(d.autoRetryEnabled);
    f.autoRetryMaxAttempts = p.getInt(key(sk::autoRetryMaxAttempts)).value_or(d.autoRetryMaxAttempts);
    f.clipboardMonitorEnabled =
        p.getBool(key(sk::clipboardMonitorEnabled)).value_or(d.clipboardMonitorEnabled);
    f.afterDownloadsAction = afterDownloadsActionFromName(p.getString(key(sk::afterDownloadsAction)));
    f.proxyEnabled = p.getBool(key(sk::proxyEnabled)).value_or(d.proxyEnabled);
    // Held aside until the secure store has answered, since that answer decides which copy is
    // used.
    proxyInPreferences = p.getString(key(sk::proxyUrl));
    f.torrentDownLimitBps = p.getInt(key(sk::torrentDownLimitBps)).value_or(d.torrentDownLimitBps);
    f.torrentUpLimitBps = p.getInt(key(sk::torrentUpLimitBps)).value_or(d.torrentUpLimitBps);
    f.torrentSeedRatioLimit = p.getDouble(key(sk::torrentSeedRatioLimit)).value_or(d.torrentSeedRatioLimit);
    f.torrentMaxActive = p.getInt(key(sk::torrentMaxActive)).value_or(d.torrentMaxActive);
    // Duplicates are removed on reading, so the list starts out with each source once, as
    // setTorrentSearchSourceEnabled keeps it.
    f.torrentSearchEnabledSources = uniqueInOrder(
        p.getStringList(key(sk::torrentSearchEnabledSources)).value_or(d.torrentSearchEnabledSources));
    f.debridEnabled = p.getBool(key(sk::debridEnabled)).value_or(d.debridEnabled);
    f.debridProviderPriority =
        p.getStringList(key(sk::debridProviderPriority)).value_or(d.debridProviderPriority);
    f.debridDisabledProviders =
        uniqueInOrder(p.getStringList(key(sk::debridDisabledProviders)).value_or(d.debridDisabledProviders));
    f.torrentViaDebrid = p.getBool(key(sk::torrentViaDebrid)).value_or(d.torrentViaDebrid);
    f.proxyCheckHost = p.getString(key(sk::proxyCheckHost)).value_or(d.proxyCheckHost);
    f.serviceBaseUrl = p.getString(key(sk::serviceBaseUrl)).value_or(d.serviceBaseUrl);
    f.analyticsCaptureHost = p.getString(key(sk::analyticsCaptureHost)).value_or(d.analyticsCaptureHost);
    f.analyticsProjectKey = p.getString(key(sk::analyticsProjectKey)).value_or(d.analyticsProjectKey);
    f.torrentSearchApibayBaseUrl =
        p.getString(key(sk::torrentSearchApibayBaseUrl)).value_or(d.torrentSearchApibayBaseUrl);
    f.torrentSearchNyaaBaseUrl =
        p.getString(key(sk::torrentSearchNyaaBaseUrl)).value_or(d.torrentSearchNyaaBaseUrl);
    f.torrentSearchYtsMirrorBaseUrls =
        p.getStringList(key(sk::torrentSearchYtsMirrorBaseUrls)).value_or(d.torrentSearchYtsMirrorBaseUrls);
    // A stored address that would send a token in clear is not used; the default stands.
    const auto debridBase = [&p](const char* k, const QString& fallback) {
      // A missing and a refused address both give the default. The refused one stays in the
      // preferences unchanged.
      const auto stored = p.getString(key(k));
      return stored && isAllowedDebridBaseUrl(*stored) ? *stored : fallback;
    };
    f.debridRealDebridBaseUrl = debridBase(sk::debridRealDebridBaseUrl, d.debridRealDebridBaseUrl);
    f.debridAllDebridBaseUrl = debridBase(sk::debridAllDebridBaseUrl, d.debridAllDebridBaseUrl);
    f.debridPremiumizeBaseUrl = debridBase(sk::debridPremiumizeBaseUrl, d.debridPremiumizeBaseUrl);
    f.debridTorBoxBaseUrl = debridBase(sk::debridTorBoxBaseUrl, d.debridTorBoxBaseUrl);
  } catch (const PreferencesTypeError& e) {
    // One mistyped key keeps the whole record at its defaults for this run; nothing is written.
    qWarning().noquote() << "[Settings] keeping the defaults:" << e.what();
    // The secure store is not asked and launch at startup is not touched on this path; done runs
    // before load returns.
    if (done) done();
    return;
  }

  std::weak_ptr<bool> alive = _alive;
  // The answer has three forms: a value, an error, or neither when nothing is stored. The lambda
  // is mutable because the record and done are moved out of it at the end.
  _secure.read(key(sk::proxyUrl), [this, alive, f, launchStored, proxyInPreferences,
                                   done = std::move(done)](SecureReadResult r) mutable {
    if (alive.expired()) return;
    // The secure store wins over a copy in the preferences, even when the two differ.
    if (r.value) {
      f.proxyUrl = *r.value;
      if (proxyInPreferences) {
        // A copy left behind by an interrupted move: the secure store has it, the clear text goes.
        try {
          // If the removal fails, the next load finds both copies again and makes another attempt.
          _preferences.remove(key(sk::proxyUrl));
        } catch (const std::exception& e) {
          logProblem(QStringLiteral("Cannot remove the proxy address from the preferences: ") +
                     QString::fromUtf8(e.what()));
        }
      }
    } else if (r.error) {
      // Only the proxy address depends on the secure store; every other setting still loads.
      f.proxyUrl = proxyInPreferences.value_or(QString());
      // Marks an address that could not be read, which is different from having none. With a copy
      // in the preferences an address is available and the flag stays false.
      f.proxyUrlUnreadable = !proxyInPreferences.has_value();
      logProblem(QStringLiteral("Secure store unavailable, proxy address not loaded: ") + *r.error);
    } else if (proxyInPreferences) {
      // The address is used for this run straight away, whether or not the move below succeeds.
      f.proxyUrl = *proxyInPreferences;
      // Move the address out of the plain preferences, removing it only once it is safely stored.
      const QString value = *proxyInPreferences;
      // finishLoad does not wait for this write. On an error the preferences keep the only copy,
      // and the next load tries the move again.
      _secure.write(key(sk::proxyUrl), value, [this, alive](std::optional<QString> error) {
        if (alive.expired()) return;
        if (error) {
          logProblem(QStringLiteral("Secure store unavailable, proxy address left in the preferences: ") +
                     *error);
          return;
        }
        try {
          _preferences.remove(key(sk::proxyUrl));
        } catch (const std::exception& e) {
          logProblem(QStringLiteral("Cannot remove the moved proxy address from the preferences: ") +
                     QString::fromUtf8(e.what()));
        }
      });
    }
    finishLoad(AppSettings(std::move(f)), launchStored, std::move(done));
  });
}

void SettingsController::finishLoad(AppSettings loaded, bool launchAtStartupStored,
                                    std::function<void()> done) {
  // Published before done is called, so done already sees the loaded settings.
  setState(std::move(loaded));
  // With no stored choice, startup is switched on at each load. The key is not written here; the
  // first setLaunchAtStartup call stores a choice and ends this.
  if (!launchAtStartupStored) _startup.setLaunchAtStartup(true);
  if (done) done();
}

// The limited value is both published and stored: 0 becomes 1 and 9 becomes 5, the range the
// screen offers.
void SettingsController::setMaxConcurrentDownloads(qint64 value) {
  const qint64 v = std::clamp<qint64>(value, 1, 5);
  setState(state().copyWith({.maxConcurrentDownloads = v}));
  _preferences.setInt(key(sk::maxConcurrentDownloads), v);
}

void SettingsController::setWifiOnly(bool value) {
  setState(state().copyWith({.wifiOnly = value}));
  _preferences.setBool(key(sk::wifiOnly), value);
}

// A count outside the list becomes 0, automatic, rather than the nearest item: 3 and 64 both give
// 0.
void SettingsController::setMaxConnectionsPerDownload(qint64 value) {
  static constexpr qint64 kAllowed[] = {0, 1, 2, 4, 8, 16, 32};
  const qint64 v =
      std::find(std::begin(kAllowed), std::end(kAllowed), value) != std::end(kAllowed) ? value : 0;
  setState(state().copyWith({.maxConnectionsPerDownload = v}));
  _preferences.setInt(key(sk::maxConnectionsPerDownload), v);
}

void SettingsController::setSpeedLimitBytesPerSecond(qint64 value) {
  // 0 means unlimited, so a negative limit is taken as no limit.
  const qint64 v = std::max<qint64>(value, 0);
  setState(state().copyWith({.speedLimitBytesPerSecond = v}));
  _preferences.setInt(key(sk::speedLimitBytesPerSecond), v);
}

void SettingsController::setDarkMode(bool value) {
  setState(state().copyWith({.darkMode = value}));
  _preferences.setBool(key(sk::darkMode), value);
}

void SettingsController::setCompactDownloadsUi(bool value) {
  setState(state().copyWith({.compactDownloadsUi = value}));
  _preferences.setBool(key(sk::compactDownloadsUi), value);
}

void SettingsController::setAutoUpdateEnabled(bool value) {
  setState(state().copyWith({.autoUpdateEnabled = value}));
  _preferences.setBool(key(sk::autoUpdateEnabled), value);
}

// The system's startup entry is changed last, after the record and the preferences; a write that
// throws ends the method before that.
void SettingsController::setLaunchAtStartup(bool value) {
  setState(state().copyWith({.launchAtStartup = value}));
  _preferences.setBool(key(sk::launchAtStartup), value);
  _startup.setLaunchAtStartup(value);
}

// A code that is not supported is handled like none, so "fr" selects the system language.
void SettingsController::setLanguageCode(const std::optional<QString>& code) {
  if (code && supportedLanguageCodes().contains(*code)) {
    setState(state().copyWith({.languageCode = *code}));
    _preferences.setString(key(sk::languageCode), *code);
  } else {
    // In copyWith a field left out means "keep the old value", so emptying an optional one needs
    // its own flag. Removing the key makes the next load find no language as well.
    setState(state().copyWith({.clearLanguageCode = true}));
    _preferences.remove(key(sk::languageCode));
  }
}

// The path is stored as given; customDownloadFolder trims it for display.
void SettingsController::setDownloadDirectory(const QString& path) {
  setState(state().copyWith({.defaultDownloadDirectory = path}));
  _preferences.setString(key(sk::downloadDirectory), path);
}

void SettingsController::clearDownloadDirectory() {
  setState(state().copyWith({.clearDownloadDirectory = true}));
  // The key is removed rather than set to an empty text, so that load sees no custom folder.
  _preferences.remove(key(sk::downloadDirectory));
}

void SettingsController::setTempRetentionDays(qint64 days) {
  // These bounds must match kMinTempRetentionDays and kMaxTempRetentionDays, which decide when the
  // screen lets the value go up or down.
  const qint64 v = std::clamp<qint64>(days, 1, 365);
  setState(state().copyWith({.tempRetentionDays = v}));
  _preferences.setInt(key(sk::tempRetentionDays), v);
}

void SettingsController::setAutoExtractArchives(bool value) {
  setState(state().copyWith({.autoExtractArchives = value}));
  _preferences.setBool(key(sk::autoExtractArchives), value);
}

void SettingsController::setAnalyticsEnabled(bool value) {
  setState(state().copyWith({.analyticsEnabled = value}));
  _preferences.setBool(key(sk::analyticsEnabled), value);
}

void SettingsController::setAutoRetryEnabled(bool value) {
  setState(state().copyWith({.autoRetryEnabled = value}));
  _preferences.setBool(key(sk::autoRetryEnabled), value);
}

void SettingsController::setAutoRetryMaxAttempts(qint64 attempts) {
  // The limits match the items of retryAttemptChoices.
  const qint64 v = std::clamp<qint64>(attempts, 1, 10);
  setState(state().copyWith({.autoRetryMaxAttempts = v}));
  _preferences.setInt(key(sk::autoRetryMaxAttempts), v);
}

void SettingsController::setClipboardMonitorEnabled(bool value) {
  setState(state().copyWith({.clipboardMonitorEnabled = value}));
  _preferences.setBool(key(sk::clipboardMonitorEnabled), value);
}

void SettingsController::setAfterDownloadsAction(AfterDownloadsAction action) {
  setState(state().copyWith({.afterDownloadsAction = action}));
  // Stored by name, and load reads it back with afterDownloadsActionFromName, so both functions
  // must agree on the names.
  _preferences.setString(key(sk::afterDownloadsAction), afterDownloadsActionName(action));
}

void SettingsController::setProxyEnabled(bool value) {
  setState(state().copyWith({.proxyEnabled = value}));
  _preferences.setBool(key(sk::proxyEnabled), value);
}

// The new address takes effect in the record at once, before the secure store has answered, and
// stays for this run even if storing it fails. It is not written to the plain preferences.
void SettingsController::setProxyUrl(const QString& url, SecureStore::WriteCallback done) {
  // The unreadable mark is cleared along with it, because the address is now known again.
  setState(state().copyWith({.proxyUrl = url, .proxyUrlUnreadable = false}));
  std::weak_ptr<bool> alive = _alive;
  _secure.write(key(sk::proxyUrl), url, [this, alive, done = std::move(done)](std::optional<QString> error) {
    // Only the logging needs the controller. done is called even after its destruction, so it must
    // not rely on it.
    if (error && !alive.expired()) logProblem(QStringLiteral("Cannot store the proxy address: ") + *error);
    if (done) done(error);
  });
}

// SettingsScreenActions relies on the order here: when the write throws, the record already holds
// the limit that it passes to the engine.
void SettingsController::setTorrentDownLimitBps(qint64 bps) {
  const qint64 v = std::max<qint64>(bps, 0);
  setState(state().copyWith({.torrentDownLimitBps = v}));
  _preferences.setInt(key(sk::torrentDownLimitBps), v);
}

void SettingsController::setTorrentUpLimitBps(qint64 bps) {
  const qint64 v = std::max<qint64>(bps, 0);
  setState(state().copyWith({.torrentUpLimitBps = v}));
  _preferences.setInt(key(sk::torrentUpLimitBps), v);
}

void SettingsController::setTorrentSearchSourceEnabled(const QString& sourceId, bool enabled) {
  // Works on a copy and stores the whole list. A newly enabled source goes to the end, and
  // enabling one that is already there changes nothing: "yts" plus "nyaa" gives "yts", "nyaa".
  QStringList next = state().torrentSearchEnabledSources();
  if (enabled && !next.contains(sourceId)) next << sourceId;
  if (!enabled) next.removeAll(sourceId);
  setState(state().copyWith({.torrentSearchEnabledSources = next}));
  _preferences.setStringList(key(sk::torrentSearchEnabledSources), next);
}

void SettingsController::setDebridEnabled(bool value) {
  setState(state().copyWith({.debridEnabled = value}));
  _preferences.setBool(key(sk::debridEnabled), value);
}

// The stored list names the inactive providers, so the logic is reversed: activating removes an
// id, and a provider that was never listed counts as active.
void SettingsController::setDebridProviderActive(const QString& providerId, bool active) {
  QStringList next = state().debridDisabledProviders();
  if (active) next.removeAll(providerId);
  if (!active && !next.contains(providerId)) next << providerId;
  setState(state().copyWith({.debridDisabledProviders = next}));
  _preferences.setStringList(key(sk::debridDisabledProviders), next);
}

void SettingsController::setTorrentViaDebrid(bool value) {
  setState(state().copyWith({.torrentViaDebrid = value}));
  _preferences.setBool(key(sk::torrentViaDebrid), value);
}

void SettingsController::setProxyCheckHost(const QString& host) {
  const QString trimmed = host.trimmed();
  // A blank host resets to the default instead of storing an empty one.
  const QString v = trimmed.isEmpty() ? QString::fromLatin1(kDefaultProxyCheckHost) : trimmed;
  setState(state().copyWith({.proxyCheckHost = v}));
  _preferences.setString(key(sk::proxyCheckHost), v);
}

namespace {

// Trims spaces and all trailing slashes, so addresses that differ only in those are stored alike:
// "host/api//" becomes "host/api". Input with nothing else in it, such as "/", gives the fallback.
QString baseUrlOrDefault(const QString& url, const char* fallback) {
  QString v = url.trimmed();
  while (v.endsWith(QLatin1Char('/'))) v.chop(1);
  return v.isEmpty() ? QString::fromLatin1(fallback) : v;
}

}  // namespace

// Blank input stores the default address itself rather than removing the key, so load later
// returns that stored text and not the default of the running build.
void SettingsController::setTorrentSearchApibayBaseUrl(const QString& url) {
  const QString v = baseUrlOrDefault(url, kDefaultApibayBaseUrl);
  setState(state().copyWith({.torrentSearchApibayBaseUrl = v}));
  _preferences.setString(key(sk::torrentSearchApibayBaseUrl), v);
}

void SettingsController::setTorrentSearchNyaaBaseUrl(const QString& url) {
  const QString v = baseUrlOrDefault(url, kDefaultNyaaBaseUrl);
  setState(state().copyWith({.torrentSearchNyaaBaseUrl = v}));
  _preferences.setString(key(sk::torrentSearchNyaaBaseUrl), v);
}

// Blank entries are dropped and the others keep their order. If none is left, the default mirrors
// are stored, so the list is not emptied by blank input.
void SettingsController::setTorrentSearchYtsMirrorBaseUrls(const QStringList& urls) {
  QStringList v;
  for (const QString& url : urls) {
    const QString one = baseUrlOrDefault(url, "");
    if (!one.isEmpty()) v.push_back(one);
  }
  if (v.isEmpty()) v = defaultYtsMirrorBaseUrls();
  setState(state().copyWith({.torrentSearchYtsMirrorBaseUrls = v}));
  _preferences.setStringList(key(sk::torrentSearchYtsMirrorBaseUrls), v);
}

// Returns false for an address that isAllowedDebridBaseUrl refuses, and then changes neither the
// record nor the preferences. Blank input resets to the default.
bool SettingsController::setDebridRealDebridBaseUrl(const QString& url) {
  const QString v = baseUrlOrDefault(url, kDefaultRealDebridBaseUrl);
  if (!isAllowedDebridBaseUrl(v)) return false;
  setState(state().copyWith({.debridRealDebridBaseUrl = v}));
  _preferences.setString(key(sk::debridRealDebridBaseUrl), v);
  return true;
}

bool SettingsController::setDebridAllDebridBaseUrl(const QString& url) {
  const QString v = baseUrlOrDefault(url, kDefaultAllDebridBaseUrl);
  // The check sees the trimmed address, the same text that is stored and that load checks again,
  // so an address accepted here also passes on the next start.
  if (!isAllowedDebridBaseUrl(v)) return false;
  setState(state().copyWith({.debridAllDebridBaseUrl = v}));
  _preferences.setString(key(sk::debridAllDebridBaseUrl), v);
  return true;
}

bool SettingsController::setDebridPremiumizeBaseUrl(const QString& url) {
  const QString v = baseUrlOrDefault(url, kDefaultPremiumizeBaseUrl);
  if (!isAllowedDebridBaseUrl(v)) return false;
  setState(state().copyWith({.debridPremiumizeBaseUrl = v}));
  _preferences.setString(key(sk::debridPremiumizeBaseUrl), v);
  return true;
}

// As with the other debrid addresses, the default goes through the check too, so a reset works
// only while that default is itself an allowed address.
bool SettingsController::setDebridTorBoxBaseUrl(const QString& url) {
  const QString v = baseUrlOrDefault(url, kDefaultTorBoxBaseUrl);
  if (!isAllowedDebridBaseUrl(v)) return false;
  setState(state().copyWith({.debridTorBoxBaseUrl = v}));
  _preferences.setString(key(sk::debridTorBoxBaseUrl), v);
  return true;
}

}  // namespace kestrin
