#pragma once

// Asks every enabled index at once, each bounded by 10 s, and merges their hits into one list
// without duplicate torrents; failed sources are kept with the reason.
#include "core/async.h"
#include "core/clock.h"
#include "core/http_client.h"
#include "core/state_notifier.h"
#include "torrent/search/search_errors.h"
#include "torrent/search/torrent_search_result.h"
#include "torrent/search/torrent_search_source.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kestrin::torrent {

inline constexpr std::chrono::seconds kSearchSourceTimeout{10};

enum class TorrentSearchSortMode { seeds, episode };

struct TorrentSearchState {
  bool loading = false;
  QString query;
  std::vector<TorrentSearchResult> results;  // no duplicate hashes, most seeders first
  // Per failed source id, in the order the failures happened.
  std::vector<std::pair<QString, SearchErrorKind>> errors;
  std::optional<TorrentSearchCategory> category;
  TorrentSearchSortMode sortMode = TorrentSearchSortMode::seeds;

  struct Changes {
    std::optional<std::optional<TorrentSearchCategory>> category;  // set to nullopt inside to clear
    std::optional<TorrentSearchSortMode> sortMode;
  };
  TorrentSearchState copyWith(const Changes& changes) const;

  friend bool operator==(const TorrentSearchState&, const TorrentSearchState&) = default;
};

struct SeriesEpisode {
  QString seriesTitle;
  std::optional<int> season;
  std::optional<int> episode;
  friend bool operator==(const SeriesEpisode&, const SeriesEpisode&) = default;
};

// S01E05, 1x05 or Season 1 Episode 5, the first pattern that matches anywhere; the series title
// is what precedes the match, lower-cased with every other run of characters one space.
SeriesEpisode parseSeriesEpisode(const QString& title);

std::vector<TorrentSearchResult> filterAndSortSearchResults(const std::vector<TorrentSearchResult>& results,
                                                            std::optional<TorrentSearchCategory> category,
                                                            TorrentSearchSortMode sortMode);

// One result per lower-cased hash: the first seen, replaced only by strictly more seeders, at
// the first one's position; then most seeders first.
std::vector<TorrentSearchResult> mergeSearchResults(const std::vector<TorrentSearchResult>& hits);

class TorrentSearchController : public StateNotifier<TorrentSearchState> {
 public:
  // A new client per search, built from the proxy settings current at the call.
  using HttpClientFactory = std::function<std::unique_ptr<HttpClient>()>;
  using EnabledSourceIds = std::function<QSet<QString>()>;

  TorrentSearchController(TorrentSearchSources sources, HttpClientFactory httpClientFactory,
                          EnabledSourceIds enabledSourceIds, Clock& clock);
  ~TorrentSearchController() override;

  // Completes once the final state is set.
  QFuture<void> search(const QString& query);
  void setCategory(std::optional<TorrentSearchCategory> category);
  void setSortMode(TorrentSearchSortMode mode);
  void dispose() { _disposed = true; }

  const TorrentSearchSources& sources() const { return _sources; }

 private:
  Async<void> run(QString query);

  TorrentSearchSources _sources;
  HttpClientFactory _httpClientFactory;
  EnabledSourceIds _enabledSourceIds;
  Clock& _clock;
  bool _disposed = false;
  std::unique_ptr<QObject> _context;
};

}  // namespace kestrin::torrent
