/*
 * Sends JSON requests for the debrid clients and turns the outcome into a Json value or a
 * DebridException. The public methods build a request with baseRequest and pass it to exchange,
 * which lets sendFollowing walk the redirects and then has mapStatus judge the final reply. Each
 * address, first or redirected, passes mayCarryCredentials before it is sent to. The HTTP client
 * is shared by the calls and closed by the destructor.
 */
#include "debrid/data/debrid_http.h"

#include "core/async.h"
#include "debrid/domain/debrid_error.h"
#include "settings/app_settings.h"

#include <QPromise>
#include <QUrl>

#include <memory>
#include <utility>

namespace kestrin {

namespace {

const char* const kNetworkError = "Network error";
const char* const kMalformed = "Malformed response from provider";

DebridException networkError() {
  return DebridException(DebridErrorKind::unknown, QString::fromLatin1(kNetworkError));
}

// Scheme, host and port: what decides whether credentials may go along.
QString originOf(const QUrl& url) {
  // The port stays in the text, so two ports on one host are two origins. Lower-casing keeps a
  // difference in case alone from looking like a change of origin.
  return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
      .toString(QUrl::FullyEncoded)
      .toLower();
}

bool mayCarryCredentials(const QUrl& url) {
  return url.isValid() && !url.host().isEmpty() && isAllowedDebridBaseUrl(originOf(url));
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Copies what may stay into a new map, comparing names without regard to case, so that
// "authorization" is caught as well.
void dropCredentials(HeaderMap& headers) {
  HeaderMap kept;
  for (const auto& [name, value] : headers) {
    if (name.compare(QLatin1String("Authorization"), Qt::CaseInsensitive) == 0) continue;
    if (name.compare(QLatin1String("Cookie"), Qt::CaseInsensitive) == 0) continue;
    kept.insert(name, value);
  }
  headers = kept;
}

Json decodeAny(const QByteArray& body) {
  auto parsed = parseJson(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
  if (!parsed) throw DebridException(DebridErrorKind::unknown, QString::fromLatin1(kMalformed));
  return std::move(*parsed);
}

Json decodeObject(const QByteArray& body) {
  Json j = decodeAny(body);
  if (!j.is_object()) throw DebridException(DebridErrorKind::unknown, QString::fromLatin1(kMalformed));
  return j;
}

// Transport failures arrive as a value inside HttpResult and not as an exception, so the caller
// has to test ok().
QFuture<HttpResult> sendOnce(HttpClient& client, HttpRequest request) {
  auto promise = std::make_shared<QPromise<HttpResult>>();
  promise->start();
  auto future = promise->future();
  client.send(std::move(request), [promise](HttpResult result) {
    promise->addResult(std::move(result));
    promise->finish();
  });
  return future;
}

// Follows redirects itself, so that each hop is checked before anything is sent to it.
Async<HttpResponse> sendFollowing(QObject* context, HttpClient* client, HttpRequest request) {
  QUrl current(request.url, QUrl::StrictMode);
  // The first address is checked like any redirect target, before the token leaves the process.
  if (!mayCarryCredentials(current)) throw networkError();
  // hop counts the redirects followed so far, and the loop ends by return or throw alone.
  for (int hop = 0;; ++hop) {
    // The request is passed as a copy because a further hop modifies and resends it.
    QFuture<HttpResult> pending = sendOnce(*client, request);
    HttpResult result = co_await awaitOn(context, pending);
    if (!result.ok()) {
      // The user can only act on a proxy failure when it is named as one.
      if (result.error && result.error->kind == HttpErrorKind::proxy && !result.error->message.isEmpty())
        throw DebridException(DebridErrorKind::unknown, result.error->message);
      throw networkError();
    }
    HttpResponse response = std::move(result.response);
    if (!isRedirect(response.statusCode)) co_return response;
    const auto location = response.header("Location");
    // A redirect status without a target cannot be followed, so it is handed on as the final reply
    // and its body is decoded like any other.
    if (!location || location->isEmpty()) co_return response;
    // With a limit of 10, hops 0 to 9 may each follow a redirect. The eleventh reply must be
    // final, or the call fails.
    if (hop >= kDebridMaxRedirects) throw networkError();
    // Location may be relative, so it is resolved against the address just asked, not the one the
    // call began with.
    const QUrl next = current.resolved(QUrl(QString::fromUtf8(*location), QUrl::StrictMode));
    // Never on to plain http elsewhere: the request may carry a token in its query.
    if (!mayCarryCredentials(next)) throw networkError();
    // The headers are removed from the request that the loop reuses, so they stay gone for later
    // hops, even if the chain comes back to the first origin.
    if (originOf(next) != originOf(current)) dropCredentials(request.headers);
    // A 303 turns into GET whatever the method was, 301 and 302 do so for a POST. 307 and 308
    // resend the method and body unchanged. Content-Type goes together with the body it described.
    if (response.statusCode == 303 || ((response.statusCode == 301 || response.statusCode == 302) &&
                                       request.method == QByteArrayLiteral("POST"))) {
      request.method = "GET";
      request.body.clear();
      request.headers.remove(QStringLiteral("Content-Type"));
    }
    current = next;
    request.url = next.toString(QUrl::FullyEncoded);
  }
}

// The status is judged before the body is decoded, so a 503 with an HTML page still reports a busy
// provider and not a malformed reply. Other codes, such as 404 or 500, are not errors here: their
// JSON goes to the caller, which can read the service's own error from it.
Json mapStatus(const HttpResponse& response, bool anyValue) {
  const int status = response.statusCode;
  if (status == 401 || status == 403)
    throw DebridException(DebridErrorKind::auth, QStringLiteral("Authentication failed"));
  if (status == 429 || status == 503)
    throw DebridException(DebridErrorKind::temporary, QStringLiteral("Provider busy, try again later"));
  return anyValue ? decodeAny(response.body) : decodeObject(response.body);
}

Async<Json> exchange(QObject* context, HttpClient* client, HttpRequest request, bool anyValue) {
  QFuture<HttpResponse> pending = sendFollowing(context, client, std::move(request));
  const HttpResponse response = co_await awaitOn(context, pending);
  Json decoded = mapStatus(response, anyValue);
  co_return decoded;
}

HttpRequest baseRequest(QByteArray method, const QString& address, const HeaderMap& headers,
                        std::chrono::milliseconds timeout) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = address;
  r.headers = headers;
  // Must stay false: a client that followed redirects itself would bypass the per-hop origin check
  // in sendFollowing.
  r.followRedirects = false;
  r.timeout = timeout;
  r.maxBodyBytes = 16 * 1024 * 1024;
  r.decodeContent = true;
  // Just a default: a caller's own Accept header wins, however it is capitalised.
  if (!r.headers.valueIgnoringCase(QStringLiteral("Accept")))
    r.headers.insert(QStringLiteral("Accept"), QStringLiteral("application/json"));
  return r;
}

}  // namespace

DebridHttp::DebridHttp(std::unique_ptr<HttpClient> client, QObject* parent)
    : QObject(parent), _client(std::move(client)) {}

DebridHttp::~DebridHttp() {
  // Closed in the destructor body, while the members and the QObject base are still intact.
  if (_client) _client->close();
}

QFuture<Json> DebridHttp::getJson(const QString& address, const HeaderMap& headers) {
  return exchange(this, _client.get(), baseRequest("GET", address, headers, _timeout), false);
}

QFuture<Json> DebridHttp::postForm(const QString& address, const DebridParams& fields,
                                   const HeaderMap& headers) {
  HttpRequest r = baseRequest("POST", address, headers, _timeout);
  r.headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/x-www-form-urlencoded"));
  r.body = formEncode(fields);
  return exchange(this, _client.get(), std::move(r), false);
}

QFuture<Json> DebridHttp::getJsonDynamic(const QString& address) {
  return exchange(this, _client.get(), baseRequest("GET", address, {}, _timeout), true);
}

// Encodes names as well as values, so separators inside them cannot split a field: "magnets[]"
// with the value "a b&c" becomes "magnets%5B%5D=a%20b%26c". A space becomes %20, not a plus sign.
QByteArray DebridHttp::formEncode(const DebridParams& fields) {
  QByteArray body;
  for (const auto& [name, value] : fields) {
    if (!body.isEmpty()) body += '&';
    body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
  }
  return body;
}

// Adds the "?" itself, so the address must not have a query yet. Without parameters the address
// comes back unchanged.
QString DebridHttp::withQuery(const QString& address, const DebridParams& params) {
  if (params.empty()) return address;
  return address + QLatin1Char('?') + QString::fromLatin1(formEncode(params));
}

QString DebridHttp::pathSegment(const QString& id) {
  return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

HeaderMap debridBearerAuth(const QString& token) {
  return HeaderMap{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}};
}

}  // namespace kestrin
