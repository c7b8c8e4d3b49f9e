#pragma once

// What the search view shows for a search state, without widgets.
#include "l10n/app_l10n.h"
#include "torrent/search/torrent_search_controller.h"

#include <QString>

#include <vector>

namespace kestrin::torrent {

struct SearchErrorChip {
  QString sourceId;
  QString label;    // "Source The Pirate Bay failed"
  QString tooltip;  // the reason by kind
  friend bool operator==(const SearchErrorChip&, const SearchErrorChip&) = default;
};

// One chip per failed source, in the order of the failures.
std::vector<SearchErrorChip> searchErrorChips(const AppL10n& l10n, const TorrentSearchState& state,
                                              const TorrentSearchSources& sources);
// True when some source looked blocked (its name did not resolve or its connection failed).
bool showBlockedHint(const TorrentSearchState& state);

enum class SearchBody { loading, list, noResults, nothing };
// The category row shows whenever the search has hits, even when the category hides them all.
bool showCategoryRow(const TorrentSearchState& state);
SearchBody searchBody(const TorrentSearchState& state);

QString searchCategoryLabel(const AppL10n& l10n, TorrentSearchCategory category);
// "THE PIRATE BAY • 1.4 GB • S 120 · L 8".
QString searchHitSubtitle(const TorrentSearchResult& hit);

}  // namespace kestrin::torrent
