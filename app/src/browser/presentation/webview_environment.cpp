#include "browser/presentation/webview_environment.h"

#include <QDir>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include <unistd.h>

namespace kestrin {

namespace {

QString chromiumProxyServer(const ProxyConfig& proxy) {
  const QString host =
      proxy.host.contains(QLatin1Char(':')) ? QLatin1Char('[') + proxy.host + QLatin1Char(']') : proxy.host;
  // Chromium names socks5h plain socks5 and resolves names through the proxy for it anyway.
  const QString scheme = proxy.scheme == QLatin1String("socks5h") ? QStringLiteral("socks5") : proxy.scheme;
  QString server = scheme + QStringLiteral("://") + host;
  if (proxy.port) server += QLatin1Char(':') + QString::number(*proxy.port);
  return server;
}

}  // namespace

void prepareWebEngineProcess(bool proxyEnabled, const std::optional<ProxyConfig>& proxy) {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  if (!proxyEnabled) return;
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (flags.contains("--proxy-server")) return;
  if (!flags.isEmpty()) flags += ' ';
  // An address no connection can reach stands in for a proxy setting that cannot be used.
  const QString server = proxy ? chromiumProxyServer(*proxy) : QStringLiteral("http://0.0.0.0:1");
  flags += "--proxy-server=" + server.toUtf8();
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

QWebEngineProfile* createKestrinWebViewEnvironment(const QString& storagePath, QObject* parent) {
  QDir().mkpath(storagePath);
  auto* profile = new QWebEngineProfile(QStringLiteral("kestrin"), parent);
  profile->setPersistentStoragePath(storagePath);
  profile->setCachePath(QDir(storagePath).filePath(QStringLiteral("cache")));
  profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
  profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
  // Media may play without a gesture, as on the page's own site.
  profile->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  // A link of a scheme the engine does not serve would otherwise be handed to the desktop,
  // which starts whatever program claims it; the browser opens nothing outside itself.
  profile->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
  return profile;
}

}  // namespace kestrin
