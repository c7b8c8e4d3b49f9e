#pragma once

#include "core/http_client.h"
#include "download/application/proxy_config.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrin {

// An HTTP client that sends every request the way the proxy settings say at that moment: the
// debrid clients are built once for the run, while the user may switch the proxy at any time.
// A changed setting builds a new client for later requests; requests already sent finish on the
// client they started on.
class SettingsProxiedHttpClient final : public HttpClient {
 public:
  using ProxySource = std::function<std::optional<ProxyConfig>()>;
  using ClientFactory = std::function<std::unique_ptr<HttpClient>(const std::optional<ProxyConfig>&)>;

  // factory: buildProxiedClient when empty.
  explicit SettingsProxiedHttpClient(ProxySource proxy, ClientFactory factory = {});
  ~SettingsProxiedHttpClient() override;

  HttpRequestHandle send(HttpRequest request, Callback done) override;
  void close() override;

 private:
  ProxySource _proxy;
  ClientFactory _factory;
  std::optional<std::optional<ProxyConfig>> _currentConfig;
  std::unique_ptr<HttpClient> _current;
  std::vector<std::unique_ptr<HttpClient>> _retired;
};

}  // namespace kestrin
