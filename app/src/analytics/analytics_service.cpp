/*
 * Posts usage events as JSON to at most two sinks, the maker's web service and a capture host. A
 * call first passes a gate that wants the enabled flag and a usable sink, then fetches the
 * installation id from the preferences, and then one body per sink is built and handed to a shared
 * sender. The settings are copied in at construction, so a change needs a new object. The returned
 * futures carry no result: a skipped event looks the same as a sent one.
 */
#include "analytics/analytics_service.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QMetaObject>
#include <QPromise>
#include <QRandomGenerator>
#include <QUrl>

namespace kestrin {

namespace {

QFuture<void> doneNow() { return QtFuture::makeReadyFuture(); }

// Lets callers append a path that begins with a slash. Just one is cut, so "host/" becomes "host"
// but "host//" becomes "host/".
QString withoutOneTrailingSlash(QString url) {
  if (url.endsWith(QLatin1Char('/'))) url.chop(1);
  return url;
}

std::array<std::uint8_t, 16> secureRandomBytes() {
  std::array<std::uint8_t, 16> bytes{};
  // The upper bound is exclusive, so each draw is 0 to 255 and the cast loses nothing.
  for (auto& b : bytes) b = static_cast<std::uint8_t>(QRandomGenerator::system()->bounded(256));
  return bytes;
}

// Completes once all of the futures have finished.
QFuture<void> whenBoth(QFuture<void> a, QFuture<void> b) {
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  // A plain int is enough because both continuations run on the application object's thread, one
  // after the other.
  auto left = std::make_shared<int>(2);
  const auto one = [promise, left] {
    if (--*left == 0) promise->finish();
  };
  a.then(QCoreApplication::instance(), one);
  b.then(QCoreApplication::instance(), one);
  return promise->future();
}

}  // namespace

AnalyticsService::Config AnalyticsService::configFor(const AppSettings& settings) {
  Config c;
  c.enabled = settings.analyticsEnabled();
  const std::optional<QString>& language = settings.languageCode();
  // A missing code and an empty one both become "en".
  c.language = language && !language->isEmpty() ? *language : QStringLiteral("en");
  c.baseUrl = settings.serviceBaseUrl();
  c.projectKey = settings.analyticsProjectKey();
  c.captureHost = settings.analyticsCaptureHost();
  return c;
}

AnalyticsService::AnalyticsService(Config config, PreferencesStore& preferences, ClientFactory client,
                                   RandomBytes random)
    : _config(std::move(config)),
      _preferences(preferences),
      _client(std::move(client)),
      _random(random ? std::move(random) : RandomBytes(secureRandomBytes)) {}

// Trimming comes first so that a slash followed by blanks is still found at the end. A blank host
// becomes the build's default.
QString AnalyticsService::normalizedPostHogHost(const QString& host) {
  QString h = host.trimmed();
  if (h.isEmpty()) h = buildAnalyticsCaptureHost();
  return withoutOneTrailingSlash(h);
}

bool AnalyticsService::isAllowedEndpoint(const QString& url) {
  // Strict parsing rejects a malformed address instead of repairing it into one that might pass.
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || parsed.host().isEmpty()) return false;
  const QString scheme = parsed.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  if (scheme != QLatin1String("http")) return false;
  return parsed.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
         QHostAddress(parsed.host()).isLoopback();
}

QString AnalyticsService::installId() {
  try {
    const std::optional<QString> stored = _preferences.getString(QString::fromLatin1(kAnalyticsInstallIdKey));
    if (stored && !stored->isEmpty()) return *stored;
  } catch (const PreferencesTypeError&) {
    // A value of another kind is replaced by a fresh id.
  }
  QString id;
  id.reserve(32);
  // Two digits per byte, padded with zero: 10 becomes "0a", and 16 bytes make 32 digits.
  for (const std::uint8_t b : _random()) id += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0'));
  try {
    _preferences.setString(QString::fromLatin1(kAnalyticsInstallIdKey), id);
  } catch (const std::exception&) {
    // The event still goes out; the next one tries to keep an id again.
  }
  return id;
}

// Must test the same address that trackFirstParty builds. An empty base URL leaves a bare path
// with no host, which is refused.
bool AnalyticsService::hasFirstPartySink() const {
  return isAllowedEndpoint(withoutOneTrailingSlash(_config.baseUrl.trimmed()) +
                           QStringLiteral("/api/analytics/events"));
}

// A blank capture host falls back to the default, so it is the blank project key that switches
// this sink off.
bool AnalyticsService::hasCaptureSink() const {
  return !_config.projectKey.trimmed().isEmpty() &&
         isAllowedEndpoint(normalizedPostHogHost(_config.captureHost) + QStringLiteral("/i/v0/e/"));
}

QFuture<void> AnalyticsService::track(const QString& event, const Json& metadata) {
  // Without a sink (a build that names no service) nothing is sent and no id is made.
  if (!_config.enabled || (!hasFirstPartySink() && !hasCaptureSink())) return doneNow();
  // Read once for both sinks, so they report the same id even when it could not be saved.
  const QString id = installId();
  QFuture<void> firstParty = trackFirstParty(event, id, metadata);
  // The metadata goes to the first-party sink alone; the capture sink gets an empty object.
  QFuture<void> capture = trackPostHog(event, id, Json::object());
  return whenBoth(firstParty, capture);
}

QFuture<void> AnalyticsService::trackPostHogOnly(const Json& properties) {
  if (!_config.enabled || !hasCaptureSink()) return doneNow();
  const QString id = installId();
  return trackPostHog(QStringLiteral("app_opened"), id, properties);
}

QFuture<void> AnalyticsService::trackPostHog(const QString& event, const QString& id,
                                             const Json& properties) {
  const QString key = _config.projectKey.trimmed();
  if (key.isEmpty()) return doneNow();
  // Works on a copy, and the fixed keys are set afterwards, so they win over a caller's property
  // of the same name.
  Json props = properties.is_object() ? properties : Json::object();
  props["$process_person_profile"] = false;
  props["app"] = "kestrin";
  props["source"] = "plyth_app";
  props["language"] = toUtf8(_config.language);
  Json body = Json::object();
  body["api_key"] = toUtf8(key);
  body["event"] = toUtf8(event);
  body["distinct_id"] = toUtf8(id);
  body["properties"] = std::move(props);
  return post(normalizedPostHogHost(_config.captureHost) + QStringLiteral("/i/v0/e/"), body);
}

QFuture<void> AnalyticsService::trackFirstParty(const QString& event, const QString& id,
                                                const Json& metadata) {
  Json body = Json::object();
  body["event"] = toUtf8(event);
  body["sessionId"] = toUtf8(id);
  body["language"] = toUtf8(_config.language);
  body["metadata"] = metadata.is_object() ? metadata : Json::object();
  return post(withoutOneTrailingSlash(_config.baseUrl.trimmed()) + QStringLiteral("/api/analytics/events"),
              body);
}

QFuture<void> AnalyticsService::post(const QString& url, const Json& body) {
  // The gate in track passes when either sink is usable, so the unusable one ends here with a
  // finished future and whenBoth can still complete.
  if (!isAllowedEndpoint(url)) return doneNow();
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
  // Invalid UTF-8 is replaced; the default handler would throw out of the call.
  request.body = QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace));
  request.timeout = _config.callLimit;
  request.maxBodyBytes = 64 * 1024;
  // The callback captures its own reference, as this local one ends when the function returns.
  std::shared_ptr<HttpClient> client = _client();
  client->send(std::move(request), [promise, client](HttpResult) mutable {
    // The response is not used; the client goes once its callback has returned.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [c = std::move(client)] {}, Qt::QueuedConnection);
    promise->finish();
  });
  return promise->future();
}

}  // namespace kestrin
