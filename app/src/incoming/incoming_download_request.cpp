/*
 * Turns the text of an incoming link into a download request, and a request into metadata for a
 * download that has no probe result. downloadRequestFromIncomingLink branches on the scheme; for
 * kestrin and pellmoor links the host picks one of the request builders, which reads the decoded
 * query. A builder returns nullopt when a value it requires is unusable, while optional values
 * fall back to defaults or are left out. toFallbackMetadata later tests for HLS first, then
 * yt-dlp, and treats the rest as a media pair or a plain file.
 */
#include "incoming/incoming_download_request.h"

#include "core/parsed_url.h"

#include "download/domain/download_filename.h"

#include <QHash>
#include <QRegularExpression>
#include <QUrl>

#include <array>

namespace kestrin {

namespace {

// Counts QString units, not bytes, and applies to each part by itself: title, " - ", quality and
// ".mp4" can reach 96 + 3 + 96 + 4 = 199.
constexpr int kMaxFilePartLength = 96;
constexpr int kMaxOutputExtensionLength = 8;

const QString kDefaultTitle = QStringLiteral("Video");

// Unset and whitespace-only text count alike, so a caller may dereference the value once this
// returns false.
bool isBlank(const std::optional<QString>& text) { return !text || text->trimmed().isEmpty(); }

// The text comes back untrimmed; callers that build names from it pass it on to cleanFilePart,
// which trims.
std::optional<QString> nonBlank(const QString& text) {
  if (text.trimmed().isEmpty()) return std::nullopt;
  return text;
}

// The query of a link as a form reads it: "+" is a space, the last of repeated keys wins.
QHash<QString, QString> queryParameters(const QUrl& url) {
  QHash<QString, QString> params;
  // Kept encoded until the pairs are split: decoding first would turn a "%26" inside a value into
  // a separator.
  const QString query = url.query(QUrl::FullyEncoded);
  if (query.isEmpty()) return params;
  for (const QString& pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
    const qsizetype eq = pair.indexOf(QLatin1Char('='));
    QString key = eq < 0 ? pair : pair.left(eq);
    QString value = eq < 0 ? QString() : pair.mid(eq + 1);
    // Has to come before percent-decoding, or an escaped plus would be lost as well: "a+b%2Bc"
    // must become "a b+c".
    key.replace(QLatin1Char('+'), QLatin1Char(' '));
    value.replace(QLatin1Char('+'), QLatin1Char(' '));
    params.insert(QUrl::fromPercentEncoding(key.toUtf8()), QUrl::fromPercentEncoding(value.toUtf8()));
  }
  return params;
}

// A header value from outside that holds a line break or NUL could split or end the request
// it is sent with.
bool isSafeHeaderValue(const QString& value) {
  return !value.contains(QLatin1Char('\r')) && !value.contains(QLatin1Char('\n')) &&
         !value.contains(QChar(u'\0'));
}

// Only the keys in this table can become request headers. A value that fails the check is left out
// alone; the other headers and the request stay.
HeaderMap headersFromQuery(const QHash<QString, QString>& query) {
  static const std::array<std::pair<const char*, const char*>, 6> kKeys{{
      {"referer", "Referer"},
      {"ua", "User-Agent"},
      {"accept", "Accept"},
      {"acceptLanguage", "Accept-Language"},
      {"origin", "Origin"},
      {"cookie", "Cookie"},
  }};
  HeaderMap headers;
  for (const auto& [key, header] : kKeys) {
    // The query is already decoded, so "%0D%0A" shows up here as a real line break. Trimming
    // removes it at the ends; one in the middle makes the check below drop the value.
    const QString value = query.value(QLatin1String(key)).trimmed();
    if (value.isEmpty() || !isSafeHeaderValue(value)) continue;
    headers.insert(QLatin1String(header), value);
  }
  return headers;
}

// Text that is no whole number, such as "1.5", or one too large for qint64 gives 0, the same as a
// missing value.
qint64 integerOr0(const QString& text) {
  bool ok = false;
  const qint64 value = text.trimmed().toLongLong(&ok);
  return ok ? value : 0;
}

QString titleFromHlsUrl(const QString& url) {
  const QString path = QUrl(url).path(QUrl::FullyDecoded);
  QString last = path.section(QLatin1Char('/'), -1);
  if (last.toLower().endsWith(QLatin1String(".m3u8"))) last.chop(5);
  if (last.trimmed().isEmpty()) return QStringLiteral("hls-video");
  return last;
}

// Cuts only the listed endings, so a dot inside a title is not taken for an extension:
// "Show.S01.mp4" gives "Show.S01", while "Show.S01" stays whole.
std::optional<QString> titleFromMaybeFileName(const std::optional<QString>& name) {
  if (isBlank(name)) return std::nullopt;
  const QString trimmed = name->trimmed();
  const QString lower = trimmed.toLower();
  for (const char* suffix : {".mp4", ".m3u8", ".ts"}) {
    if (lower.endsWith(QLatin1String(suffix))) return trimmed.left(trimmed.lastIndexOf(QLatin1Char('.')));
  }
  return trimmed;
}

// Tests the path without the query, then the MIME type. The type is searched for, not compared, so
// that parameters after it, as in "; charset=utf-8", do not hide it.
bool looksLikeHls(const QString& url, const std::optional<QString>& mimeType) {
  if (QUrl(url).path().toLower().endsWith(QLatin1String(".m3u8"))) return true;
  const QString mime = mimeType.value_or(QString()).toLower();
  for (const char* type :
       {"application/vnd.apple.mpegurl", "application/x-mpegurl", "audio/mpegurl", "audio/x-mpegurl"}) {
    if (mime.contains(QLatin1String(type))) return true;
  }
  return false;
}

// The result goes into a file name without passing through cleanFilePart, so this filter is what
// keeps dots and separators out: ".MP4" gives "mp4", and text with no usable character gives the
// default.
QString outputExtensionFrom(const QString& ext) {
  QString kept;
  for (const QChar c : ext.toLower()) {
    if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) kept.append(c);
  }
  kept.truncate(kMaxOutputExtensionLength);
  return kept.isEmpty() ? QStringLiteral("mp4") : kept;
}

// Used for both the request and its fallback metadata, so the two agree on the name. Title "Talk",
// quality "720p" and extension "mp4" give "Talk - 720p.mp4"; with extractAudio the quality is left
// out.
QString ytdlpFileName(const YtdlpTask& task) {
  QString name = cleanFilePart(task.title);
  if (!task.extractAudio) name += QStringLiteral(" - ") + cleanFilePart(task.quality);
  return name + QLatin1Char('.') + task.outputExtension;
}

std::optional<IncomingDownloadRequest> downloadRequest(const QHash<QString, QString>& query) {
  const auto url = normalizedWebUrl(query.value(QStringLiteral("url")));
  if (!url) return std::nullopt;
  IncomingDownloadRequest request;
  request.url = *url;
  // A key sent empty sets an empty name, a missing key leaves it unset. isBlank treats both alike,
  // but the defaulted operator== does not.
  if (query.contains(QStringLiteral("filename"))) request.filename = query.value(QStringLiteral("filename"));
  if (query.contains(QStringLiteral("mimeType"))) request.mimeType = query.value(QStringLiteral("mimeType"));
  request.requestHeaders = headersFromQuery(query);
  return request;
}

std::optional<IncomingDownloadRequest> torrentRequest(const QHash<QString, QString>& query) {
  const QString magnet = query.value(QStringLiteral("magnet"));
  IncomingDownloadRequest request;
  // The magnet link wins when both keys are sent, and is kept as it came because normalizedWebUrl
  // accepts only http and https.
  if (magnet.startsWith(QLatin1String("magnet:"))) {
    request.url = magnet;
  } else if (const auto url = normalizedWebUrl(query.value(QStringLiteral("url")))) {
    request.url = *url;
  } else {
    return std::nullopt;
  }
  request.torrentLink = request.url;
  return request;
}

std::optional<IncomingDownloadRequest> mediaRequest(const QHash<QString, QString>& query) {
  const auto videoUrl = normalizedWebUrl(query.value(QStringLiteral("videoUrl")));
  if (!videoUrl) return std::nullopt;
  MediaMergeTask task;
  const QString audio = query.value(QStringLiteral("audioUrl"));
  // A missing audio URL is allowed and leaves the task with video alone. One that was sent but
  // cannot be read refuses the whole request, so that the sound is not lost silently.
  if (!audio.trimmed().isEmpty()) {
    task.audioUrl = normalizedWebUrl(audio);
    if (!task.audioUrl) return std::nullopt;
  }
  // The default here covers only a missing key; a title sent empty becomes "Video" inside
  // cleanFilePart.
  task.title = cleanFilePart(query.value(QStringLiteral("title"), kDefaultTitle));
  task.quality =
      cleanFilePart(nonBlank(query.value(QStringLiteral("quality"))).value_or(QStringLiteral("MP4")));
  task.source = nonBlank(query.value(QStringLiteral("source"))).value_or(QStringLiteral("YouTube"));
  task.videoUrl = *videoUrl;
  task.videoBytes = integerOr0(query.value(QStringLiteral("videoBytes")));
  task.audioBytes = integerOr0(query.value(QStringLiteral("audioBytes")));
  task.mimeType = nonBlank(query.value(QStringLiteral("mimeType"))).value_or(QStringLiteral("video/mp4"));
  task.referer = nonBlank(query.value(QStringLiteral("referer")));

  IncomingDownloadRequest request;
  request.url = *videoUrl;
  request.filename = task.title + QStringLiteral(" - ") + task.quality + QStringLiteral(".mp4");
  request.mimeType = task.mimeType;
  request.requestHeaders = headersFromQuery(query);
  request.mediaTask = task;
  return request;
}

std::optional<IncomingDownloadRequest> hlsRequest(const QHash<QString, QString>& query) {
  const auto url = normalizedWebUrl(query.value(QStringLiteral("url")));
  if (!url) return std::nullopt;
  HlsDownloadTask task;
  task.playlistUrl = *url;
  const auto title = nonBlank(query.value(QStringLiteral("title")));
  task.title = cleanFilePart(title ? *title : titleFromHlsUrl(*url));
  task.quality =
      cleanFilePart(nonBlank(query.value(QStringLiteral("quality"))).value_or(QStringLiteral("HLS")));
  // On unless the value is exactly "false", so a link without the key prefers MP4.
  task.preferMp4 = query.value(QStringLiteral("preferMp4")) != QLatin1String("false");
  task.source = nonBlank(query.value(QStringLiteral("source"))).value_or(QStringLiteral("HLS"));
  task.referer = nonBlank(query.value(QStringLiteral("referer")));

  IncomingDownloadRequest request;
  request.url = *url;
  request.filename = task.title + QStringLiteral(".mp4");
  request.mimeType = QStringLiteral("video/mp4");
  request.requestHeaders = headersFromQuery(query);
  request.hlsTask = task;
  return request;
}

std::optional<IncomingDownloadRequest> ytdlpRequest(const QHash<QString, QString>& query) {
  const auto url = normalizedWebUrl(query.value(QStringLiteral("url")));
  const QString format = query.value(QStringLiteral("format")).trimmed();
  // Unlike title or quality, the format selector has no default: it is half of dedupeKey.
  if (!url || format.isEmpty()) return std::nullopt;
  YtdlpTask task;
  task.pageUrl = *url;
  task.title = cleanFilePart(nonBlank(query.value(QStringLiteral("title"))).value_or(kDefaultTitle));
  task.quality =
      cleanFilePart(nonBlank(query.value(QStringLiteral("quality"))).value_or(QStringLiteral("MP4")));
  task.formatSelector = format;
  task.outputExtension = outputExtensionFrom(query.value(QStringLiteral("ext"), QStringLiteral("mp4")));
  const QString audio = query.value(QStringLiteral("audio"));
  // Off unless asked for, the reverse of preferMp4: a missing key means video.
  task.extractAudio = audio == QLatin1String("1") || audio == QLatin1String("true");
  task.estimatedBytes = integerOr0(query.value(QStringLiteral("bytes")));

  IncomingDownloadRequest request;
  request.url = *url;
  request.mimeType = task.extractAudio ? QStringLiteral("audio/mpeg") : QStringLiteral("video/mp4");
  request.filename = ytdlpFileName(task);
  request.ytdlpTask = task;
  return request;
}

}  // namespace

std::optional<QString> normalizedWebUrl(const QString& text) {
  const QString trimmed = text.trimmed();
  // Empty stands for "not a web link": a web link never normalizes to nothing.
  QString normalized = keptForLongText("normalized web url", trimmed, [&] {
    const QUrl url = parsedUrl(trimmed, QUrl::StrictMode);
    if (!url.isValid()) return QString();
    const QString scheme = url.scheme().toLower();
    // Text without a scheme, such as "example.com/a", can parse as a valid relative URL, so
    // validity alone is not enough.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return QString();
    return url.toString(QUrl::FullyEncoded);
  });
  if (normalized.isEmpty()) return std::nullopt;
  return normalized;
}

// Nothing is escaped here, so the name must come without double quotes: contentDisposition removes
// them, and cleanFilePart replaces them.
QString attachmentDisposition(const QString& name) {
  return QStringLiteral("attachment; filename=\"") + name + QLatin1Char('"');
}

QString cleanFilePart(const QString& text) {
  static const QRegularExpression kReserved(QStringLiteral(R"([\\/:*?"<>|]+)"));
  static const QRegularExpression kSpaces(QStringLiteral(R"(\s+)"));
  QString cleaned = text.trimmed();
  // Reserved characters go first because the spaces they leave are collapsed next: "AC/DC: Live"
  // becomes "AC DC  Live", then "AC DC Live". The second trim catches a space left by one at
  // either end.
  cleaned.replace(kReserved, QStringLiteral(" "));
  cleaned.replace(kSpaces, QStringLiteral(" "));
  cleaned = cleaned.trimmed();
  if (cleaned.isEmpty()) return kDefaultTitle;
  // The cut can fall right after a space, hence another trim; the result may then be shorter than
  // the limit.
  if (cleaned.size() > kMaxFilePartLength) return cleaned.left(kMaxFilePartLength).trimmed();
  return cleaned;
}

// torrentLink does not count, so a bare magnet or web link gives false.
bool IncomingDownloadRequest::hasFallbackHints() const {
  return !isBlank(filename) || !isBlank(mimeType) || !requestHeaders.isEmpty() || mediaTask || hlsTask ||
         ytdlpTask;
}

std::optional<QString> IncomingDownloadRequest::contentDisposition() const {
  if (isBlank(filename)) return std::nullopt;
  QString name = filename->trimmed();
  name.remove(QLatin1Char('"'));
  return attachmentDisposition(name);
}

// Built from the task's page, not url, so a yt-dlp request keeps its key through copyWith, while
// other requests take on the new address. Two formats of one page stay two downloads.
QString IncomingDownloadRequest::dedupeKey() const {
  if (ytdlpTask) return ytdlpTask->pageUrl + QLatin1Char('|') + ytdlpTask->formatSelector;
  return url;
}

// The headers replace the old ones, so an empty map clears them. The tasks and torrentLink are
// carried over unchanged, including the addresses inside them.
IncomingDownloadRequest IncomingDownloadRequest::copyWith(const QString& newUrl, const HeaderMap& headers,
                                                          const std::optional<QString>& newFilename) const {
  IncomingDownloadRequest copy = *this;
  copy.url = newUrl;
  copy.requestHeaders = headers;
  if (newFilename) copy.filename = newFilename;
  return copy;
}

DownloadMetadata IncomingDownloadRequest::toFallbackMetadata() const {
  DownloadMetadata metadata;
  metadata.requestHeaders = requestHeaders;
  // A plain web link can end up here too, by its address or MIME type alone; it then gets a task
  // made up from the request's own fields.
  if (hlsTask || looksLikeHls(url, mimeType)) {
    HlsDownloadTask task;
    if (hlsTask) {
      task = *hlsTask;
    } else {
      task.playlistUrl = url;
      task.title = cleanFilePart(titleFromMaybeFileName(filename).value_or(titleFromHlsUrl(url)));
      task.quality = QStringLiteral("HLS");
      task.preferMp4 = true;
      task.source = QStringLiteral("HLS");
      task.referer.reset();
    }
    metadata.url = url;
    metadata.finalUrl = task.playlistUrl;
    metadata.fileName = task.title + QStringLiteral(".mp4");
    metadata.mimeType = QStringLiteral("video/mp4");
    metadata.totalBytes = 0;
    metadata.supportsResume = false;
    metadata.contentDisposition = attachmentDisposition(metadata.fileName);
    metadata.kind = DownloadKind::hls;
    metadata.hlsTask = task;
    return metadata;
  }
  if (ytdlpTask) {
    metadata.url = ytdlpTask->pageUrl;
    metadata.finalUrl = ytdlpTask->pageUrl;
    metadata.fileName = ytdlpFileName(*ytdlpTask);
    metadata.mimeType = ytdlpTask->extractAudio ? QStringLiteral("audio/mpeg") : QStringLiteral("video/mp4");
    metadata.totalBytes = ytdlpTask->estimatedBytes;
    metadata.supportsResume = true;
    metadata.contentDisposition = attachmentDisposition(metadata.fileName);
    metadata.kind = DownloadKind::ytdlp;
    metadata.ytdlpTask = ytdlpTask;
    return metadata;
  }
  // A magnet link does not normalise, so it is used as it stands.
  const QString normalized = normalizedWebUrl(url).value_or(url);
  metadata.url = normalized;
  metadata.finalUrl = normalized;
  // These three steps build on each other: the file name is suggested from the disposition, and
  // the MIME type from the file name.
  metadata.contentDisposition = contentDisposition();
  metadata.fileName = suggestFileName(parsedUrl(normalized), metadata.contentDisposition.value_or(QString()));
  metadata.mimeType = suggestMimeType(metadata.fileName, mimeType.value_or(QString()));
  metadata.supportsResume = true;
  if (mediaTask) {
    // A size the link did not give counts as 0, so the total may cover just one of the two
    // streams.
    metadata.totalBytes = mediaTask->videoBytes + mediaTask->audioBytes;
    metadata.kind = DownloadKind::mediaMerge;
    metadata.mediaTask = mediaTask;
  } else {
    metadata.totalBytes = 0;
    metadata.kind = DownloadKind::file;
  }
  return metadata;
}

std::optional<IncomingDownloadRequest> downloadRequestFromIncomingLink(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  const QUrl link(trimmed, QUrl::StrictMode);
  if (!link.isValid()) return std::nullopt;
  const QString scheme = link.scheme().toLower();
  if (scheme == QLatin1String("magnet")) {
    IncomingDownloadRequest request;
    request.url = link.toString(QUrl::FullyEncoded);
    request.torrentLink = request.url;
    return request;
  }
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
    IncomingDownloadRequest request;
    request.url = link.toString(QUrl::FullyEncoded);
    return request;
  }
  if (scheme != QLatin1String("kestrin") && scheme != QLatin1String("pellmoor")) return std::nullopt;
  const QString host = link.host().toLower();
  const QHash<QString, QString> query = queryParameters(link);
  if (host == QLatin1String("download") || host == QLatin1String("add")) return downloadRequest(query);
  if (host == QLatin1String("torrent")) return torrentRequest(query);
  if (host == QLatin1String("media")) return mediaRequest(query);
  if (host == QLatin1String("hls")) return hlsRequest(query);
  if (host == QLatin1String("ytdlp")) return ytdlpRequest(query);
  return std::nullopt;
}

}  // namespace kestrin
