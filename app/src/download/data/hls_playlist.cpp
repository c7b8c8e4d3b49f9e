/*
 * Follows an HLS playlist address down to a list of absolute segment addresses. The resolver
 * fetches and decodes one playlist, and the parser answers with either a variant to follow or the
 * finished media list; a variant sends the resolver round again with that address as the new base.
 * Bad, oversized or unsupported playlists end in an HlsPlaylistException.
 */
#include "download/data/hls_playlist.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace kestrin {
namespace {

const QString kFragmentedMp4 = QStringLiteral("Fragmented MP4 HLS streams are not supported yet.");

QStringList playlistLines(const QString& text) {
  static const QRegularExpression breaks(QStringLiteral("\\r\\n|\\r|\\n"));
  QStringList lines = text.split(breaks);
  for (QString& line : lines) line = line.trimmed();
  return lines;
}

std::optional<QString> attributeString(const QString& line, const QString& name) {
  // The name must follow the line start, a colon or a comma, so BANDWIDTH does not match inside
  // AVERAGE-BANDWIDTH.
  const QRegularExpression pattern(QStringLiteral("(?:^|[:,])") + QRegularExpression::escape(name) +
                                   QStringLiteral("=([^,]+)"));
  const QRegularExpressionMatch match = pattern.match(line);
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1).remove(QLatin1Char('"'));
}

bool isUriLine(const QString& line) { return !line.isEmpty() && !line.startsWith(QLatin1Char('#')); }

std::optional<QUrl> bestVariant(const QStringList& lines, const QUrl& base) {
  std::optional<QUrl> best;
  qint64 bestBandwidth = 0;
  for (int i = 0; i < lines.size(); ++i) {
    if (!lines.at(i).startsWith(QLatin1String("#EXT-X-STREAM-INF"))) continue;
    // Blank lines and other tags may stand between the tag and its URI; a tag with no URI after it
    // is ignored.
    int uriLine = i + 1;
    while (uriLine < lines.size() && !isUriLine(lines.at(uriLine))) ++uriLine;
    if (uriLine >= lines.size()) continue;
    bool ok = false;
    const auto text = attributeString(lines.at(i), QStringLiteral("BANDWIDTH"));
    qint64 bandwidth = text ? text->toLongLong(&ok) : 0;
    if (!ok) bandwidth = 0;
    // A missing or unreadable bandwidth counts as 0, yet the first variant is still taken. Ties
    // keep the earlier one: of 800, 2000 and 2000 the second wins.
    if (!best || bandwidth > bestBandwidth) {
      best = resolveHlsUri(base, lines.at(uriLine));
      bestBandwidth = bandwidth;
    }
  }
  return best;
}

}  // namespace

QUrl resolveHlsUri(const QUrl& base, const QString& reference) {
  const QString trimmed = reference.trimmed();
  const QUrl relative(trimmed, QUrl::StrictMode);
  QUrl resolved = base.resolved(QUrl(trimmed));
  const bool ownQuery = relative.isValid() ? (!relative.scheme().isEmpty() || relative.hasQuery())
                                           : trimmed.contains(QLatin1Char('?'));
  // A reference with neither scheme nor query inherits the playlist's query: under
  // "list.m3u8?k=1", "a.ts" becomes "a.ts?k=1" while "a.ts?n=2" stays.
  if (!ownQuery && base.hasQuery()) resolved.setQuery(base.query(QUrl::FullyEncoded), QUrl::StrictMode);
  return resolved;
}

HlsPlaylistStep parseHlsPlaylist(const QString& text, const QUrl& playlistUrl) {
  const QStringList lines = playlistLines(text);
  if (!lines.contains(QStringLiteral("#EXTM3U")))
    throw HlsPlaylistException(QStringLiteral("Invalid HLS playlist."));
  for (const QString& line : lines) {
    if (!line.startsWith(QLatin1String("#EXT-X-KEY"))) continue;
    const auto method = attributeString(line, QStringLiteral("METHOD"));
    if (method && method->toUpper() != QLatin1String("NONE")) {
      throw HlsPlaylistException(QStringLiteral("Encrypted HLS streams are not supported yet."));
    }
  }
  HlsPlaylistStep step;
  step.variant = bestVariant(lines, playlistUrl);
  // The media part is still empty here, so callers must test the variant first.
  if (step.variant) return step;

  for (const QString& line : lines) {
    if (line.startsWith(QLatin1String("#EXT-X-MAP"))) throw HlsPlaylistException(kFragmentedMp4);
  }
  for (const QString& line : lines) {
    if (!isUriLine(line)) continue;
    const QUrl segment = resolveHlsUri(playlistUrl, line);
    // Looks at the path alone, so a query cannot hide the file extension.
    const QString path = segment.isValid() ? segment.path().toLower() : segment.toString().toLower();
    if (path.endsWith(QLatin1String(".m3u8"))) continue;
    if (path.endsWith(QLatin1String(".m4s")) || path.endsWith(QLatin1String(".mp4"))) {
      throw HlsPlaylistException(kFragmentedMp4);
    }
    if (step.media.segments.size() >= kMaxHlsSegments) {
      throw HlsPlaylistException(QStringLiteral("HLS playlist lists too many segments."));
    }
    step.media.segments.append(segment.toString(QUrl::FullyEncoded));
  }
  if (step.media.segments.isEmpty()) {
    throw HlsPlaylistException(QStringLiteral("HLS playlist does not contain TS segments."));
  }
  step.media.playlistUrl = playlistUrl.toString(QUrl::FullyEncoded);
  return step;
}

HlsPlaylist HlsPlaylistResolver::resolve(const QString& playlistUrl, const HeaderMap& headers) const {
  return resolveAt(QUrl(playlistUrl.trimmed()), headers, 0);
}

HlsPlaylist HlsPlaylistResolver::resolveAt(const QUrl& url, const HeaderMap& headers, int depth) const {
  // The depth starts at 0 and grows by one per variant, which also stops a playlist that names
  // itself.
  if (depth > kMaxHlsPlaylistNesting) {
    throw HlsPlaylistException(QStringLiteral("HLS master playlists are nested too deeply."));
  }
  const QByteArray body = _fetch(url, headers);
  if (body.size() > kMaxHlsPlaylistBytes)
    throw HlsPlaylistException(QStringLiteral("HLS playlist is too large."));
  // Stateless makes a character cut off at the end of the body count as an error.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // Decoding happens on conversion to QString, so this must stay a QString, not auto, for hasError
  // to see the result.
  const QString text = decoder.decode(body);
  if (decoder.hasError()) throw HlsPlaylistException(QStringLiteral("HLS playlist is not valid UTF-8 text."));
  const HlsPlaylistStep step = parseHlsPlaylist(text, url);
  if (step.variant) return resolveAt(*step.variant, headers, depth + 1);
  return step.media;
}

}  // namespace kestrin
