/*
 * Finds the downloadable files and media a web page links to. A grab sends a probe that stops
 * after the headers, then requests the page itself, parses it on a pool thread and returns to the
 * calling thread to filter, classify, deduplicate and sort the links. The fetch object is kept
 * alive by the callbacks it hands out and ends in a single finishing step that fulfils the promise
 * and lets go of the client. Failures of any stage give an empty list, not an error. The address
 * tests are plain functions of the text and can be used without a fetch.
 */
#include "download/application/page_link_scanner.h"

#include "core/http_client.h"
#include "download/application/download_host_table.h"
#include "download/application/proxied_client.h"
#include "download/application/video_url_tests.h"
#include "download/domain/download_filename.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QPromise>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace kestrin {
namespace {

constexpr const char* kGoogleDocsHost = "docs.google.com";

using ExtensionSet = QSet<QString>;

ExtensionSet setOf(std::initializer_list<const char*> members) {
  ExtensionSet out;
  for (const char* m : members) out.insert(QLatin1String(m));
  return out;
}

// Extensions that make an address a download whatever element named it. This is not the union of
// the type sets below: "flac" or "jpg" is missing here and counts through its element's tag, while
// "apk" is here but in no type set, so it classifies as other.
const ExtensionSet& downloadExtensions() {
  static const ExtensionSet s =
      setOf({"7z",  "apk", "avi",  "bin", "csv",  "deb", "dmg", "doc", "docs", "docx", "exe",
             "gz",  "iso", "json", "m4a", "m3u8", "mkv", "mov", "mp3", "mp4",  "msi",  "pdf",
             "pkg", "ppt", "pptx", "rar", "tar",  "tgz", "txt", "wav", "xls",  "xlsx", "zip"});
  return s;
}
const ExtensionSet& videoExtensions() {
  static const ExtensionSet s =
      setOf({"mp4", "mkv", "webm", "avi", "mov", "flv", "3gp", "wmv", "m3u8", "mpd", "m4v", "ts"});
  return s;
}
const ExtensionSet& audioExtensions() {
  static const ExtensionSet s = setOf({"mp3", "m4a", "wav", "flac", "aac", "ogg", "opus", "wma"});
  return s;
}
const ExtensionSet& imageExtensions() {
  static const ExtensionSet s =
      setOf({"jpg", "jpeg", "png", "gif", "webp", "bmp", "svg", "avif", "tiff", "heic"});
  return s;
}
const ExtensionSet& archiveExtensions() {
  static const ExtensionSet s =
      setOf({"zip", "rar", "7z", "tar", "gz", "tgz", "bz2", "xz", "deb", "pkg", "dmg", "iso"});
  return s;
}
const ExtensionSet& documentExtensions() {
  static const ExtensionSet s =
      setOf({"pdf", "doc", "docs", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "csv", "json"});
  return s;
}

constexpr const char* kFileNameQueryKeys[] = {"filename", "file", "name", "download",
                                              "response-content-disposition"};

// The lower-case extension of the last path segment, without the dot. "/Files/Report.PDF" gives
// "pdf", "a.tar.gz" gives "gz", and "/v1.2/get" gives nothing because the dot lies in an earlier
// segment. A trailing dot gives nothing either. Text without a slash works too, which the query
// values rely on.
std::optional<QString> extensionOf(const QString& path) {
  const QString decoded = percentDecodeStrict(path);
  const QString lower = (decoded.isNull() ? path : decoded).toLower();
  const QString last = lower.mid(lower.lastIndexOf(QLatin1Char('/')) + 1);
  const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
  if (dot < 0 || dot == last.size() - 1) return std::nullopt;
  return last.mid(dot + 1);
}

QUrl parseLink(const QString& text) { return QUrl(text.trimmed(), QUrl::StrictMode); }

std::optional<QString> pathExtension(const QString& url) {
  const QUrl parsed = parseLink(url);
  if (!parsed.isValid()) return std::nullopt;
  // The path is passed encoded, since extensionOf does the decoding itself.
  return extensionOf(parsed.path(QUrl::FullyEncoded));
}

bool inSet(const std::optional<QString>& ext, const ExtensionSet& set) { return ext && set.contains(*ext); }

// A readable slug ("summer-trip-2024") names a page; a file host's id mixes letters and digits.
bool looksLikeOpaqueFileId(const QString& id) {
  static const QRegularExpression letter(QStringLiteral("[A-Za-z]"));
  static const QRegularExpression digit(QStringLiteral("[0-9]"));
  if (id.size() < 6 || !id.contains(letter) || !id.contains(digit)) return false;
  // Without separators, six or more characters that mix letters and digits are enough: "a1b2c3"
  // passes.
  if (!id.contains(QLatin1Char('-')) && !id.contains(QLatin1Char('_'))) return true;
  static const QRegularExpression separators(QStringLiteral("[-_]"));
  static const QRegularExpression allLetters(QStringLiteral("^[A-Za-z]+$"));
  static const QRegularExpression allDigits(QStringLiteral("^[0-9]+$"));
  const QStringList parts = id.split(separators, Qt::SkipEmptyParts);
  // One part that mixes letters and digits makes the id opaque. "summer-trip-2024" splits into
  // pure words and a pure number and is refused; "x7f-9qk2" passes.
  return !std::all_of(parts.begin(), parts.end(), [](const QString& part) {
    return allLetters.match(part).hasMatch() || allDigits.match(part).hasMatch();
  });
}

// The id must be the last segment: "/d/a1b2c3/" matches, "/file/a1b2c3/info" does not.
bool looksLikeFileHostDownloadPath(const QString& path) {
  static const QRegularExpression pattern(QStringLiteral("^/(?:d|download|file)/([A-Za-z0-9_-]+)/?$"),
                                          QRegularExpression::CaseInsensitiveOption);
  const auto m = pattern.match(path);
  return m.hasMatch() && looksLikeOpaqueFileId(m.captured(1));
}

std::optional<QString> suggestedNameOf(const QString& url) {
  const QUrl parsed = parseLink(url);
  if (!parsed.isValid()) return std::nullopt;
  // Splitting happens before decoding, so an escaped slash stays inside its segment. An address
  // with no path segment falls back to the host name.
  const QStringList segments = parsed.path(QUrl::FullyEncoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (!segments.isEmpty()) {
    const QString decoded = percentDecodeStrict(segments.last());
    return decoded.isNull() ? segments.last() : decoded;
  }
  if (!parsed.host().isEmpty()) return parsed.host();
  return std::nullopt;
}

// An anchor is kept only by the first test. Image and media elements get a second chance by
// extension, as their tag already says what kind of file to expect; an address with no extension
// gains nothing from it.
bool keepsCandidate(const QString& url, const QString& tag) {
  if (PageLinkScannerService::isLikelyDownloadUrl(url) || looksLikeVideoUrl(url)) return true;
  const auto ext = pathExtension(url);
  if (tag == QLatin1String("img")) return inSet(ext, imageExtensions());
  if (tag == QLatin1String("video") || tag == QLatin1String("audio") || tag == QLatin1String("source")) {
    return inSet(ext, videoExtensions()) || inSet(ext, audioExtensions());
  }
  return false;
}

// Text that does not parse is its own key. Query and fragment stay part of the key, so addresses
// that differ only after "#" are not merged.
QString duplicateKey(const QString& url) {
  QUrl parsed = parseLink(url);
  if (!parsed.isValid()) return url;
  // QUrl already keeps scheme and host in lower case; the path keeps the case it was given.
  parsed.setScheme(parsed.scheme().toLower());
  parsed.setHost(parsed.host().toLower());
  return parsed.toString(QUrl::FullyEncoded);
}

// --- fetching ---------------------------------------------------------------------------------

std::optional<QString> headerText(const HttpResponse& response, const char* name) {
  const auto value = response.header(name);
  if (!value) return std::nullopt;
  return QString::fromLatin1(*value);
}

bool statusIsUsable(int status) { return status >= 200 && status <= 399; }

// A page is text; a missing type is given the benefit of the doubt.
bool contentTypeIsText(const std::optional<QString>& contentType) {
  if (!contentType) return true;
  const QString base = contentType->section(QLatin1Char(';'), 0, 0).trimmed().toLower();
  if (base.isEmpty()) return true;
  // The second test admits "application/xhtml+xml", which does not start with "text/".
  return base.startsWith(QLatin1String("text/")) || base.contains(QLatin1String("html"));
}

// The charset comes from the header alone. When it is absent or unknown to Qt, Latin-1 is used: it
// maps every byte to a character, so decoding cannot fail.
QString decodePage(const QByteArray& body, const std::optional<QString>& contentType) {
  static const QRegularExpression charsetRe(QStringLiteral("charset\\s*=\\s*[\"']?([^\"';\\s]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
  const auto m = charsetRe.match(contentType.value_or(QString()));
  if (m.hasMatch()) {
    QStringDecoder decoder(m.captured(1).toLatin1().constData());
    if (decoder.isValid()) return decoder.decode(body);
  }
  return QString::fromLatin1(body);
}

// One grabFromPageUrl call. The headers are looked at before any body is read, so a link to a
// large file costs nothing; the page itself is then read up to kMaxPageBytes.
class PageFetch : public std::enable_shared_from_this<PageFetch> {
 public:
  PageFetch(QUrl address, const std::optional<ProxyConfig>& proxy, std::chrono::milliseconds timeout)
      : _address(std::move(address)), _client(buildProxiedClient(proxy)), _deadline(timeout) {}

  // Call once, on an object already held by a shared_ptr. The calling thread must run an event
  // loop: blocking it on the future would keep the parsed page from ever being delivered.
  QFuture<QList<GrabbedLink>> start() {
    _promise.start();
    auto self = shared_from_this();
    HttpRequest probe = baseRequest();
    probe.stopAfterHeaders = true;
    _client->send(std::move(probe), [self](HttpResult result) { self->onHeaders(std::move(result)); });
    return _promise.future();
  }

 private:
  HttpRequest baseRequest() const {
    HttpRequest request;
    request.url = _address.toString(QUrl::FullyEncoded);
    request.headers.insert(QStringLiteral("User-Agent"), QLatin1String(PageLinkScannerService::kUserAgent));
    // Both requests share one deadline: if the probe used 4 of 30 seconds, the page gets 26. The
    // floor of 1 ms keeps the timeout above zero once the deadline has passed.
    request.timeout = std::chrono::milliseconds(std::max<qint64>(1, _deadline.remainingTime()));
    return request;
  }

  void onHeaders(HttpResult result) {
    if (!result.ok() || !statusIsUsable(result.response.statusCode) ||
        !contentTypeIsText(headerText(result.response, "content-type")) || _deadline.hasExpired()) {
      return finish({});
    }
    // Type and final address are kept from the probe because a page cut at the size limit ends as
    // an error, and onPage then has nothing newer to go by. A complete answer overwrites both.
    _contentType = headerText(result.response, "content-type");
    if (!result.response.finalUrl.isEmpty()) _finalUrl = result.response.finalUrl;
    auto self = shared_from_this();
    // This starts from the original address again, not from where the probe ended up.
    HttpRequest page = baseRequest();
    page.decodeContent = true;
    page.onBody = [self](QByteArrayView chunk) {
      const qint64 room = PageLinkScannerService::kMaxPageBytes - self->_body.size();
      // With room for 10 bytes, a chunk of 25 leaves its first 10 and stops the transfer. A chunk
      // that fills the room exactly is not a cut.
      if (chunk.size() > room) {
        self->_body.append(chunk.first(room));
        self->_cut = true;
        return false;
      }
      self->_body.append(chunk);
      return true;
    };
    _client->send(std::move(page), [self](HttpResult r) { self->onPage(std::move(r)); });
  }

  void onPage(HttpResult result) {
    // A failed request still counts as a page when this fetch stopped it itself at the size limit;
    // an abort without _cut set gives an empty result.
    if (result.ok()) {
      const auto contentType = headerText(result.response, "content-type");
      if (!statusIsUsable(result.response.statusCode) || !contentTypeIsText(contentType)) return finish({});
      _contentType = contentType;
      if (!result.response.finalUrl.isEmpty()) _finalUrl = result.response.finalUrl;
    } else if (!(_cut && result.error->kind == HttpErrorKind::aborted)) {
      return finish({});
    }
    // Relative links belong to the page that answered, which after a redirect is not the one asked for.
    const QString base = _finalUrl.value_or(_address.toString(QUrl::FullyEncoded));
    // A page of megabytes takes a while to parse; the calling thread, often the window's, goes
    // on meanwhile and gets the candidates back through its event loop.
    QThreadPool::globalInstance()->start([self = shared_from_this(), body = std::exchange(_body, {}),
                                          contentType = _contentType, base]() mutable {
      QList<RawGrabCandidate> candidates = parsePageHtml(decodePage(body, contentType), base);
      // Read before the call below, whose lambda moves self away; the order in which arguments are
      // evaluated is not fixed.
      QObject* home = self->_home.get();
      // The fetch is let go of on its own thread only.
      QMetaObject::invokeMethod(
          home,
          [self = std::move(self), candidates = std::move(candidates)] {
            // Filtering and sorting run here on the home thread; the pool thread only decodes and
            // parses.
            self->finish(PageLinkScannerService::fromRawCandidates(candidates));
          },
          Qt::QueuedConnection);
    });
  }

  void finish(QList<GrabbedLink> links) {
    _promise.addResult(std::move(links));
    _promise.finish();
    // Closed outside its own callback; the client may still be unwinding the delivery.
    _client->close();
    // The empty lambda works by owning the client, which is deleted with it on a later turn of the
    // event loop. From here on _client is null, so each path may reach finish only once and must
    // do nothing after it.
    QTimer::singleShot(0, [client = std::shared_ptr<HttpClient>(std::move(_client))] {});
  }

  QUrl _address;
  std::unique_ptr<HttpClient> _client;
  // Lives on the calling thread, where the parsed page comes back to.
  std::unique_ptr<QObject> _home = std::make_unique<QObject>();
  QDeadlineTimer _deadline;
  QPromise<QList<GrabbedLink>> _promise;
  std::optional<QString> _contentType;
  std::optional<QString> _finalUrl;
  QByteArray _body;
  bool _cut = false;
};

// A future that is already finished, so callers handle a refused address just like a page without
// links.
QFuture<QList<GrabbedLink>> emptyResult() {
  QPromise<QList<GrabbedLink>> promise;
  promise.start();
  promise.addResult(QList<GrabbedLink>{});
  promise.finish();
  return promise.future();
}

}  // namespace

// The names are indexed by the enum's value, so they must follow the order of GrabKind and grow
// with it.
QString toString(GrabKind kind) {
  static const std::array<const char*, 6> names = {"video", "audio", "image", "archive", "document", "other"};
  return QStringLiteral("GrabKind.") + QLatin1String(names[static_cast<size_t>(kind)]);
}

bool PageLinkScannerService::isLikelyDownloadUrl(const QString& text) {
  const QUrl url = parseLink(text);
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;

  const QString host = url.host().toLower();
  const QString driveHost = DownloadHostTable::current().googleDriveWebHost();
  // On these hosts the query alone decides, and a path ending in ".pdf" does not help. An empty
  // table entry must be skipped because every host contains the empty string.
  if ((!driveHost.isEmpty() && host.contains(driveHost)) || host.contains(QLatin1String(kGoogleDocsHost))) {
    const QUrlQuery query(url);
    return query.hasQueryItem(QStringLiteral("confirm")) || query.hasQueryItem(QStringLiteral("uuid"));
  }

  if (inSet(extensionOf(url.path(QUrl::FullyEncoded)), downloadExtensions())) return true;
  const QUrlQuery query(url);
  // Catches files served by a script: "/get?file=report.pdf" counts through its "file" value
  // although the path has no extension.
  for (const char* key : kFileNameQueryKeys) {
    const QString value = query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
    if (!value.isEmpty() && inSet(extensionOf(value), downloadExtensions())) return true;
  }
  return looksLikeFileHostDownloadPath(url.path(QUrl::FullyDecoded));
}

// The video test comes first and outranks the extension. The type sets share no member, so their
// order among themselves changes nothing.
GrabKind PageLinkScannerService::classify(const QString& url) {
  if (looksLikeVideoUrl(url)) return GrabKind::video;
  const auto ext = pathExtension(url);
  if (!ext) return GrabKind::other;
  if (videoExtensions().contains(*ext)) return GrabKind::video;
  if (audioExtensions().contains(*ext)) return GrabKind::audio;
  if (imageExtensions().contains(*ext)) return GrabKind::image;
  if (archiveExtensions().contains(*ext)) return GrabKind::archive;
  if (documentExtensions().contains(*ext)) return GrabKind::document;
  return GrabKind::other;
}

QList<GrabbedLink> PageLinkScannerService::fromRawCandidates(const QList<RawGrabCandidate>& candidates) {
  QList<GrabbedLink> out;
  QSet<QString> seen;
  for (const RawGrabCandidate& candidate : candidates) {
    const QString url = candidate.url.trimmed();
    if (url.isEmpty() || !keepsCandidate(url, candidate.tag)) continue;
    // Checked after the filter, so an address refused under one tag can still be kept when it
    // appears again under another.
    const QString key = duplicateKey(url);
    if (seen.contains(key)) continue;
    seen.insert(key);
    std::optional<QString> poster = candidate.poster;
    if (poster && poster->isEmpty()) poster.reset();
    out.append(GrabbedLink{url, classify(url), suggestedNameOf(url), poster});
  }
  // Kinds follow the order of the enum, then names compare case-sensitively, "B.zip" before
  // "a.zip". A link without a name sorts by its address, and equal names keep their page order.
  std::stable_sort(out.begin(), out.end(), [](const GrabbedLink& a, const GrabbedLink& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.suggestedName.value_or(a.url) < b.suggestedName.value_or(b.url);
  });
  return out;
}

QFuture<QList<GrabbedLink>> PageLinkScannerService::grabFromPageUrl(const QString& pageUrl,
                                                                    const std::optional<ProxyConfig>& proxy,
                                                                    std::chrono::milliseconds timeout) {
  const QUrl address = parseLink(pageUrl);
  const QString scheme = address.scheme().toLower();
  if (!address.isValid() || address.host().isEmpty() ||
      (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    return emptyResult();
  }
  // The shared pointer made here is gone on return; from then on the pending request's callback
  // owns the fetch.
  return std::make_shared<PageFetch>(address, proxy, timeout)->start();
}

}  // namespace kestrin
