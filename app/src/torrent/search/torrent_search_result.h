#pragma once

#include <QString>

#include <cstdint>

namespace kestrin::torrent {

enum class TorrentSearchCategory { movies, tv, anime, music, games, software, other };
inline constexpr TorrentSearchCategory kTorrentSearchCategories[] = {
    TorrentSearchCategory::movies, TorrentSearchCategory::tv,    TorrentSearchCategory::anime,
    TorrentSearchCategory::music,  TorrentSearchCategory::games, TorrentSearchCategory::software,
    TorrentSearchCategory::other};

// Why a source failed, as the search view explains it.
enum class SearchErrorKind { blockedName, blockedConnection, timeout, http, proxy, unknown };

// One hit of an index.
struct TorrentSearchResult {
  QString title;
  QString magnet;
  QString infoHash;  // as the index gave it, letter case included
  QString sourceName;
  int64_t sizeBytes = 0;
  int64_t seeders = 0;
  int64_t leechers = 0;
  TorrentSearchCategory category = TorrentSearchCategory::other;
  friend bool operator==(const TorrentSearchResult&, const TorrentSearchResult&) = default;
};

}  // namespace kestrin::torrent
