/*
 * Keeps a copy of cookies and turns those that match an address into one header value.
 */
#include "browser/browser_cookie_jar.h"

#include <QNetworkCookie>
#include <QStringList>

namespace kestrin {

void BrowserCookieJar::add(const QNetworkCookie& cookie) {
  // Updating succeeds only when the same cookie is already held, so a repeated report replaces it
  // and a new one is inserted.
  if (!updateCookie(cookie)) insertCookie(cookie);
}

void BrowserCookieJar::drop(const QNetworkCookie& cookie) { deleteCookie(cookie); }

std::optional<QString> BrowserCookieJar::cookieHeaderFor(const QUrl& url) const {
  QStringList pairs;
  for (const QNetworkCookie& cookie : cookiesForUrl(url)) {
    pairs.push_back(QString::fromUtf8(cookie.name()) + QLatin1Char('=') + QString::fromUtf8(cookie.value()));
  }
  if (pairs.isEmpty()) return std::nullopt;
  return pairs.join(QStringLiteral("; "));
}

}  // namespace kestrin
