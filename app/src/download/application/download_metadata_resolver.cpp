/*
 * Finds out what a link delivers (name, type, size, range support) by sending small requests and
 * reading their headers. A run hands one Probe from step to step: HEAD, a one-byte GET when HEAD
 * is refused or its range claim needs checking, a plain GET when the headers say too little, then
 * the verdict. Google Drive links get a header probe first and may end at a confirmation page,
 * which a nested run follows. Pending callbacks share ownership of the run, and its first success
 * or failure is final. The helpers at the end judge link text without any request.
 */
#include "download/application/download_metadata_resolver.h"

#include "core/parsed_url.h"
#include "download/application/download_host_table.h"
#include "download/application/page_html_parser.h"
#include "download/application/proxied_client.h"
#include "download/domain/download_filename.h"

#include <QDebug>
#include <QPromise>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrlQuery>

#include <algorithm>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace kestrin {
namespace {

// A suggested name equal to this one counts as "the address gave no name" and is a reason for a
// further GET.
constexpr const char* kDefaultFileName = "download.bin";
constexpr int kHeaderValueLogLimit = 180;

void debugLine(const QString& text) { qDebug().noquote() << QStringLiteral("[MetadataResolver] ") + text; }

// A link may carry a user name and password; like the query, they never reach the console.
QString redactedUrl(const QUrl& url) {
  QUrl copy(url);
  copy.setUserInfo(QString());
  // The query is replaced rather than dropped, so the log still shows that the link had one.
  if (copy.hasQuery()) copy.setQuery(QStringLiteral("__redacted__"));
  return copy.toString(QUrl::FullyEncoded);
}

// The answer that stands at a step of the probe.
struct Probe {
  QUrl address;  // where the request was sent
  QByteArray method;
  int status = 0;
  std::vector<std::pair<QByteArray, QByteArray>> headers;
  QByteArray body;
  QString servedBy;  // the address that answered, after redirects

  // Gives the first value when a header is repeated. An absent header is nullopt and an empty one
  // is an empty string; some callers treat the mere presence of a header as an answer.
  std::optional<QString> header(const char* name) const {
    for (const auto& [k, v] : headers) {
      if (k.compare(name, Qt::CaseInsensitive) == 0) return QString::fromLatin1(v);
    }
    return std::nullopt;
  }
  // Every value of a header, joined by ", " as one text.
  std::optional<QString> joinedHeader(const char* name) const {
    // Needed for Set-Cookie, which servers send once per cookie; header() would return just the
    // first of them.
    QStringList values;
    for (const auto& [k, v] : headers) {
      if (k.compare(name, Qt::CaseInsensitive) == 0) values << QString::fromLatin1(v);
    }
    if (values.isEmpty()) return std::nullopt;
    return values.join(QStringLiteral(", "));
  }
};

// Logs a fixed choice of headers, so Set-Cookie values stay out of the console. A location is a
// link and is redacted like one; other values are cut after 180 characters.
QString headerSummary(const Probe& probe) {
  static const char* const kNames[] = {"content-disposition", "content-type",  "content-length",
                                       "content-range",       "accept-ranges", "location"};
  QStringList parts;
  for (const char* name : kNames) {
    const auto value = probe.header(name);
    if (!value || value->isEmpty()) continue;
    QString shown = *value;
    if (qstrcmp(name, "location") == 0) {
      QUrl location(shown, QUrl::StrictMode);
      if (!location.isValid()) location = QUrl(QStringLiteral("<invalid-url>"));
      shown = location.isValid() ? redactedUrl(location) : QStringLiteral("<invalid-url>");
    } else if (shown.size() > kHeaderValueLogLimit) {
      shown = shown.left(kHeaderValueLogLimit) + QStringLiteral("...<truncated>");
    }
    parts << QLatin1String(name) + QLatin1Char('=') + shown;
  }
  return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

void debugResponse(const char* label, const Probe& probe) {
  debugLine(QStringLiteral("%1 response status=%2 url=%3 headers=%4")
                .arg(QLatin1String(label))
                .arg(probe.status)
                .arg(redactedUrl(probe.address), headerSummary(probe)));
}

// A substring test, because the value can carry parameters, as in "text/html; charset=utf-8". A
// missing type does not count as HTML.
bool contentTypeLooksLikeHtml(const std::optional<QString>& contentType) {
  if (!contentType) return false;
  const QString lower = contentType->toLower();
  return lower.contains(QLatin1String("text/html")) || lower.contains(QLatin1String("application/xhtml"));
}

// Content-Range comes first because the answer to a one-byte request has a Content-Length of 1,
// while "bytes 0-0/5000" names the full 5000. The result 0 stands for unknown, and a total too
// large for 64 bits gives 0 as well.
qint64 resolveTotalBytes(const Probe& probe) {
  if (const auto range = probe.header("content-range")) {
    static const QRegularExpression re(QStringLiteral("/(\\d+)$"));
    const auto m = re.match(range->trimmed());
    if (m.hasMatch()) {
      bool ok = false;
      const qint64 v = m.captured(1).toLongLong(&ok);
      return ok ? v : 0;
    }
  }
  if (const auto length = probe.header("content-length")) {
    bool ok = false;
    const qint64 v = length->trimmed().toLongLong(&ok);
    if (ok) return v;
  }
  return 0;
}

// One sign is enough: an Accept-Ranges value naming bytes, a Content-Range header, or status 206.
// "Accept-Ranges: none" on a plain 200 answer therefore yields false.
bool supportsRanges(const Probe& probe) {
  const auto acceptRanges = probe.header("accept-ranges");
  return (acceptRanges && acceptRanges->toLower().contains(QLatin1String("bytes"))) ||
         probe.header("content-range").has_value() || probe.status == 206;
}

// Cuts the parameters: "video/mp4; codecs=x" becomes "video/mp4", and a missing type becomes an
// empty string.
QString contentTypeBase(const std::optional<QString>& contentType) {
  if (!contentType) return {};
  return contentType->section(QLatin1Char(';'), 0, 0).trimmed();
}

bool looksLikeHls(const QUrl& address, const std::optional<QString>& contentType) {
  // path() excludes the query, so "/live/index.m3u8?key=1" still ends in the extension. The
  // content types below catch playlists whose address shows none.
  if (address.path().toLower().endsWith(QLatin1String(".m3u8"))) return true;
  const QString lower = contentType.value_or(QString()).toLower();
  for (const char* t :
       {"application/vnd.apple.mpegurl", "application/x-mpegurl", "audio/mpegurl", "audio/x-mpegurl"}) {
    if (lower.contains(QLatin1String(t))) return true;
  }
  return false;
}

// Turns the suggested name into a title without extension. "live: part 1.m3u8" loses ".m3u8", then
// the colon becomes a space, then the two spaces shrink to one, giving "live part 1". The caller
// appends ".mp4", so an extension left here would be doubled.
QString hlsTitle(const QUrl& address, const QString& contentDisposition) {
  QString name = suggestFileName(address, contentDisposition, QStringLiteral("hls-video.m3u8"));
  const QString lower = name.toLower();
  if (lower.endsWith(QLatin1String(".m3u8")) || lower.endsWith(QLatin1String(".mp4")) ||
      lower.endsWith(QLatin1String(".ts"))) {
    name = name.left(name.lastIndexOf(QLatin1Char('.')));
  }
  name = name.trimmed();
  static const QRegularExpression forbidden(QStringLiteral("[\\\\/:*?\"<>|]+"));
  static const QRegularExpression spaces(QStringLiteral("\\s+"));
  // Forbidden characters go before the spaces are collapsed, because their replacements can create
  // new runs of spaces.
  name.replace(forbidden, QStringLiteral(" "));
  name.replace(spaces, QStringLiteral(" "));
  name = name.trimmed();
  // A name made of nothing but forbidden characters ends up empty here and gets the fixed title.
  return name.isEmpty() ? QStringLiteral("hls-video") : name;
}

// Makes an address found in page text usable: HTML entities are decoded first, then the "\/" that
// JSON strings use for a slash is undone, and a result without a scheme is resolved against the
// page. Text that still does not parse gives nullopt.
std::optional<QUrl> resolveHtmlUrl(const QString& raw, const QUrl& page) {
  QString text = decodeHtml(raw);
  text.replace(QLatin1String("\\/"), QLatin1String("/"));
  const QUrl parsed(text, QUrl::StrictMode);
  if (!parsed.isValid()) return std::nullopt;
  if (parsed.scheme().isEmpty()) return page.resolved(parsed);
  return parsed;
}

// Looks for the address behind a confirmation page in three places, in this order: a "downloadUrl"
// value in embedded JSON, a form with its input fields, and plain links. The first usable hit
// wins, and a place that yields nothing parseable passes on to the next.
std::optional<QUrl> googleDriveConfirmationUri(const QString& html, const QUrl& page) {
  const DownloadHostTable& hosts = DownloadHostTable::current();
  static const QRegularExpression downloadUrl(QStringLiteral("\"downloadUrl\"\\s*:\\s*\"([^\"]+)\""),
                                              QRegularExpression::CaseInsensitiveOption);
  if (const auto m = downloadUrl.match(html); m.hasMatch()) {
    if (auto url = resolveHtmlUrl(m.captured(1), page)) return url;
  }
  static const QRegularExpression form(QStringLiteral("<form[^>]*\\baction=\"([^\"]+)\""),
                                       QRegularExpression::CaseInsensitiveOption);
  if (const auto m = form.match(html); m.hasMatch()) {
    static const QRegularExpression input(
        QStringLiteral("<input[^>]*\\bname=\"([^\"]*)\"[^>]*\\bvalue=\"([^\"]*)\""),
        QRegularExpression::CaseInsensitiveOption);
    std::vector<std::pair<QString, QString>> pairs;
    auto it = input.globalMatch(html);
    while (it.hasNext()) {
      const auto im = it.next();
      const QString name = decodeHtml(im.captured(1));
      const QString value = decodeHtml(im.captured(2));
      // A repeated field name keeps its first position but takes the last value, so the query
      // built below holds each name once.
      auto same = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == name; });
      if (same != pairs.end()) {
        same->second = value;
      } else {
        pairs.emplace_back(name, value);
      }
    }
    auto has = [&](const char* key) {
      return std::any_of(pairs.begin(), pairs.end(),
                         [&](const auto& p) { return p.first == QLatin1String(key); });
    };
    // A form lacking either field, such as a search box, is not taken for the confirmation form,
    // and the search goes on with the links.
    if (has("confirm") && has("id")) {
      if (auto action = resolveHtmlUrl(m.captured(1), page)) {
        QUrlQuery query;
        for (const auto& [k, v] : pairs) {
          // QUrlQuery reads a percent sign followed by two hex digits as an escape. A literal
          // value "a%2Fb" is therefore stored as "a%252Fb", which the server decodes back to
          // "a%2Fb"; unescaped, it would arrive as "a/b".
          query.addQueryItem(QString(k).replace(QLatin1Char('%'), QLatin1String("%25")),
                             QString(v).replace(QLatin1Char('%'), QLatin1String("%25")));
        }
        action->setQuery(query);
        return action;
      }
    }
  }
  static const QRegularExpression href(QStringLiteral("href=\"([^\"]+)\""),
                                       QRegularExpression::CaseInsensitiveOption);
  auto it = href.globalMatch(html);
  const QString contentDownload = hosts.googleDriveContentHost + QStringLiteral("/download");
  while (it.hasNext()) {
    const QString value = it.next().captured(1);
    // A cheap test on the raw text first; only links that carry a confirm parameter or name the
    // content host are decoded and parsed.
    if (!value.contains(QLatin1String("confirm=")) && !value.contains(contentDownload)) continue;
    QString text = decodeHtml(value);
    text.replace(QLatin1String("\\/"), QLatin1String("/"));
    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid()) continue;
    const QUrl absolute = page.resolved(parsed);
    // A link that leads away from the Drive hosts is passed over, and the next one on the page
    // gets its turn.
    if (hosts.isGoogleDriveUrl(absolute)) return absolute;
  }
  return std::nullopt;
}

// Turns joined Set-Cookie values into one Cookie value: "A=1; Path=/, B=2; Secure" splits into two
// cookies, each loses its attributes, and the result is "A=1; B=2". Nothing left to send gives
// nullopt instead of an empty header.
std::optional<QString> cookiesFromSetCookie(const std::optional<QString>& header) {
  if (!header || header->trimmed().isEmpty()) return std::nullopt;
  // A comma separates cookies only when a name and "=" follow it. The comma in "Expires=Wed, 01
  // Jan" is no separator, since a space comes after "01" before any "=".
  static const QRegularExpression split(QStringLiteral(",\\s*(?=[^;,\\s]+=)"));
  QStringList kept;
  for (const QString& cookie : header->split(split)) {
    const QString pair = cookie.section(QLatin1Char(';'), 0, 0).trimmed();
    if (!pair.isEmpty()) kept << pair;
  }
  if (kept.isEmpty()) return std::nullopt;
  return kept.join(QStringLiteral("; "));
}

// Header names compare without regard to case: a header the probe sets replaces the caller's.
HeaderMap withHeader(const HeaderMap& base, const QString& name, const QString& value) {
  HeaderMap out;
  for (const auto& [k, v] : base) {
    if (k.compare(name, Qt::CaseInsensitive) != 0) out.insert(k, v);
  }
  out.insert(name, value);
  return out;
}

HeaderMap withoutHeaders(const HeaderMap& base, std::initializer_list<const char*> names) {
  HeaderMap out;
  for (const auto& [k, v] : base) {
    const bool drop = std::any_of(names.begin(), names.end(), [&](const char* n) {
      return k.compare(QLatin1String(n), Qt::CaseInsensitive) == 0;
    });
    if (!drop) out.insert(k, v);
  }
  return out;
}

// Compares scheme, host and port, not just the host. An explicit port 443 and an absent port count
// as different; for the callers here that means leaving out cookies or credentials, not sending
// more of them.
bool sameHost(const QUrl& a, const QUrl& b) {
  return a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(-1) == b.port(-1) &&
         a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0;
}

// Decodes by the charset named in the content type. When none is named or the decoder does not
// know it, the text is read as Latin-1, which has a character for each byte and so cannot fail.
QString decodeBody(const QByteArray& body, const std::optional<QString>& contentType) {
  static const QRegularExpression charsetRe(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
  const auto m = charsetRe.match(contentType.value_or(QString()));
  if (m.hasMatch()) {
    QStringDecoder decoder(m.captured(1).toLatin1().constData());
    if (decoder.isValid()) return decoder.decode(body);
  }
  return QString::fromLatin1(body);
}

// One call of resolve(): the steps of the probe, each waiting for its request.
class ResolveRun : public std::enable_shared_from_this<ResolveRun> {
 public:
  using Options = DownloadMetadataResolver::Options;

  ResolveRun(std::shared_ptr<HttpClient> client, std::chrono::milliseconds timeout, Options options)
      : _client(std::move(client)), _timeout(timeout), _options(std::move(options)) {}

  QFuture<DownloadMetadata> future() { return _promise.future(); }

  // Checks the link and starts the first request. The run must already be owned by a shared_ptr,
  // because shared_from_this is used below. A bad link fails before this returns, without any
  // request.
  void begin(const QString& text) {
    _promise.start();
    const QString trimmed = text.trimmed();
    // A recognised Drive link is swapped for its direct download form here, so that form is what
    // the steps request and what the metadata reports as url.
    const auto canonical = canonicalGoogleDriveResolveUrl(trimmed);
    const QUrl parsed = canonical ? *canonical : parsedUrl(trimmed, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.isRelative() || parsed.host().isEmpty() && parsed.scheme().isEmpty()) {
      return fail(DownloadMetadataException(DownloadMetadataErrorCode::invalidUrl));
    }
    const QString scheme = parsed.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
      return fail(DownloadMetadataException(DownloadMetadataErrorCode::unsupportedScheme));
    }
    if (parsed.host().isEmpty())
      return fail(DownloadMetadataException(DownloadMetadataErrorCode::invalidUrl));
    _link = parsed;
    QStringList keys;
    // Only the header names are logged, since the values can hold cookies or credentials.
    for (const auto& [k, v] : _options.requestHeaders) keys << k;
    keys.sort();
    debugLine(QStringLiteral("resolve start url=%1 requestHeaderKeys=[%2]")
                  .arg(redactedUrl(parsed), keys.join(QStringLiteral(", "))));

    auto self = shared_from_this();
    // Drive is asked with a one-byte GET before any HEAD. If that shows a file, the run ends here;
    // an HTML page or an error status sends the link through the ordinary steps.
    if (hosts().isGoogleDriveUrl(parsed)) {
      probeGoogleDriveHeaders(parsed, [self](std::optional<DownloadMetadata> m) {
        if (m) {
          if (self->_options.contentDisposition) m->contentDisposition = self->_options.contentDisposition;
          return self->succeed(*m);
        }
        self->head();
      });
      return;
    }
    head();
  }

 private:
  static const DownloadHostTable& hosts() { return DownloadHostTable::current(); }

  template <class E>
  void fail(const E& error) {
    failWith(std::make_exception_ptr(error));
  }
  // Ends the run once; later calls return at the guard. A nested run hands its outcome to
  // _onFinished and leaves its own promise alone. The callback is moved out before the call, so it
  // runs once and the outer run it holds is released afterwards.
  void failWith(std::exception_ptr error) {
    if (_done) return;
    _done = true;
    _error = error;
    if (_onFinished) return std::exchange(_onFinished, {})(*this);
    _promise.setException(std::move(error));
    _promise.finish();
  }
  // The result is stored before the callback runs, because the outer run reads it from there.
  void succeed(const DownloadMetadata& m) {
    if (_done) return;
    _done = true;
    _result = m;
    if (_onFinished) return std::exchange(_onFinished, {})(*this);
    _promise.addResult(m);
    _promise.finish();
  }

  // Sends one request within the time limit. Transport failures come back through onError;
  // without one, a time-out fails resolve with `timeout` and any other failure passes on.
  void send(HttpRequest request, std::function<void(Probe)> onProbe,
            std::function<void(const HttpError&)> onError = {}) {
    // The limit applies to each request, so a link that needs several steps can take several times
    // as long in total.
    request.timeout = _timeout;
    const QUrl address(request.url);
    const QByteArray method = request.method;
    auto self = shared_from_this();
    // Once resolve() has returned, this captured pointer is what keeps the run alive until the
    // answer comes.
    _client->send(std::move(request), [self, address, method, onProbe, onError](HttpResult result) {
      if (!result.ok()) {
        if (onError) return onError(*result.error);
        return self->failTransport(*result.error);
      }
      // The address stays the one the request was sent to, and later steps and the reported
      // finalUrl build on it. The address after redirects is kept apart in servedBy, which decides
      // where a page's cookies may go.
      Probe probe{address,
                  method,
                  result.response.statusCode,
                  std::move(result.response.headers),
                  std::move(result.response.body),
                  result.response.finalUrl};
      onProbe(std::move(probe));
    });
  }

  // A time-out gets its own code and text; other transport failures keep their kind and message in
  // a separate exception type.
  void failTransport(const HttpError& error) {
    if (error.kind == HttpErrorKind::timeout)
      return fail(DownloadMetadataException(DownloadMetadataErrorCode::timeout));
    fail(DownloadProbeTransportException(error.kind, error.message));
  }

  HttpRequest request(const QByteArray& method, const QUrl& url, HeaderMap headers) const {
    HttpRequest r;
    r.method = method;
    r.url = url.toString(QUrl::FullyEncoded);
    r.headers = std::move(headers);
    // Without this a GET would fetch the whole file just to read its headers. The confirmation
    // page switches it off, because its body is needed.
    r.stopAfterHeaders = true;
    return r;
  }

  // Asks for the first byte only. A server that supports ranges answers 206 with the full size in
  // Content-Range, which a HEAD answer may lack. If no onError is given, a transport failure ends
  // the run.
  void rangedGetProbe(const QUrl& url, const QString& reason, std::function<void(Probe)> next,
                      std::function<void(const HttpError&)> onError = {}) {
    debugLine(QStringLiteral("range probe because ") + reason);
    HeaderMap headers =
        withHeader(_options.requestHeaders, QStringLiteral("Range"), QStringLiteral("bytes=0-0"));
    // With a compressed answer, the sizes in the headers could describe the packed bytes instead
    // of the file.
    headers = withHeader(headers, QStringLiteral("Accept-Encoding"), QStringLiteral("identity"));
    send(
        request("GET", url, headers),
        [next](Probe probe) {
          debugResponse("GET range", probe);
          next(std::move(probe));
        },
        std::move(onError));
  }

  // Calls next with metadata when the answer is a file, and with nullopt on an error status or an
  // HTML type, leaving the choice of the next step to the caller. A transport failure does not
  // reach next; it ends the run.
  void probeGoogleDriveHeaders(const QUrl& address,
                               std::function<void(std::optional<DownloadMetadata>)> next) {
    HeaderMap headers =
        withHeader(_options.requestHeaders, QStringLiteral("Range"), QStringLiteral("bytes=0-0"));
    auto self = shared_from_this();
    send(request("GET", address, headers), [self, next](Probe probe) {
      // A type given by the caller outranks the server's, here and in the later steps.
      const std::optional<QString> type =
          self->_options.mimeType ? self->_options.mimeType : probe.header("content-type");
      if (probe.status >= 400 || contentTypeLooksLikeHtml(type)) return next(std::nullopt);
      next(self->metadataFromHeaders(probe, type));
    });
  }

  DownloadMetadata metadataFromHeaders(const Probe& probe, const std::optional<QString>& type) const {
    const std::optional<QString> disposition = probe.header("content-disposition");
    DownloadMetadata m;
    m.url = _link.toString(QUrl::FullyEncoded);
    m.finalUrl = probe.address.toString(QUrl::FullyEncoded);
    m.fileName = suggestFileName(probe.address, disposition.value_or(QString()));
    m.mimeType = suggestMimeType(m.fileName, contentTypeBase(type));
    m.totalBytes = resolveTotalBytes(probe);
    m.supportsResume = supportsRanges(probe);
    m.requestHeaders = _options.requestHeaders;
    m.contentDisposition = disposition;
    m.kind = DownloadKind::file;
    return m;
  }

  // Sends the HEAD request and makes up for servers that do not accept it. Statuses 403, 405 and
  // 501 lead to a ranged GET, as does a transport failure; other statuses, 404 among them, go
  // straight to afterHead.
  void head() {
    auto self = shared_from_this();
    send(
        request("HEAD", _link, _options.requestHeaders),
        [self](Probe probe) {
          debugResponse("HEAD", probe);
          const int s = probe.status;
          if (s == 403 || s == 405 || s == 501) {
            self->rangedGetProbe(self->_link, QStringLiteral("HEAD status=%1").arg(s),
                                 [self](Probe p) { self->afterHead(std::move(p)); });
            return;
          }
          self->afterHead(std::move(probe));
        },
        [self](const HttpError& error) {
          debugLine(QStringLiteral("HEAD failed; probing with ranged GET: ") + error.message);
          self->rangedGetProbe(self->_link, QStringLiteral("HEAD request failed"), [self](Probe p) {
            const int s = p.status;
            // After a failed HEAD a refused GET is repeated once. The second answer goes on
            // whatever its status, so this cannot loop.
            if (s == 403 || s == 405 || s == 501) {
              self->rangedGetProbe(self->_link, QStringLiteral("HEAD status=%1").arg(s),
                                   [self](Probe again) { self->afterHead(std::move(again)); });
              return;
            }
            self->afterHead(std::move(p));
          });
        });
  }

  // An error status ends the run here, so the steps after this one start from an answer below 400.
  void afterHead(Probe response) {
    if (response.status >= 400) {
      return fail(DownloadMetadataException(DownloadMetadataErrorCode::httpError, response.status));
    }
    auto self = shared_from_this();
    const std::optional<QString> type =
        _options.mimeType ? _options.mimeType : response.header("content-type");
    // HTML from a Drive host may stand in front of a real file, so it is asked once more with a
    // one-byte GET. If that brings no file either, the original answer goes on and can lead to the
    // confirmation page. A disposition given by the caller skips this.
    if (hosts().isGoogleDriveUrl(response.address) && contentTypeLooksLikeHtml(type) &&
        !_options.contentDisposition) {
      const QUrl address = response.address;
      probeGoogleDriveHeaders(address, [self, response](std::optional<DownloadMetadata> m) mutable {
        if (m) return self->succeed(*m);
        self->maybeSizeProbe(std::move(response));
      });
      return;
    }
    maybeSizeProbe(std::move(response));
  }

  // Tests the claim of a HEAD answer that it supports byte ranges. An answer that came from a GET,
  // or that has a Content-Range already, is not asked again.
  void maybeSizeProbe(Probe response) {
    const auto acceptRanges = response.header("accept-ranges");
    const bool advertises = response.method != "GET" && !response.header("content-range") && acceptRanges &&
                            acceptRanges->contains(QLatin1String("bytes"));
    if (!advertises) return prefetch(std::move(response));
    auto self = shared_from_this();
    const QUrl address = response.address;
    rangedGetProbe(address, QStringLiteral("HEAD advertised byte ranges"),
                   [self, response](Probe ranged) mutable {
                     // The GET's headers replace the HEAD's as a whole, so size and range support
                     // come from a real answer: "bytes 0-0/5000" gives 5000 even if HEAD sent no
                     // length. On an error status the HEAD's headers stay in use.
                     if (ranged.status < 400) {
                       response.status = ranged.status;
                       response.headers = std::move(ranged.headers);
                       response.method = ranged.method;
                       response.servedBy = ranged.servedBy;
                     }
                     self->prefetch(std::move(response));
                   });
  }

  // Tells whether the headers so far leave the name, the size or the type open. A
  // Content-Disposition settles it at once; otherwise a default name, a size below 1 or an HTML
  // type calls for a plain GET.
  bool shouldPrefetchWithBrowserGet(const Probe& response) const {
    if (response.header("content-disposition")) return false;
    if (suggestFileName(response.address) == QLatin1String(kDefaultFileName) ||
        resolveTotalBytes(response) < 1) {
      return true;
    }
    return contentTypeLooksLikeHtml(response.header("content-type"));
  }

  // Accepts the new answer only if it adds something: a Content-Disposition, a name, a size or a
  // type other than HTML. With an old size of 0 and a new one of 5000 it is taken; equal headers
  // without a disposition are not.
  static bool browserGetProbeIsUseful(const Probe& old, const Probe& fresh) {
    if (fresh.header("content-disposition")) return true;
    if (suggestFileName(fresh.address) != QLatin1String(kDefaultFileName) &&
        suggestFileName(old.address) == QLatin1String(kDefaultFileName)) {
      return true;
    }
    if (resolveTotalBytes(old) <= 0 && resolveTotalBytes(fresh) >= 1) return true;
    return contentTypeLooksLikeHtml(old.header("content-type")) &&
           !contentTypeLooksLikeHtml(fresh.header("content-type"));
  }

  // Repeats the request as an ordinary GET without the probe's Range header, for servers that
  // describe a file properly only then. Drive addresses skip this, as they have their own probe
  // and confirmation steps.
  void prefetch(Probe response) {
    if (hosts().isGoogleDriveUrl(response.address)) {
      debugLine(QStringLiteral("browser GET prefetch skipped for Google Drive"));
      return conclude(std::move(response));
    }
    if (!shouldPrefetchWithBrowserGet(response)) {
      debugLine(QStringLiteral("browser GET prefetch skipped because HEAD metadata is sufficient"));
      return conclude(std::move(response));
    }
    debugLine(QStringLiteral("browser GET prefetch start url=%1 originalHeaders=%2")
                  .arg(redactedUrl(response.address), headerSummary(response)));
    HeaderMap headers = _options.requestHeaders;
    // An Accept header from the caller stays as it is, in whatever case its name is written.
    if (!headers.valueIgnoringCase(QStringLiteral("Accept")))
      headers.insert(QStringLiteral("Accept"), QStringLiteral("*/*"));
    auto self = shared_from_this();
    const QUrl address = response.address;
    send(request("GET", address, headers), [self, response](Probe fresh) mutable {
      debugResponse("GET browser-prefetch", fresh);
      // An error status here does not spoil the run, since the earlier answer was good enough to
      // get this far. A transport failure has no such fallback and ends the run.
      if (fresh.status >= 400) {
        debugLine(QStringLiteral("browser GET prefetch ignored because status=%1").arg(fresh.status));
        return self->conclude(std::move(response));
      }
      if (!browserGetProbeIsUseful(response, fresh)) {
        debugLine(QStringLiteral("browser GET prefetch ignored because headers are not more useful"));
        return self->conclude(std::move(response));
      }
      debugLine(QStringLiteral("using browser GET prefetch headers"));
      // The new answer is used whole; headers of the two are not mixed.
      self->conclude(std::move(fresh));
    });
  }

  // Gives the verdict on the final answer, testing for an HLS playlist first, then for a file, and
  // treating what is left as a web page. Values supplied by the caller replace the server's
  // throughout.
  void conclude(Probe response) {
    const QString disposition = _options.contentDisposition
                                    ? *_options.contentDisposition
                                    : response.header("content-disposition").value_or(QString());
    // Kept apart from the plain text above, so that the metadata can tell a missing header from an
    // empty one.
    const std::optional<QString> dispositionValue =
        _options.contentDisposition ? _options.contentDisposition : response.header("content-disposition");
    const std::optional<QString> contentType =
        _options.mimeType ? _options.mimeType : response.header("content-type");
    const QString finalUrl = response.address.toString(QUrl::FullyEncoded);

    if (looksLikeHls(response.address, contentType)) {
      const QString title = hlsTitle(response.address, disposition);
      DownloadMetadata m;
      m.url = _link.toString(QUrl::FullyEncoded);
      m.finalUrl = finalUrl;
      m.fileName = title + QStringLiteral(".mp4");
      m.mimeType = QStringLiteral("video/mp4");
      // The length in the headers is that of the playlist text, not of the video, so the size is
      // reported as unknown and resuming as unsupported.
      m.totalBytes = 0;
      m.supportsResume = false;
      m.requestHeaders = _options.requestHeaders;
      m.contentDisposition = dispositionValue;
      m.kind = DownloadKind::hls;
      HlsDownloadTask task;
      task.playlistUrl = finalUrl;
      task.title = title;
      task.quality = QStringLiteral("HLS");
      task.preferMp4 = true;
      task.source = QStringLiteral("HLS");
      task.referer = _options.requestHeaders.value(QStringLiteral("Referer"));
      m.hlsTask = task;
      return succeed(m);
    }

    const QString fileName = suggestFileName(response.address, disposition);
    const QString mimeType = suggestMimeType(fileName, contentTypeBase(contentType));
    // "attachment" marks something to be saved, so even an HTML document sent that way counts as a
    // file.
    const bool attachment = disposition.toLower().contains(QLatin1String("attachment"));
    // Either type can reveal a page: the one worked out from name and header, or the raw header
    // itself. Both must be free of HTML unless the answer is an attachment.
    if ((mimeType != QLatin1String("text/html") && !contentTypeLooksLikeHtml(contentType)) || attachment) {
      DownloadMetadata m;
      m.url = _link.toString(QUrl::FullyEncoded);
      m.finalUrl = finalUrl;
      m.fileName = fileName;
      m.mimeType = mimeType;
      m.totalBytes = resolveTotalBytes(response);
      m.supportsResume = supportsRanges(response);
      m.requestHeaders = _options.requestHeaders;
      m.contentDisposition = dispositionValue;
      m.kind = DownloadKind::file;
      debugLine(
          QStringLiteral("resolved fileName=\"%1\" mimeType=%2 totalBytes=%3 supportsResume=%4 finalUrl=%5")
              .arg(fileName, mimeType)
              .arg(m.totalBytes)
              .arg(m.supportsResume ? QStringLiteral("true") : QStringLiteral("false"),
                   redactedUrl(response.address)));
      return succeed(m);
    }

    const bool drive = hosts().isGoogleDriveUrl(response.address);
    // A nested run has this option switched off, so a confirmation page that leads to another one
    // ends in an error instead of a chain of runs.
    if (_options.allowGoogleDriveConfirmation && drive) {
      auto self = shared_from_this();
      const QUrl page = response.address;
      resolveGoogleDriveConfirmation(page, [self](std::optional<DownloadMetadata> m) {
        if (m) return self->succeed(*m);
        self->fail(DownloadMetadataException(DownloadMetadataErrorCode::googleDriveConfirmation));
      });
      return;
    }
    fail(DownloadMetadataException(drive ? DownloadMetadataErrorCode::googleDriveConfirmation
                                         : DownloadMetadataErrorCode::htmlPage));
  }

  // Fetches the page with its body, looks for a quota notice and then for the address to follow.
  // Calling next with nullopt means "no way on from here", which the caller reports as
  // googleDriveConfirmation.
  void resolveGoogleDriveConfirmation(const QUrl& page,
                                      std::function<void(std::optional<DownloadMetadata>)> next) {
    HttpRequest r = request("GET", page, _options.requestHeaders);
    r.stopAfterHeaders = false;
    // Bounds the memory spent on an answer that turns out to be something other than a small page.
    r.maxBodyBytes = DownloadMetadataResolver::kMaxConfirmationPageBytes;
    r.decodeContent = true;
    auto self = shared_from_this();
    send(
        std::move(r),
        [self, page, next](Probe probe) {
          const std::optional<QString> type = probe.header("content-type");
          if (probe.status >= 400 || !type || !type->toLower().contains(QLatin1String("text/html"))) {
            return next(std::nullopt);
          }
          const QString html = decodeBody(probe.body, type);
          const QString lower = html.toLower();
          // The page text is in lower case, so a phrase added here must be too, or it will not
          // match. The search comes before that for a link, so a page over its quota gets its own
          // error even if it still contains one.
          for (const char* words :
               {"quota exceeded", "download limit", "vượt quá giới hạn",
                "không thể tải xuống tệp này vào lúc này", "too many users have viewed or downloaded"}) {
            if (lower.contains(QString::fromUtf8(words))) {
              return self->fail(DownloadMetadataException(DownloadMetadataErrorCode::quotaExceeded));
            }
          }
          const auto target = googleDriveConfirmationUri(html, page);
          // A target equal to the page would only fetch the same page again.
          if (!target || *target == page) return next(std::nullopt);
          self->followConfirmation(*target, page, probe, next);
        },
        [self, next](const HttpError& error) {
          // An oversized page is no confirmation page; other failures end resolve.
          if (error.kind == HttpErrorKind::bodyTooLarge) return next(std::nullopt);
          self->failTransport(error);
        });
  }

  void followConfirmation(const QUrl& target, const QUrl& page, const Probe& pageProbe,
                          std::function<void(std::optional<DownloadMetadata>)> next) {
    // The caller's cookies and credentials were given for the page's host, and the page's
    // cookies come from the host that served it; neither goes anywhere else.
    HeaderMap headers = _options.requestHeaders;
    // The target comes from page text and may lie on another host.
    if (!sameHost(target, page)) {
      headers = withoutHeaders(headers, {"Cookie", "Authorization", "Proxy-Authorization"});
    }
    // The client may have been redirected, so the cookies belong to the host that answered; an
    // empty servedBy falls back to the address asked.
    const QUrl servedBy = pageProbe.servedBy.isEmpty() ? page : QUrl(pageProbe.servedBy);
    if (sameHost(target, servedBy)) {
      if (const auto cookies = cookiesFromSetCookie(pageProbe.joinedHeader("set-cookie"))) {
        QString key = QStringLiteral("Cookie");
        QString existing;
        // Looks up the caller's cookie header in whatever case it was written and reuses that
        // name, so the map does not get two of them. An existing "A=1" and a page cookie "B=2" are
        // sent as "A=1; B=2".
        for (const auto& [k, v] : headers) {
          if (k.compare(QLatin1String("Cookie"), Qt::CaseInsensitive) == 0) {
            key = k;
            existing = v;
          }
        }
        headers.insert(key,
                       existing.trimmed().isEmpty() ? *cookies : existing + QStringLiteral("; ") + *cookies);
      }
    }
    Options nested = _options;
    // Limits the following of confirmation pages to one level.
    nested.allowGoogleDriveConfirmation = false;
    nested.requestHeaders = headers;
    auto run = std::make_shared<ResolveRun>(_client, _timeout, nested);
    auto self = shared_from_this();
    // Holding the outer run here keeps it alive while the nested one works. The outer run does not
    // hold the nested one, so there is no ownership cycle.
    run->_onFinished = [self, next](const ResolveRun& nestedRun) {
      if (nestedRun._error) return self->failWith(nestedRun._error);
      DownloadMetadata m = *nestedRun._result;
      // The link stays the one this run was given. The finalUrl and the request headers come from
      // the nested run, so the cookies gathered for the target travel with the metadata to the
      // download.
      m.url = self->_link.toString(QUrl::FullyEncoded);
      next(m);
    };
    // The nested run reports to this one instead of a future.
    run->begin(target.toString(QUrl::FullyEncoded));
  }

  std::shared_ptr<HttpClient> _client;
  std::chrono::milliseconds _timeout;
  Options _options;
  QUrl _link;
  QPromise<DownloadMetadata> _promise;
  // Set by the first success or failure; it keeps a late callback from finishing the promise
  // twice.
  bool _done = false;
  std::optional<DownloadMetadata> _result;
  std::exception_ptr _error;
  // Set before begin() on a nested run, because begin() can fail at once and would otherwise
  // report to the unused promise.
  std::function<void(const ResolveRun&)> _onFinished;
};

}  // namespace

// A null client is replaced by one built here with no argument value, so requests have a client to
// go through.
DownloadMetadataResolver::DownloadMetadataResolver(std::shared_ptr<HttpClient> client,
                                                   std::chrono::milliseconds timeout)
    : _client(client ? std::move(client) : std::shared_ptr<HttpClient>(buildProxiedClient(std::nullopt))),
      _timeout(timeout) {}

// Each call gets a run of its own, so calls on one resolver share just the client. For an invalid
// link the returned future has already failed.
QFuture<DownloadMetadata> DownloadMetadataResolver::resolve(const QString& url,
                                                            const Options& options) const {
  auto run = std::make_shared<ResolveRun>(_client, _timeout, options);
  QFuture<DownloadMetadata> future = run->future();
  run->begin(url);
  return future;
}

// Rewrites a Drive link to its direct download form: the path "/file/d/abc/view" on the web host
// gives the id "abc" and becomes "/uc?export=download&id=abc". The result is nullopt for other
// hosts and for links without an id, and begin() then uses the text as it stands.
std::optional<QUrl> canonicalGoogleDriveResolveUrl(const QString& text) {
  const QUrl url = parsedUrl(text.trimmed(), QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  const DownloadHostTable& hosts = DownloadHostTable::current();
  const QString host = url.host().toLower();
  // The host first: reading the query of every other link is wasted work.
  if (!hosts.isGoogleDriveWebHost(host) && !hosts.isGoogleDriveContentHost(host)) return std::nullopt;
  const QUrlQuery query(url);
  // Such a link already carries its confirmation, and rebuilding it from the id alone would lose
  // that. The nested run depends on this when it starts from a confirmation address.
  if (query.hasQueryItem(QStringLiteral("confirm")) || query.hasQueryItem(QStringLiteral("uuid")))
    return std::nullopt;
  QString id;
  if (hosts.isGoogleDriveWebHost(host)) {
    static const QRegularExpression re(QStringLiteral("/file/d/([^/]+)"));
    // The path is matched while still encoded and the id decoded afterwards, so an encoded slash
    // inside the id does not cut it short.
    const auto m = re.match(url.path(QUrl::FullyEncoded));
    id = m.hasMatch() ? QUrl::fromPercentEncoding(m.captured(1).toUtf8())
                      : query.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
  } else if (hosts.isGoogleDriveContentHost(host)) {
    id = query.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
  } else {
    return std::nullopt;
  }
  if (id.trimmed().isEmpty()) return std::nullopt;
  QUrl out(hosts.googleDriveWebOrigin);
  out.setPath(QStringLiteral("/uc"));
  QUrlQuery q;
  q.addQueryItem(QStringLiteral("export"), QStringLiteral("download"));
  // Keeps a literal percent sign in the decoded id from being read as the start of an escape.
  q.addQueryItem(QStringLiteral("id"), QString(id).replace(QLatin1Char('%'), QLatin1String("%25")));
  out.setQuery(q);
  return out;
}

// Guesses from the text alone whether a link leads to a file: by the extension of its path, else
// by a telling word anywhere in the link. A false result does not mean that the link cannot be
// downloaded.
bool looksLikeDownloadableUrl(const QString& text) {
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
      url.host().isEmpty()) {
    return false;
  }
  static const QStringList kExtensions = {
      QStringLiteral("zip"),  QStringLiteral("rar"),      QStringLiteral("7z"),   QStringLiteral("tar"),
      QStringLiteral("gz"),   QStringLiteral("tgz"),      QStringLiteral("bz2"),  QStringLiteral("xz"),
      QStringLiteral("mp4"),  QStringLiteral("mkv"),      QStringLiteral("avi"),  QStringLiteral("mov"),
      QStringLiteral("webm"), QStringLiteral("flv"),      QStringLiteral("m4v"),  QStringLiteral("mp3"),
      QStringLiteral("m4a"),  QStringLiteral("wav"),      QStringLiteral("flac"), QStringLiteral("aac"),
      QStringLiteral("ogg"),  QStringLiteral("pdf"),      QStringLiteral("doc"),  QStringLiteral("docx"),
      QStringLiteral("xls"),  QStringLiteral("xlsx"),     QStringLiteral("ppt"),  QStringLiteral("pptx"),
      QStringLiteral("txt"),  QStringLiteral("epub"),     QStringLiteral("apk"),  QStringLiteral("exe"),
      QStringLiteral("dmg"),  QStringLiteral("pkg"),      QStringLiteral("msi"),  QStringLiteral("deb"),
      QStringLiteral("rpm"),  QStringLiteral("appimage"), QStringLiteral("iso"),  QStringLiteral("img"),
      QStringLiteral("bin")};
  const QString path = url.path().toLower();
  const int dot = path.lastIndexOf(QLatin1Char('.'));
  // "/a/Setup.EXE" gives "exe" and matches. In "/v1.2/file" the last dot lies in a folder name,
  // and the text after it, "2/file", is not in the list.
  if (dot >= 0 && dot + 1 < path.size() && kExtensions.contains(path.mid(dot + 1))) return true;
  const QString lower = text.trimmed().toLower();
  // These are looked for in the query as well, and as plain substrings, so "/download" also
  // matches a path with "/downloads/".
  for (const char* word : {"export=download", "/download", "/dl/", "attachment"}) {
    if (lower.contains(QLatin1String(word))) return true;
  }
  return false;
}

// Offers a link once: empty text, the link offered last and links already listed are turned away
// before the text is judged.
bool shouldOfferClipboard(const std::optional<QString>& text, bool alreadyListed,
                          const std::optional<QString>& lastOffered) {
  if (!text || text->trimmed().isEmpty()) return false;
  const QString trimmed = text->trimmed();
  // The last offer is compared as stored, so it has to be kept trimmed, or the same link would be
  // offered again.
  if (lastOffered && trimmed == *lastOffered) return false;
  if (alreadyListed) return false;
  return looksLikeDownloadableUrl(trimmed);
}

}  // namespace kestrin
