#include "download/application/proxy_config.h"

#include <QUrl>

namespace kestrin {

std::optional<ProxyConfig> parseProxyUrl(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  const QUrl url(trimmed, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
      scheme != QLatin1String("socks5") && scheme != QLatin1String("socks5h")) {
    return std::nullopt;
  }
  const QString host = url.host();
  if (host.isEmpty()) return std::nullopt;

  ProxyConfig config;
  config.scheme = scheme;
  config.host = host;
  if (url.port() >= 0) config.port = url.port();
  // Split the user information as written, so an encoded ":" stays inside its piece, then decode
  // each piece: a password with "@" or ":" has to be percent-encoded in the address, and the
  // engine and yt-dlp decode the same text the same way.
  const QString userInfo = url.userInfo(QUrl::FullyEncoded);
  if (!userInfo.isEmpty()) {
    const int colon = userInfo.indexOf(QLatin1Char(':'));
    const QString user = colon < 0 ? userInfo : userInfo.left(colon);
    if (!user.isEmpty()) config.username = QUrl::fromPercentEncoding(user.toUtf8());
    if (colon >= 0) config.password = QUrl::fromPercentEncoding(userInfo.mid(colon + 1).toUtf8());
  }
  config.rawUrl = trimmed;
  return config;
}

QString httpFindProxyDirective(const ProxyConfig& config) {
  const QString host = config.host.contains(QLatin1Char(':'))
                           ? QLatin1Char('[') + config.host + QLatin1Char(']')
                           : config.host;
  return QStringLiteral("PROXY %1:%2").arg(host).arg(config.port.value_or(80));
}

}  // namespace kestrin
