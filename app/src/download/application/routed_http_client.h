#pragma once

#include "core/http_client.h"
#include "download/application/proxy_config.h"
#include "download/application/proxy_route.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrin {

// An HTTP client that sends every request the way the proxy settings say at that moment, for the
// clients built once for the run (debrid, thumbnails) while the user may switch the proxy at any
// time.
// A changed setting builds a new client for later requests; requests already sent finish on the
// client they started on. An enabled proxy that cannot be used fails every request unsent.
class RoutedHttpClient final : public HttpClient {
 public:
  using ProxySource = std::function<ProxyRoute()>;
  using ClientFactory = std::function<std::unique_ptr<HttpClient>(const std::optional<ProxyConfig>&)>;

  // factory (for the routes that may send): buildProxiedClient when empty.
  explicit RoutedHttpClient(ProxySource proxy, ClientFactory factory = {});
  ~RoutedHttpClient() override;

  HttpRequestHandle send(HttpRequest request, Callback done) override;
  void close() override;

 private:
  ProxySource _proxy;
  ClientFactory _factory;
  std::optional<ProxyRoute> _currentRoute;
  std::unique_ptr<HttpClient> _current;
  std::vector<std::unique_ptr<HttpClient>> _retired;
};

}  // namespace kestrin
