/*
 * Rewrites a JSON hand-off as a pellmoor: link, whose host and query keys are those
 * downloadRequestFromIncomingLink understands. The body is checked first; then its type selects a
 * branch, which fills a LinkBuilder. A main URL that is not a web URL throws, while empty optional
 * fields are left out, so the defaults are chosen in one place, by the reader of the link.
 */
#include "incoming/local_handoff_link.h"

#include "incoming/incoming_download_request.h"

#include <kestrin/shared_store/handoff_format.h>

#include <QByteArray>
#include <QStringList>
#include <QUrl>

#include <algorithm>

#include <initializer_list>
#include <utility>

namespace kestrin {

namespace {

const QString kNotWebUrl = QString::fromLatin1(kHandoffNotWebUrl);

// Every value is read as text: missing or null is empty, numbers and booleans are their JSON
// text.
QString textOf(const Json& body, const char* key) {
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return {};
  // Strings are taken directly because dump would keep their JSON quotes. Other values suit dump:
  // a JSON false becomes "false", the very word hlsRequest compares preferMp4 with.
  if (it->is_string()) return QString::fromStdString(it->get<std::string>()).trimmed();
  return QString::fromStdString(it->dump()).trimmed();
}

// A missing key reads as empty text, which does not normalise, so it throws just like a wrong URL.
QString webUrlOf(const Json& body, const char* key) {
  const auto url = normalizedWebUrl(textOf(body, key));
  if (!url) throw HandoffFormatException(kNotWebUrl);
  return *url;
}

// Standard form encoding: space as "+", everything but the unreserved characters escaped.
QByteArray encoded(const QString& text) { return QUrl::toPercentEncoding(text).replace("%20", "+"); }

class LinkBuilder {
 public:
  explicit LinkBuilder(const char* host) : _host(host) {}

  // Only the value is escaped, so keys must be plain query-ready names. "R&B mix" is added as
  // "R%26B+mix", which queryParameters turns back.
  void add(const char* key, const QString& value) {
    if (value.isEmpty()) return;
    _pairs << QString::fromLatin1(QByteArray(key) + '=' + encoded(value));
  }
  void copy(const Json& body, std::initializer_list<const char*> keys) {
    for (const char* key : keys) add(key, textOf(body, key));
  }
  QString link() const {
    return QStringLiteral("pellmoor://") + QLatin1String(_host) + QLatin1Char('?') +
           _pairs.join(QLatin1Char('&'));
  }

 private:
  // Held as a pointer, not copied: the text must outlive the builder, as a string literal does.
  const char* _host;
  QStringList _pairs;
};

// Accepts both path styles: "C:\dl\a.zip" gives "a.zip". With no separator both searches return
// -1, so the whole name is kept.
QString fileNameOnly(const QString& name) {
  const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
  return name.mid(cut + 1).trimmed();
}

}  // namespace

QString localHandoffDownloadLink(const Json& body) {
  // The check the hand-off host makes too; what passes it is read below.
  if (const std::optional<std::string> problem = handoffFormatProblem(body))
    throw HandoffFormatException(QString::fromStdString(*problem));
  // Kept in its original case for the error message at the end; only the lower-case copy is
  // compared.
  const QString typeAsSent = textOf(body, "type");
  const QString type = typeAsSent.toLower();

  if (type.isEmpty() || type == QLatin1String("download") || type == QLatin1String("file")) {
    LinkBuilder link("download");
    link.add("url", webUrlOf(body, "url"));
    link.add("filename", fileNameOnly(textOf(body, "filename")));
    link.copy(body, {"mimeType", "referer", "cookie", "ua", "accept", "acceptLanguage", "origin"});
    return link.link();
  }
  if (type == QLatin1String("torrent") || type == QLatin1String("magnet")) {
    LinkBuilder link("torrent");
    const QString url = textOf(body, "url");
    if (url.startsWith(QLatin1String("magnet:"))) {
      link.add("magnet", url);
    } else {
      link.add("url", webUrlOf(body, "url"));
    }
    return link.link();
  }
  if (type == QLatin1String("ytdlp")) {
    LinkBuilder link("ytdlp");
    link.add("url", webUrlOf(body, "url"));
    // An empty format would be left out here, and ytdlpRequest refuses a link without one.
    link.add("format", textOf(body, "format"));
    link.copy(body, {"title", "quality", "ext", "bytes", "audio"});
    return link.link();
  }
  if (type == QLatin1String("hls")) {
    LinkBuilder link("hls");
    link.add("url", webUrlOf(body, "url"));
    link.copy(body, {"title", "quality", "source", "preferMp4", "referer", "ua", "accept", "acceptLanguage",
                     "origin", "cookie"});
    return link.link();
  }
  if (type == QLatin1String("media")) {
    LinkBuilder link("media");
    link.add("videoUrl", webUrlOf(body, "videoUrl"));
    // audioUrl is optional, so it is copied as text; mediaRequest normalises it when the link is
    // read.
    link.copy(body, {"audioUrl", "title", "quality", "source", "mimeType", "videoBytes", "audioBytes",
                     "referer", "ua", "accept", "acceptLanguage", "origin", "cookie"});
    return link.link();
  }
  throw HandoffFormatException(QString::fromLatin1(kHandoffUnsupportedType) + typeAsSent);
}

}  // namespace kestrin
