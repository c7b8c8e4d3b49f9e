#pragma once

#include "core/http_client.h"
#include "download/application/proxy_config.h"

#include <QString>

#include <memory>
#include <optional>

namespace kestrin {

class AppSettings;

// How a request made for the user may leave the machine under the proxy settings of the moment:
// direct while the proxy is off, through it while it is on and usable, and not at all while it
// is on but cannot be used (an address that does not parse, or one the keyring could not give).
// Every network path of the app asks this one place, so that none of them goes around the proxy.
class ProxyRoute {
 public:
  static ProxyRoute of(const AppSettings& settings);
  // Through the proxy when one is given, else direct.
  static ProxyRoute through(std::optional<ProxyConfig> proxy);

  // Set while the requests go through a proxy.
  const std::optional<ProxyConfig>& proxy() const { return _proxy; }
  // The proxy is switched on but unusable: nothing may be sent.
  bool blocked() const { return _refusal.has_value(); }
  // Why nothing was sent, for every path alike; kind proxy.
  HttpError refusal() const;

  friend bool operator==(const ProxyRoute&, const ProxyRoute&) = default;

 private:
  std::optional<ProxyConfig> _proxy;
  std::optional<QString> _refusal;
};

// A client for the route: direct, through its proxy, or one whose every request fails with the
// route's refusal without touching the network.
std::unique_ptr<HttpClient> buildRoutedClient(const ProxyRoute& route);

}  // namespace kestrin
