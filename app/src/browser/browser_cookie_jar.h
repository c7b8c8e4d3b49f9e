#pragma once

#include <QNetworkCookieJar>
#include <QString>
#include <QUrl>

#include <optional>

namespace kestrin {

// What the web view's cookie store holds, mirrored as it reports additions and removals, so
// the cookies a request to an address would carry can be looked up at any moment.
class BrowserCookieJar : public QNetworkCookieJar {
 public:
  using QNetworkCookieJar::QNetworkCookieJar;

  void add(const QNetworkCookie& cookie);
  void drop(const QNetworkCookie& cookie);

  // "name=value; name=value" of the cookies the address gets; none when it gets none.
  std::optional<QString> cookieHeaderFor(const QUrl& url) const;
};

}  // namespace kestrin
