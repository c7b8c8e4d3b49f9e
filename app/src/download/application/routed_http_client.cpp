/*
 * On each send, reads the route from the proxy source and compares it with the one the current
 * client was built for, building a new client only when they differ. A replaced client may still
 * have requests running, so it moves to the retired list and stays alive until close.
 */
#include "download/application/routed_http_client.h"

#include "download/application/proxied_client.h"

namespace kestrin {

RoutedHttpClient::RoutedHttpClient(ProxySource proxy, ClientFactory factory)
    : _proxy(std::move(proxy)), _factory(std::move(factory)) {
  if (!_factory)
    _factory = [](const std::optional<ProxyConfig>& config) { return buildProxiedClient(config); };
}

RoutedHttpClient::~RoutedHttpClient() { close(); }

HttpRequestHandle RoutedHttpClient::send(HttpRequest request, Callback done) {
  const ProxyRoute route = _proxy ? _proxy() : ProxyRoute::through(std::nullopt);
  if (!_current || !_currentRoute || *_currentRoute != route) {
    if (_current) _retired.push_back(std::move(_current));
    // A blocked route skips the factory, which takes only a proxy config and has no way to be told
    // of a block.
    _current = route.blocked() ? buildRoutedClient(route) : _factory(route.proxy());
    _currentRoute = route;
  }
  return _current->send(std::move(request), std::move(done));
}

void RoutedHttpClient::close() {
  if (_current) _current->close();
  for (auto& client : _retired) client->close();
  _retired.clear();
}

}  // namespace kestrin
