#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>
#include <stdexcept>

#include "download/data/header_parser.h"

namespace kestrin {

class HlsPlaylistException : public std::runtime_error {
 public:
  explicit HlsPlaylistException(const QString& message)
      : std::runtime_error(message.toStdString()), _message(message) {}
  QString message() const { return _message; }

 private:
  QString _message;
};

// A media playlist: its own address and the absolute segment addresses in playlist order.
struct HlsPlaylist {
  QString playlistUrl;
  QStringList segments;
};

// Master playlists that point at master playlists are followed this deep, no further: a
// playlist whose variant leads back to itself must not be fetched for ever.
inline constexpr int kMaxHlsPlaylistNesting = 5;
// Upper bounds of what one playlist may hold, far above any real stream.
inline constexpr qsizetype kMaxHlsPlaylistBytes = 16 * 1024 * 1024;
inline constexpr qsizetype kMaxHlsSegments = 200000;

// One parsed playlist: either the best variant of a master playlist, or the segments.
struct HlsPlaylistStep {
  std::optional<QUrl> variant;
  HlsPlaylist media;
};

// Parses one playlist text fetched from playlistUrl. Throws HlsPlaylistException.
HlsPlaylistStep parseHlsPlaylist(const QString& text, const QUrl& playlistUrl);

// Resolves a playlist reference by RFC 3986; a relative reference without a query of its own
// takes the playlist address's query (its access tokens, for example).
QUrl resolveHlsUri(const QUrl& base, const QString& reference);

// Fetches and follows playlists to the media playlist.
class HlsPlaylistResolver {
 public:
  // GET of a playlist body; throws on transport errors and on status 400 or above.
  using FetchText = std::function<QByteArray(const QUrl& url, const HeaderMap& headers)>;

  explicit HlsPlaylistResolver(FetchText fetch) : _fetch(std::move(fetch)) {}

  HlsPlaylist resolve(const QString& playlistUrl, const HeaderMap& headers) const;

 private:
  HlsPlaylist resolveAt(const QUrl& url, const HeaderMap& headers, int depth) const;

  FetchText _fetch;
};

}  // namespace kestrin
