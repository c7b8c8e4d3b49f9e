/*
 * Turns an optional proxy configuration into a client: a plain curl client without one, a curl
 * client carrying the proxy settings when host and port are usable, else one that answers requests
 * with a proxy error.
 */
#include "download/application/proxied_client.h"

#include "core/curl_http_client.h"

#include <QDebug>

namespace kestrin {

std::unique_ptr<HttpClient> buildProxiedClient(const std::optional<ProxyConfig>& config) {
  if (!config) return std::make_unique<CurlHttpClient>();
  // effectivePort() supplies 1080 or 80 only when no port was given, so an explicit port 0 arrives
  // here unchanged and is refused.
  if (config->host.isEmpty() || config->effectivePort() < 1 || config->effectivePort() > 65535) {
    const QString why = QStringLiteral("proxy address has no usable host or port");
    qDebug().noquote() << "buildProxiedClient failed (" + why + "); every request through it fails";
    return std::make_unique<FailingHttpClient>(HttpError{HttpErrorKind::proxy, why});
  }
  HttpProxySettings proxy;
  proxy.type = config->isSocks() ? HttpProxySettings::Type::socks5 : HttpProxySettings::Type::http;
  proxy.host = config->host;
  proxy.port = config->effectivePort();
  proxy.username = config->username;
  proxy.password = config->password;
  // Basic credentials are sent with an empty password when only a user name is given.
  if (proxy.username && !proxy.password) proxy.password = QString();
  return std::make_unique<CurlHttpClient>(proxy);
}

}  // namespace kestrin
