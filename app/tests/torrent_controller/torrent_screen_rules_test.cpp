// What rows, tiles, menus and the page's header show and act on, as tables.
#include "l10n/lookup_app_l10n.h"
#include "torrent/screen/torrent_actions.h"
#include "torrent/screen/torrent_page_state.h"
#include "torrent/screen/torrent_row_format.h"

#include <gtest/gtest.h>

namespace kestrin::torrent {
namespace {

// Feeds hand-built torrents to the functions that decide what a row, tile, menu or header button
// shows, with no engine and no widget involved. This helper uses one string as both id and name,
// so a selection made by id can be followed through a filtered list. TorrentPageState is the one
// object here that remembers anything: it keeps the selected ids while the caller passes in the
// currently listed items on each call. The page tests therefore call it several times in a row,
// and the order of those calls is part of what they check.
TorrentItem item(const char* id, TorrentState state, double ratio = 0.0) {
  return TorrentItem{
      .id = QString::fromLatin1(id), .name = QString::fromLatin1(id), .state = state, .ratio = ratio};
}

TEST(TorrentEta, FormatsHoursMinutesAndSeconds) {
  struct Case {
    int64_t seconds;
    const char* text;
  };
  // At most two units appear and zero parts are left out: 3725 s is 1 h 2 min 5 s and gives "1H
  // 2M", while 3600 s gives just "1H". Hours do not roll over into days: 400000 s is 111 h with
  // 400 s left, hence "111H 6M". Negative input reads like zero.
  const Case cases[] = {{-3, "0S"},      {0, "0S"},          {45, "45S"},       {59, "59S"},
                        {60, "1M"},      {125, "2M 5S"},     {3599, "59M 59S"}, {3600, "1H"},
                        {3725, "1H 2M"}, {400000, "111H 6M"}};
  for (const auto& c : cases) EXPECT_EQ(formatEta(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

TEST(TorrentProgressText, RoundsHalvesUpAndSaysCompletedOnlyWhenCompleted) {
  const AppL10n l10n = lookupAppL10n("en");
  struct Case {
    TorrentState state;
    int64_t total, downloaded;
    const char* cell;
    const char* tile;
  };
  // A torrent still downloading may read 100%, since 995 of 1000 bytes is 99.5 % and rounds up;
  // only the completed state yields the word. A total of zero must give 0% instead of dividing by
  // it, even with 10 bytes already counted.
  const Case cases[] = {
      {TorrentState::downloading, 1000, 995, "100%", "100%"},  // 99.5 %
      {TorrentState::downloading, 1000, 994, "99%", "99%"},
      {TorrentState::downloading, 1000, 5, "1%", "1%"},  // 0.5 %
      {TorrentState::seeding, 1000, 1000, "100%", "100%"},
      {TorrentState::completed, 1000, 1000, "Completed", "100%"},
      {TorrentState::completed, 0, 0, "Completed", "0%"},
      {TorrentState::checking, 0, 10, "0%", "0%"},
  };
  for (const auto& c : cases) {
    auto i = item("x", c.state);
    i.totalBytes = c.total;
    i.downloadedBytes = c.downloaded;
    EXPECT_EQ(progressCellText(l10n, i), QString::fromLatin1(c.cell)) << c.downloaded;
    EXPECT_EQ(tilePercentText(i), QString::fromLatin1(c.tile)) << c.downloaded;
  }
}

TEST(TorrentRates, DashWithoutTraffic) {
  EXPECT_EQ(rateText(0), QString::fromUtf8("—"));
  EXPECT_EQ(rateText(-1), QString::fromUtf8("—"));
  EXPECT_EQ(rateText(2048), QStringLiteral("2.0 KB/s"));
}

TEST(TorrentCopyMagnet, HashAndEncodedNameWithoutTrackers) {
  auto i = item("id", TorrentState::paused);
  i.name = QStringLiteral("A & B");
  i.infoHash = QStringLiteral("ABC");
  // The ampersand in the name has to become %26, or it would end the dn parameter and start
  // another one.
  EXPECT_EQ(copyMagnetText(i), QStringLiteral("magnet:?xt=urn:btih:ABC&dn=A%20%26%20B"));
}

TEST(TorrentHeaderSort, CyclesAscendingDescendingCleared) {
  using K = TorrentSortKey;
  // No value means the list has no header sort, which is both the start and the end of the cycle.
  std::optional<TorrentSort> sort;
  sort = nextHeaderSort(sort, K::size);
  EXPECT_EQ(sort, (TorrentSort{K::size, true}));
  sort = nextHeaderSort(sort, K::size);
  EXPECT_EQ(sort, (TorrentSort{K::size, false}));
  // Another column starts ascending whatever the direction of the old one. The result is not
  // stored, so the next call still continues from size descending and clears it.
  EXPECT_EQ(nextHeaderSort(sort, K::name), (TorrentSort{K::name, true}));
  sort = nextHeaderSort(sort, K::size);
  EXPECT_EQ(sort, std::nullopt);
}

TEST(TorrentMenus, EntriesPerState) {
  using E = TorrentMenuEntry;
  struct Case {
    TorrentState state;
    std::vector<E> row;
  };
  // Entries that follow the state-dependent head in each row menu. The vectors are compared whole,
  // so the order counts too.
  const std::vector<E> tail{E::chooseFiles, E::copyMagnet, E::openFolder, E::remove, E::removeWithData};
  const auto with = [&tail](std::vector<E> head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // Error and completed offer neither pause nor resume, so their menus are the tail alone.
  const Case cases[] = {{TorrentState::paused, with({E::resume})},
                        {TorrentState::seeding, with({E::pause})},
                        {TorrentState::downloading, with({E::pause})},
                        {TorrentState::checking, with({E::pause})},
                        {TorrentState::error, with({})},
                        {TorrentState::completed, with({})}};
  for (const auto& c : cases)
    EXPECT_EQ(rowMenuEntries(item("x", c.state)), c.row) << static_cast<int>(c.state);
  // With false as the second argument the tile's menu has no openFolder entry, which the row menu
  // offers in all six states above.
  EXPECT_EQ(tileMenuEntries(item("x", TorrentState::paused), false),
            (std::vector<E>{E::resume, E::chooseFiles, E::copyMagnet, E::remove, E::removeWithData}));
  EXPECT_EQ(menuEntryId(E::removeWithData), QStringLiteral("removeWithData"));
  EXPECT_EQ(menuEntryId(E::chooseFiles), QStringLiteral("chooseFiles"));
}

TEST(TorrentPage, TableOnlyWhenStrictlyWiderThan800) {
  EXPECT_FALSE(useTorrentTable(800));
  EXPECT_TRUE(useTorrentTable(801));
}

TEST(TorrentPage, HeaderButtonsFollowTheWholeList) {
  // A paused torrent leaves nothing to pause but something to resume. An empty list disables both
  // buttons, and a torrent being checked counts as one that can be paused.
  const std::vector<TorrentItem> onePaused{item("p", TorrentState::paused)};
  EXPECT_FALSE(pauseButtonEnabled(onePaused));
  EXPECT_TRUE(resumeButtonEnabled(onePaused));
  EXPECT_FALSE(pauseButtonEnabled({}));
  EXPECT_FALSE(resumeButtonEnabled({}));
  EXPECT_TRUE(pauseButtonEnabled({item("c", TorrentState::checking)}));
}

TEST(TorrentPage, BulkActionsActOnTheListedSelectionOnly) {
  const std::vector<TorrentItem> all{item("a", TorrentState::downloading), item("b", TorrentState::paused),
                                     item("c", TorrentState::seeding)};
  TorrentPageState page;
  page.setSelected("a", true);
  page.setSelected("b", true);
  // Of the selected a and b this list holds just b, so b is the target although it is already
  // paused; the target follows the selection, not the state.
  const auto pausedOnly = visibleTorrents(all, TorrentFilter::paused, std::nullopt);
  EXPECT_EQ(page.pauseTarget(pausedOnly), (BulkTarget{.ids = {"b"}}));
  EXPECT_TRUE(page.removeEnabled(pausedOnly));

  const auto seedingOnly = visibleTorrents(all, TorrentFilter::seeding, std::nullopt);
  // None of the selected ids is listed here, so pause and resume fall back to all torrents. Remove
  // has no such fallback and is disabled instead, which keeps a hidden selection from deleting
  // anything.
  EXPECT_EQ(page.pauseTarget(seedingOnly), (BulkTarget{.all = true}));
  EXPECT_EQ(page.resumeTarget(seedingOnly), (BulkTarget{.all = true}));
  EXPECT_FALSE(page.removeEnabled(seedingOnly));

  // A filter change keeps the hidden selection; remove takes only the listed ids and clears.
  EXPECT_EQ(page.takeRemoveTargets(pausedOnly), (std::vector<QString>{"b"}));
  // The hidden id a was not among the removed ones, yet it is deselected as well.
  EXPECT_TRUE(page.selectedIds().isEmpty());
}

TEST(TorrentPage, SelectAllAndSearchModeClearing) {
  const std::vector<TorrentItem> visible{item("a", TorrentState::paused), item("b", TorrentState::paused)};
  TorrentPageState page;
  // An id outside the visible list: it does not count as listed, and it must survive both
  // selecting and deselecting all listed items.
  page.setSelected("hidden", true);
  EXPECT_FALSE(page.allListedSelected(visible));
  page.selectAllListed(visible, true);
  EXPECT_TRUE(page.allListedSelected(visible));
  page.selectAllListed(visible, false);
  EXPECT_EQ(page.selectedIds(), QSet<QString>{"hidden"});
  page.setSearchMode(false);
  EXPECT_FALSE(page.selectedIds().isEmpty());
  page.setSearchMode(true);
  EXPECT_TRUE(page.selectedIds().isEmpty());
}

TEST(TorrentPage, OverallRatioIsThePlainMean) {
  EXPECT_DOUBLE_EQ(overallRatio({}), 0.0);
  // The mean is unweighted and counts each torrent whatever its state: (2.0 + 0.0 + 1.0) / 3 =
  // 1.0. An empty list gives 0.0 instead of a division by zero.
  EXPECT_DOUBLE_EQ(
      overallRatio({item("a", TorrentState::seeding, 2.0), item("b", TorrentState::checking, 0.0),
                    item("c", TorrentState::paused, 1.0)}),
      1.0);
}

TEST(TorrentDetails, FallsBackToTheOpeningItemUntilListedThenToTheDash) {
  // The placeholder stands for a torrent that was just added and is not in the list yet. Once an
  // item with the same id is listed, that item wins.
  const auto opened = TorrentItem::placeholder("new", "file.torrent");
  auto listed = item("new", TorrentState::paused);
  EXPECT_EQ(detailsDialogItem({}, "new", opened), opened);
  EXPECT_EQ(detailsDialogItem({listed}, "new", opened), listed);
  // With neither a listed nor an opening item the dialog still gets something to show: a dash as
  // name, the error state, and the requested id in place of the info hash.
  const auto gone = detailsDialogItem({}, "old", std::nullopt);
  EXPECT_EQ(gone.name, QString::fromUtf8("—"));
  EXPECT_EQ(gone.state, TorrentState::error);
  EXPECT_EQ(gone.infoHash, QStringLiteral("old"));
}

}  // namespace
}  // namespace kestrin::torrent
