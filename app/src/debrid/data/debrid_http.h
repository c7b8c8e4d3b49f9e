#pragma once

#include "core/header_map.h"
#include "core/http_client.h"
#include "core/json.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

namespace kestrin {

// Form fields or query parameters in the order they are sent.
using DebridParams = std::vector<std::pair<QString, QString>>;

// One hung reply must not freeze a poll loop; running out counts as a network failure.
inline constexpr std::chrono::milliseconds kDebridRequestTimeout{60000};
inline constexpr int kDebridMaxRedirects = 10;

// The JSON-over-HTTP layer every debrid call goes through. Owns its HTTP client and closes it
// when destroyed. Only https addresses are asked (plain http only on loopback, for local test
// servers); redirects are followed here, and credentials never go along to another origin.
// All failures are DebridException with fixed texts, so no token, address or body leaks into a
// message.
class DebridHttp : public QObject {
 public:
  explicit DebridHttp(std::unique_ptr<HttpClient> client, QObject* parent = nullptr);
  ~DebridHttp() override;

  // GET; the reply must be a JSON object.
  QFuture<Json> getJson(const QString& address, const HeaderMap& headers = {});
  // POST of form-encoded fields; the reply must be a JSON object.
  QFuture<Json> postForm(const QString& address, const DebridParams& fields, const HeaderMap& headers = {});
  // GET without extra headers; any JSON value.
  QFuture<Json> getJsonDynamic(const QString& address);

  void setRequestTimeout(std::chrono::milliseconds timeout) { _timeout = timeout; }

  // base + path + "?" + the parameters, percent-encoded.
  static QString withQuery(const QString& address, const DebridParams& params);
  // A remote id as one path segment: "/" and every other reserved character encoded.
  static QString pathSegment(const QString& id);
  static QByteArray formEncode(const DebridParams& fields);

 private:
  QFuture<HttpResponse> send(HttpRequest request);

  std::unique_ptr<HttpClient> _client;
  std::chrono::milliseconds _timeout = kDebridRequestTimeout;
};

// "Authorization: Bearer <token>", for every service that takes the token in a header.
HeaderMap debridBearerAuth(const QString& token);

}  // namespace kestrin
