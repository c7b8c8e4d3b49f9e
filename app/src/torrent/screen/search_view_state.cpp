/*
 * Turns a search state into what the view shows: error chips, the blocked hint, the category row,
 * the body and the texts of a hit. Each function works from its arguments alone and keeps nothing
 * between calls, so they can be called again in any order after a state change.
 */
#include "torrent/screen/search_view_state.h"

#include "kit/byte_labels.h"

#include <algorithm>

namespace kestrin::torrent {

// The label names the source and the tooltip is chosen by the kind of failure; only the HTTP text
// repeats the name.
std::vector<SearchErrorChip> searchErrorChips(const AppL10n& l10n, const TorrentSearchState& state,
                                              const TorrentSearchSources& sources) {
  std::vector<SearchErrorChip> chips;
  for (const auto& [id, kind] : state.errors) {
    const QString name = searchSourceName(sources, id);
    QString tooltip;
    switch (kind) {
      case SearchErrorKind::blockedName:
        tooltip = l10n.torrentSearchErrBlockedName();
        break;
      case SearchErrorKind::blockedConnection:
        tooltip = l10n.torrentSearchErrBlockedConn();
        break;
      case SearchErrorKind::timeout:
        tooltip = l10n.torrentSearchErrTimeout();
        break;
      case SearchErrorKind::http:
        tooltip = l10n.torrentSearchErrHttp(name);
        break;
      case SearchErrorKind::proxy:
        tooltip = l10n.torrentSearchErrProxy();
        break;
      case SearchErrorKind::unknown:
        tooltip = l10n.torrentSearchErrUnknown();
        break;
    }
    chips.push_back(
        SearchErrorChip{.sourceId = id, .label = l10n.torrentSearchSourceError(name), .tooltip = tooltip});
  }
  return chips;
}

bool showBlockedHint(const TorrentSearchState& state) {
  return std::any_of(state.errors.begin(), state.errors.end(), [](const auto& entry) {
    return entry.second == SearchErrorKind::blockedName || entry.second == SearchErrorKind::blockedConnection;
  });
}

bool showCategoryRow(const TorrentSearchState& state) { return !state.results.empty(); }

// The order of the checks decides. Loading hides even hits already in the state. Hits that the
// category filters out give noResults, and the category row stays up so another category can be
// picked. Without hits, an empty query gives nothing and any other query noResults.
SearchBody searchBody(const TorrentSearchState& state) {
  if (state.loading) return SearchBody::loading;
  if (!state.results.empty()) {
    return filterAndSortSearchResults(state.results, state.category, state.sortMode).empty()
               ? SearchBody::noResults
               : SearchBody::list;
  }
  if (state.query.isEmpty()) return SearchBody::nothing;
  return SearchBody::noResults;
}

QString searchCategoryLabel(const AppL10n& l10n, TorrentSearchCategory category) {
  switch (category) {
    case TorrentSearchCategory::movies:
      return l10n.torrentCatMovies();
    case TorrentSearchCategory::tv:
      return l10n.torrentCatTv();
    case TorrentSearchCategory::anime:
      return l10n.torrentCatAnime();
    case TorrentSearchCategory::music:
      return l10n.torrentCatMusic();
    case TorrentSearchCategory::games:
      return l10n.torrentCatGames();
    case TorrentSearchCategory::software:
      return l10n.torrentCatSoftware();
    case TorrentSearchCategory::other:
      return l10n.torrentCatOther();
  }
  // Reached only by a value outside the enum, which then counts as other.
  return l10n.torrentCatOther();
}

// Upper-cases the joined line, so the source name and the size unit change too: source "Abc" with
// 5 seeders and 2 leechers starts with "ABC •" and ends with "S 5 · L 2".
QString searchHitSubtitle(const TorrentSearchResult& hit) {
  return (hit.sourceName + QString::fromUtf8(" • ") + formatBytes(hit.sizeBytes) +
          QString::fromUtf8(" • S ") + QString::number(hit.seeders) + QString::fromUtf8(" · L ") +
          QString::number(hit.leechers))
      .toUpper();
}

}  // namespace kestrin::torrent
