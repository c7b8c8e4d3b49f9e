#pragma once

#include <QString>

#include <optional>

namespace kestrin {

// The parsed proxy setting.
struct ProxyConfig {
  QString scheme;  // lower case: http, https, socks5 or socks5h
  QString host;    // never empty; an IPv6 literal without brackets
  std::optional<int> port;
  std::optional<QString> username;
  std::optional<QString> password;
  // The setting as typed, trimmed, credentials included: what the engine and yt-dlp receive.
  QString rawUrl;

  bool isSocks() const { return scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h"); }
  // The port in use: the given one, else 1080 for SOCKS and 80 for HTTP proxies.
  int effectivePort() const { return port.value_or(isSocks() ? 1080 : 80); }

  friend bool operator==(const ProxyConfig&, const ProxyConfig&) = default;
};

// nullopt for blank text, an unparsable address, another scheme or an empty host. Never throws.
std::optional<ProxyConfig> parseProxyUrl(const QString& text);

// "PROXY host:port", the port 80 when none is given.
QString httpFindProxyDirective(const ProxyConfig& config);

}  // namespace kestrin
