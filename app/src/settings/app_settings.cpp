/*
 * Holds the logic behind the preference record: its defaults, the copy that carries a change, the
 * stored names of the after-downloads action, the values fixed at build time and the check on a
 * debrid address. A record is not edited in place; copyWith starts from its fields, lays a set of
 * changes over them and returns a new record. It takes values as they come, so range and address
 * checks belong to the caller.
 */
#include "settings/app_settings.h"

#include <QHostAddress>
#include <QUrl>

namespace kestrin {

bool isAllowedDebridBaseUrl(const QString& url) {
  // Strict parsing makes a malformed address invalid, where the tolerant default would try to
  // repair it.
  const QUrl u(url, QUrl::StrictMode);
  if (!u.isValid() || u.host().isEmpty() || !u.userInfo().isEmpty() || u.hasQuery() || u.hasFragment())
    return false;
  const QString scheme = u.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  if (scheme != QLatin1String("http")) return false;
  const QString host = u.host().toLower();
  if (host == QLatin1String("localhost")) return true;
  // Parses a literal IP address without a name lookup, so any host name other than localhost gives
  // a null address and is refused.
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

QStringList defaultYtsMirrorBaseUrls() {
  return {QStringLiteral("https://yts.mx"), QStringLiteral("https://yts.lt"),
          QStringLiteral("https://yts.am"), QStringLiteral("https://yts.ag")};
}

QString afterDownloadsActionName(AfterDownloadsAction action) {
  // The enum value is the index into the name table, so both must keep the same order: sleep is 2
  // and takes the third name.
  const auto n = kAfterDownloadsActionNames[static_cast<std::size_t>(action)];
  return QString::fromLatin1(n.data(), static_cast<qsizetype>(n.size()));
}

AfterDownloadsAction afterDownloadsActionFromName(const std::optional<QString>& name) {
  if (!name) return AfterDownloadsAction::none;
  for (std::size_t i = 0; i < kAfterDownloadsActionNames.size(); ++i) {
    const auto n = kAfterDownloadsActionNames[i];
    // The match is case-sensitive: "sleep" is found at index 2, but "Sleep" ends as none.
    if (*name == QLatin1String(n.data(), static_cast<qsizetype>(n.size())))
      return static_cast<AfterDownloadsAction>(i);
  }
  return AfterDownloadsAction::none;
}

// Set by the build from its cache; empty in a build nobody configured.
#ifndef KESTRIN_SERVICE_BASE_URL
#define KESTRIN_SERVICE_BASE_URL ""
#endif
#ifndef KESTRIN_ANALYTICS_CAPTURE_HOST
#define KESTRIN_ANALYTICS_CAPTURE_HOST ""
#endif
#ifndef KESTRIN_ANALYTICS_PROJECT_KEY
#define KESTRIN_ANALYTICS_PROJECT_KEY ""
#endif

// QStringLiteral needs a literal, so the build must define each of these three macros as a quoted
// string.
QString buildServiceBaseUrl() { return QStringLiteral(KESTRIN_SERVICE_BASE_URL).trimmed(); }
QString buildAnalyticsCaptureHost() { return QStringLiteral(KESTRIN_ANALYTICS_CAPTURE_HOST).trimmed(); }
QString buildAnalyticsProjectKey() { return QStringLiteral(KESTRIN_ANALYTICS_PROJECT_KEY).trimmed(); }

const AppSettings& AppSettings::defaults() {
  static const AppSettings instance;
  return instance;
}

AppSettings AppSettings::copyWith(const Changes& c) const {
  Fields f = _f;
  // Tests whether a change is present, not its value, so a given false or 0 still overwrites the
  // field.
  auto apply = [](auto& field, const auto& change) {
    if (change) field = *change;
  };
  apply(f.maxConcurrentDownloads, c.maxConcurrentDownloads);
  apply(f.wifiOnly, c.wifiOnly);
  apply(f.maxConnectionsPerDownload, c.maxConnectionsPerDownload);
  apply(f.speedLimitBytesPerSecond, c.speedLimitBytesPerSecond);
  apply(f.darkMode, c.darkMode);
  apply(f.compactDownloadsUi, c.compactDownloadsUi);
  apply(f.autoUpdateEnabled, c.autoUpdateEnabled);
  apply(f.launchAtStartup, c.launchAtStartup);
  if (c.languageCode) f.languageCode = c.languageCode;
  // An unset change already means "keep", so removing a value needs its own flag. Resetting after
  // the assignment is what lets the flag win.
  if (c.clearLanguageCode) f.languageCode.reset();
  if (c.defaultDownloadDirectory) f.defaultDownloadDirectory = c.defaultDownloadDirectory;
  if (c.clearDownloadDirectory) f.defaultDownloadDirectory.reset();
  apply(f.tempRetentionDays, c.tempRetentionDays);
  apply(f.autoExtractArchives, c.autoExtractArchives);
  apply(f.analyticsEnabled, c.analyticsEnabled);
  apply(f.autoRetryEnabled, c.autoRetryEnabled);
  apply(f.autoRetryMaxAttempts, c.autoRetryMaxAttempts);
  apply(f.clipboardMonitorEnabled, c.clipboardMonitorEnabled);
  apply(f.afterDownloadsAction, c.afterDownloadsAction);
  apply(f.proxyEnabled, c.proxyEnabled);
  apply(f.proxyUrl, c.proxyUrl);
  apply(f.proxyUrlUnreadable, c.proxyUrlUnreadable);
  apply(f.torrentDownLimitBps, c.torrentDownLimitBps);
  apply(f.torrentUpLimitBps, c.torrentUpLimitBps);
  apply(f.torrentSeedRatioLimit, c.torrentSeedRatioLimit);
  apply(f.torrentMaxActive, c.torrentMaxActive);
  apply(f.torrentSearchEnabledSources, c.torrentSearchEnabledSources);
  apply(f.debridEnabled, c.debridEnabled);
  apply(f.debridDisabledProviders, c.debridDisabledProviders);
  apply(f.torrentViaDebrid, c.torrentViaDebrid);
  apply(f.proxyCheckHost, c.proxyCheckHost);
  apply(f.torrentSearchApibayBaseUrl, c.torrentSearchApibayBaseUrl);
  apply(f.torrentSearchNyaaBaseUrl, c.torrentSearchNyaaBaseUrl);
  apply(f.torrentSearchYtsMirrorBaseUrls, c.torrentSearchYtsMirrorBaseUrls);
  apply(f.debridRealDebridBaseUrl, c.debridRealDebridBaseUrl);
  apply(f.debridAllDebridBaseUrl, c.debridAllDebridBaseUrl);
  apply(f.debridPremiumizeBaseUrl, c.debridPremiumizeBaseUrl);
  apply(f.debridTorBoxBaseUrl, c.debridTorBoxBaseUrl);
  apply(f.serviceBaseUrl, c.serviceBaseUrl);
  apply(f.analyticsCaptureHost, c.analyticsCaptureHost);
  apply(f.analyticsProjectKey, c.analyticsProjectKey);
  return AppSettings(std::move(f));
}

}  // namespace kestrin
