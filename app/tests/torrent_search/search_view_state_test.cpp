// The search view's chips, hint and body for a search state.
#include "torrent/screen/search_view_state.h"
#include "l10n/lookup_app_l10n.h"

#include <gtest/gtest.h>

namespace kestrin::torrent {
namespace {

TorrentSearchSources sources() {
  return torrentSearchSources([] { return TorrentSearchEndpoints{}; });
}

TEST(SearchViewState, ChipsPerFailedSourceWithTheirReasons) {
  const AppL10n l10n = lookupAppL10n("en");
  TorrentSearchState state;
  state.errors = {{"apibay", SearchErrorKind::http}, {"nyaa", SearchErrorKind::timeout}};
  // Chips keep the order of the errors. The http reason repeats the source's name, while the
  // timeout reason stands without it.
  EXPECT_EQ(searchErrorChips(l10n, state, sources()),
            (std::vector<SearchErrorChip>{
                {"apibay", "Source The Pirate Bay failed", "server error (The Pirate Bay)"},
                {"nyaa", "Source Nyaa failed", "timed out"},
            }));
  EXPECT_FALSE(showBlockedHint(state));
  // Neither the http nor the timeout error raised the hint; adding one blockedName error among
  // them is enough.
  state.errors.emplace_back("yts", SearchErrorKind::blockedName);
  EXPECT_TRUE(showBlockedHint(state));
}

TEST(SearchViewState, BodyByStateAndCategoryRowWhileThereAreHits) {
  TorrentSearchState state;
  EXPECT_EQ(searchBody(state), SearchBody::nothing);
  state.loading = true;
  // The query stays set once loading ends, and that is what separates noResults from the untouched
  // state's nothing.
  state.query = "x";
  EXPECT_EQ(searchBody(state), SearchBody::loading);
  state.loading = false;
  EXPECT_EQ(searchBody(state), SearchBody::noResults);
  state.results = {TorrentSearchResult{.title = "Film", .category = TorrentSearchCategory::movies}};
  EXPECT_EQ(searchBody(state), SearchBody::list);
  // The only hit is a movie, so the anime filter hides it and the body reads noResults. The
  // category row looks at the unfiltered results and stays, leaving a way back.
  state.category = TorrentSearchCategory::anime;
  EXPECT_EQ(searchBody(state), SearchBody::noResults);
  EXPECT_TRUE(showCategoryRow(state));
}

TEST(SearchViewState, HitSubtitleInUpperCase) {
  const TorrentSearchResult hit{
      .sourceName = "The Pirate Bay", .sizeBytes = 1503238553, .seeders = 120, .leechers = 8};
  // Sizes use binary units: 1503238553 / 1024^3 is about 1.4, where decimal units would give 1.5.
  EXPECT_EQ(searchHitSubtitle(hit), QString::fromUtf8("THE PIRATE BAY • 1.4 GB • S 120 · L 8"));
}

}  // namespace
}  // namespace kestrin::torrent
