/*
 * Decides from the settings whether requests go direct, through a proxy or nowhere, and builds the
 * matching client. A route holds a proxy, a refusal text or neither, and neither means direct.
 * buildRoutedClient therefore has to test blocked() first: a blocked route has no proxy either and
 * would otherwise get a direct client.
 */
#include "download/application/proxy_route.h"

#include "core/curl_http_client.h"
#include "download/application/proxied_client.h"
#include "settings/app_settings.h"

namespace kestrin {

ProxyRoute ProxyRoute::of(const AppSettings& settings) {
  ProxyRoute route;
  if (!settings.proxyEnabled()) return route;
  route._proxy = parseProxyUrl(settings.proxyUrl());
  if (route._proxy) return route;
  // proxyUrlUnreadable() only picks the wording; either text blocks the route.
  route._refusal = settings.proxyUrlUnreadable()
                       ? QStringLiteral(
                             "The proxy is switched on but its address could not be read from the "
                             "keyring; nothing is sent until the keyring is available or the proxy "
                             "is switched off")
                       : QStringLiteral(
                             "The proxy is switched on but its address is not a usable proxy address; "
                             "nothing is sent until the address is corrected or the proxy is "
                             "switched off");
  return route;
}

ProxyRoute ProxyRoute::through(std::optional<ProxyConfig> proxy) {
  ProxyRoute route;
  route._proxy = std::move(proxy);
  return route;
}

HttpError ProxyRoute::refusal() const {
  // On a route that is not blocked the kind is still proxy and the message empty.
  return HttpError{HttpErrorKind::proxy, _refusal.value_or(QString())};
}

std::unique_ptr<HttpClient> buildRoutedClient(const ProxyRoute& route) {
  if (route.blocked()) return std::make_unique<FailingHttpClient>(route.refusal());
  return buildProxiedClient(route.proxy());
}

}  // namespace kestrin
