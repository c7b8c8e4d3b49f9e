/*
 * Turns the text an index answered into TorrentSearchResult lists. The two JSON parsers share
 * decodeJson and read fields through textOf and integerOf, which accept a number and its quoted
 * form alike; the XML parser collects the texts of each item in one pass and builds results only
 * once the whole document has proved well-formed. In all three a hash has to pass isMagnetInfoHash
 * before buildMagnet puts it into a link. A body that cannot be parsed throws, while a JSON body
 * of an unexpected shape gives an empty list.
 */
#include "torrent/search/search_parsers.h"

#include "torrent/search/magnet_builder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <cmath>
#include <map>

namespace kestrin::torrent {

namespace {

// A value's text form: strings as they are, integral numbers without a fraction.
QString textOf(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::String:
      return value.toString();
    case QJsonValue::Double: {
      const double d = value.toDouble();
      // The bound lies just under 2^63, about 9.22e18, so the cast stays in range. 1500.0 becomes
      // "1500"; 1.5 takes the next line, where 17 digits are enough to keep a double exact.
      if (std::trunc(d) == d && std::abs(d) < 9.2e18) return QString::number(static_cast<qint64>(d));
      return QString::number(d, 'g', 17);
    }
    case QJsonValue::Bool:
      return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Null, missing keys, arrays and objects read as empty text, which integerOf turns into 0 and
    // the hash checks reject.
    default:
      return {};
  }
}

// Going through the text lets 42 and "42" both give 42. A fraction such as 1.5, an empty text or a
// number beyond 64 bits gives 0; negative numbers pass unchanged.
int64_t integerOf(const QJsonValue& value) {
  bool ok = false;
  const qint64 n = textOf(value).trimmed().toLongLong(&ok);
  return ok ? n : 0;
}

QJsonDocument decodeJson(const QString& body) {
  QJsonParseError error{};
  // The parser works on UTF-8, so the offset in the message counts bytes, not characters.
  const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) {
    throw SearchParseError("Unexpected JSON at offset " + std::to_string(error.offset) + ": " +
                           error.errorString().toStdString());
  }
  return doc;
}

}  // namespace

TorrentSearchCategory categoryFromApibayCode(int64_t code) {
  if (code >= 100 && code <= 199) return TorrentSearchCategory::music;
  // Three codes inside the 200 range are split off as tv: 207 gives movies, 208 gives tv. A code
  // outside the ranges, including the 0 of an unreadable one, ends as other.
  if (code >= 200 && code <= 299) {
    return (code == 205 || code == 208 || code == 212) ? TorrentSearchCategory::tv
                                                       : TorrentSearchCategory::movies;
  }
  if (code >= 300 && code <= 399) return TorrentSearchCategory::software;
  if (code >= 400 && code <= 499) return TorrentSearchCategory::games;
  return TorrentSearchCategory::other;
}

std::vector<TorrentSearchResult> parseApibay(const QString& body) {
  const QJsonDocument doc = decodeJson(body);
  std::vector<TorrentSearchResult> results;
  if (!doc.isArray()) return results;
  static const QString kNone(40, QLatin1Char('0'));
  for (const QJsonValue& entry : doc.array()) {
    if (!entry.isObject()) continue;
    const QJsonObject o = entry.toObject();
    const QString title = textOf(o.value(QLatin1String("name")));
    const QString hash = textOf(o.value(QLatin1String("info_hash")));
    if (title == QLatin1String("No results returned") || hash.isEmpty() || hash == kNone) continue;
    if (!isMagnetInfoHash(hash)) continue;
    results.push_back(TorrentSearchResult{
        .title = title,
        .magnet = buildMagnet(hash, title),
        .infoHash = hash,
        .sourceName = QStringLiteral("The Pirate Bay"),
        .sizeBytes = integerOf(o.value(QLatin1String("size"))),
        .seeders = integerOf(o.value(QLatin1String("seeders"))),
        .leechers = integerOf(o.value(QLatin1String("leechers"))),
        .category = categoryFromApibayCode(integerOf(o.value(QLatin1String("category")))),
    });
  }
  return results;
}

std::vector<TorrentSearchResult> parseYts(const QString& body) {
  const QJsonDocument doc = decodeJson(body);
  std::vector<TorrentSearchResult> results;
  if (!doc.isObject()) return results;
  const QJsonValue data = doc.object().value(QLatin1String("data"));
  if (!data.isObject()) return results;
  const QJsonValue movies = data.toObject().value(QLatin1String("movies"));
  if (!movies.isArray()) return results;
  for (const QJsonValue& movieValue : movies.toArray()) {
    if (!movieValue.isObject()) continue;
    const QJsonObject movie = movieValue.toObject();
    // Only a missing title_long falls back to title; a present one is used whatever its type.
    const QJsonValue longTitle = movie.value(QLatin1String("title_long"));
    const QString movieTitle =
        longTitle.isUndefined() ? textOf(movie.value(QLatin1String("title"))) : textOf(longTitle);
    const QJsonValue torrents = movie.value(QLatin1String("torrents"));
    if (!torrents.isArray()) continue;
    // Each torrent of a movie becomes a hit of its own, told apart by quality: "Film (2010)"
    // offered in 720p and 1080p gives "Film (2010) [720p]" and "Film (2010) [1080p]".
    for (const QJsonValue& torrentValue : torrents.toArray()) {
      if (!torrentValue.isObject()) continue;
      const QJsonObject t = torrentValue.toObject();
      const QString hash = textOf(t.value(QLatin1String("hash")));
      if (hash.isEmpty() || !isMagnetInfoHash(hash)) continue;
      const QString quality = textOf(t.value(QLatin1String("quality")));
      const QString title =
          quality.isEmpty() ? movieTitle : movieTitle + QStringLiteral(" [") + quality + QLatin1Char(']');
      results.push_back(TorrentSearchResult{
          .title = title,
          .magnet = buildMagnet(hash, title),
          .infoHash = hash,
          .sourceName = QStringLiteral("YTS"),
          .sizeBytes = integerOf(t.value(QLatin1String("size_bytes"))),
          .seeders = integerOf(t.value(QLatin1String("seeds"))),
          .leechers = integerOf(t.value(QLatin1String("peers"))),
          .category = TorrentSearchCategory::movies,
      });
    }
  }
  return results;
}

namespace {

// The texts of the first element of each local name below one item, in document order.
struct NyaaItem {
  // Keys are local names without the namespace prefix, so an element written nyaa:infoHash is
  // found under "infoHash".
  std::map<QString, QString> texts;
  int depth = 0;  // element depth of the item itself
};

// Does not trim, unlike integerOf, because parseNyaa stores its texts trimmed. An absent element
// arrives as empty text and counts as 0.
int64_t decimalOf(const QString& text) {
  bool ok = false;
  const qint64 n = text.toLongLong(&ok);
  return ok ? n : 0;
}

}  // namespace

std::vector<TorrentSearchResult> parseNyaa(const QString& body) {
  QXmlStreamReader xml(body);
  struct Frame {
    QString localName;
    QString text;
    std::vector<size_t> fills;  // open items this element is the first of its name for
  };
  // The stack of open elements, outermost first. Its size is the current depth, which is how an
  // end tag is matched to its item.
  std::vector<Frame> frames;
  std::vector<NyaaItem> items;                    // in order of their start tags
  // Indexes stay valid when items grows and reallocates; pointers into it would not.
  std::vector<size_t> openItems;                  // indexes into items
  std::vector<std::map<QString, bool>> reserved;  // per item: names already claimed
  while (!xml.atEnd()) {
    const auto token = xml.readNext();
    if (token == QXmlStreamReader::DTD) {
      // A feed needs no document type; declared entities are how hostile XML grows.
      throw SearchParseError("Nyaa answered XML with a document type declaration");
    }
    if (token == QXmlStreamReader::StartElement) {
      Frame frame{.localName = xml.name().toString()};
      // A name is claimed at the start tag, so a second title in the same item is ignored even if
      // the first turns out empty. An item is added to openItems only after this loop and so never
      // claims its own tag.
      for (size_t index : openItems) {
        if (!reserved[index].count(frame.localName)) {
          reserved[index][frame.localName] = true;
          frame.fills.push_back(index);
        }
      }
      frames.push_back(std::move(frame));
      if (xml.name() == QLatin1String("item")) {
        // The item's frame is already pushed and counts: in rss, channel, item the depth is 3. At
        // the item's end tag its frame has been popped, leaving 2, and 2 + 1 matches again.
        items.push_back(NyaaItem{.depth = static_cast<int>(frames.size())});
        reserved.emplace_back();
        openItems.push_back(items.size() - 1);
      }
    } else if (token == QXmlStreamReader::Characters || token == QXmlStreamReader::EntityReference) {
      const QString text = xml.text().toString();
      // Every open element receives the text, so an element's text includes that of its
      // descendants: a title holding "a", then a child holding "b", reads "ab".
      for (auto& frame : frames) frame.text += text;
    } else if (token == QXmlStreamReader::EndElement) {
      if (frames.empty()) break;
      Frame frame = std::move(frames.back());
      frames.pop_back();
      for (size_t index : frame.fills) items[index].texts[frame.localName] = frame.text.trimmed();
      if (!openItems.empty() && items[openItems.back()].depth == static_cast<int>(frames.size()) + 1) {
        openItems.pop_back();
      }
    }
  }
  // The loop also ends on a parse error, so this check has to come before any result is built;
  // items read up to the error are dropped.
  if (xml.hasError()) {
    throw SearchParseError("Nyaa answered malformed XML: " + xml.errorString().toStdString());
  }
  std::vector<TorrentSearchResult> results;
  for (const auto& item : items) {
    const auto text = [&item](const char* name) {
      const auto it = item.texts.find(QString::fromLatin1(name));
      return it == item.texts.end() ? QString() : it->second;
    };
    const QString hash = text("infoHash");
    if (hash.isEmpty() || !isMagnetInfoHash(hash)) continue;
    const QString title = text("title");
    results.push_back(TorrentSearchResult{
        .title = title,
        .magnet = buildMagnet(hash, title),
        .infoHash = hash,
        .sourceName = QStringLiteral("Nyaa"),
        .sizeBytes = parseNyaaSize(text("size")),
        .seeders = decimalOf(text("seeders")),
        .leechers = decimalOf(text("leechers")),
        .category = TorrentSearchCategory::anime,
    });
  }
  return results;
}

int64_t parseNyaaSize(const QString& text) {
  // The unit must follow the number directly or after spaces, so "700 MB" does not match and the
  // size is 0.
  static const QRegularExpression kSize(QStringLiteral("([\\d.]+)\\s*(KiB|MiB|GiB|TiB|B)"),
                                        QRegularExpression::CaseInsensitiveOption);
  const auto match = kSize.match(text.trimmed());
  if (!match.hasMatch()) return 0;
  bool ok = false;
  double number = match.captured(1).toDouble(&ok);
  // The pattern lets "1.2.3" through, which is no number and counts as 0.
  if (!ok) number = 0;
  const QString unit = match.captured(2).toUpper();
  double multiplier = 1;
  if (unit == QLatin1String("TIB")) {
    multiplier = 1099511627776.0;
  } else if (unit == QLatin1String("GIB")) {
    multiplier = 1073741824.0;
  } else if (unit == QLatin1String("MIB")) {
    multiplier = 1048576.0;
  } else if (unit == QLatin1String("KIB")) {
    multiplier = 1024.0;
  }
  // "1.5 GiB" gives 1.5 * 1073741824 = 1610612736.
  const double bytes = std::round(number * multiplier);  // halves away from zero
  // Converting a double outside the int64_t range is undefined, so sizes that large are capped
  // first: 9000000 TiB is about 9.9e18 and gives INT64_MAX.
  if (!(bytes < 9.2e18)) return INT64_MAX;
  return static_cast<int64_t>(bytes);
}

}  // namespace kestrin::torrent
