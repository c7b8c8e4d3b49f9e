#pragma once

#include "core/http_client.h"
#include "download/application/proxy_config.h"

#include <memory>
#include <optional>

namespace kestrin {

// Without a configuration a direct client. With one, a client whose every request goes through
// that proxy: socks5 and socks5h alike resolve target names at the proxy, and HTTP proxies get
// Basic credentials when a user name is given. A proxy that cannot be used fails the request
// with kind proxy; it never falls back to a direct connection. The caller owns the client.
std::unique_ptr<HttpClient> buildProxiedClient(const std::optional<ProxyConfig>& config);

}  // namespace kestrin
