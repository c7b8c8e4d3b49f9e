/*
 * Passes each request to an inner client, which is replaced when the proxy configuration read at
 * send time differs from the one it was built with.
 */
#include "debrid/data/settings_proxied_http_client.h"

#include "download/application/proxied_client.h"

namespace kestrin {

SettingsProxiedHttpClient::SettingsProxiedHttpClient(ProxySource proxy, ClientFactory factory)
    : _proxy(std::move(proxy)), _factory(std::move(factory)) {
  if (!_factory)
    _factory = [](const std::optional<ProxyConfig>& config) { return buildProxiedClient(config); };
}

SettingsProxiedHttpClient::~SettingsProxiedHttpClient() { close(); }

HttpRequestHandle SettingsProxiedHttpClient::send(HttpRequest request, Callback done) {
  const std::optional<ProxyConfig> config = _proxy ? _proxy() : std::nullopt;
  if (!_current || !_currentConfig || *_currentConfig != config) {
    // Moved aside rather than destroyed, since requests may still be running on it; retired
    // clients stay until close().
    if (_current) _retired.push_back(std::move(_current));
    _current = _factory(config);
    _currentConfig = config;
  }
  return _current->send(std::move(request), std::move(done));
}

void SettingsProxiedHttpClient::close() {
  if (_current) _current->close();
  for (auto& client : _retired) client->close();
  _retired.clear();
}

}  // namespace kestrin
