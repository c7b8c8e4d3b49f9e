// The pure list functions of the torrent page and the mapping of engine reports, as tables.
#include "torrent/domain/torrent_list.h"
#include "torrent/data/forge_torrent_engine.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrin::torrent {
namespace {

// Feeds hand-built torrents to the list functions behind the page (filters, counts, sorting,
// progress and totals) and checks the engine report mapping that supplies such items. The
// functions take values and return values, so no controller, engine or event loop is needed. This
// builder sets what most cases depend on and uses the id as the name, which lets a sort by name be
// read from the ids. Results are mostly reduced to ids or single figures before they are compared.
TorrentItem item(const char* id, TorrentState state, int64_t total = 0, int64_t downloaded = 0) {
  return TorrentItem{.id = QString::fromLatin1(id),
                     .name = QString::fromLatin1(id),
                     .state = state,
                     .totalBytes = total,
                     .downloadedBytes = downloaded};
}

// Reduces a list to its order, so a failed comparison prints short ids instead of whole items.
std::vector<QString> ids(const std::vector<TorrentItem>& items) {
  std::vector<QString> out;
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

// The filters are not one per state: checking falls under downloading, and error matches nothing
// but the all filter. Completed and seeding stay apart.
TEST(TorrentFilters, EachFilterMatchesItsStates) {
  struct Case {
    TorrentState state;
    bool all, downloading, seeding, paused, completed;
  };
  const Case cases[] = {
      {TorrentState::checking, true, true, false, false, false},
      {TorrentState::downloading, true, true, false, false, false},
      {TorrentState::seeding, true, false, true, false, false},
      {TorrentState::paused, true, false, false, true, false},
      {TorrentState::error, true, false, false, false, false},
      {TorrentState::completed, true, false, false, false, true},
  };
  for (const auto& c : cases) {
    const auto i = item("x", c.state);
    // Adds the state's number to a failure message, since the expectations below are shared by the
    // whole table.
    SCOPED_TRACE(static_cast<int>(c.state));
    EXPECT_EQ(matchesFilter(i, TorrentFilter::all), c.all);
    EXPECT_EQ(matchesFilter(i, TorrentFilter::downloading), c.downloading);
    EXPECT_EQ(matchesFilter(i, TorrentFilter::seeding), c.seeding);
    EXPECT_EQ(matchesFilter(i, TorrentFilter::paused), c.paused);
    EXPECT_EQ(matchesFilter(i, TorrentFilter::completed), c.completed);
  }
}

// "b" drops out and "a" stays ahead of "c"; filtering must not reorder, because sorting is a
// separate step.
TEST(TorrentFilters, FilterKeepsListOrder) {
  const std::vector<TorrentItem> list{item("a", TorrentState::downloading), item("b", TorrentState::paused),
                                      item("c", TorrentState::checking)};
  EXPECT_EQ(ids(filterTorrents(list, TorrentFilter::downloading)), (std::vector<QString>{"a", "c"}));
}

// A filter that matches nothing still has an entry holding 0, so a reader can look up each filter
// without testing for it first.
TEST(TorrentStatusCounts, HoldsEveryFilterEvenForAnEmptyList) {
  const auto counts = torrentStatusCounts({});
  ASSERT_EQ(counts.size(), 5u);
  for (auto f : kTorrentFilters) EXPECT_EQ(counts.at(f), 0);
}

// Four items, but the four narrower counts add up to 1 + 1 + 1 + 0 = 3. The torrent in error is
// the difference, so the all count cannot be worked out from the others.
TEST(TorrentStatusCounts, ErrorCountsOnlyUnderAllAndCheckingUnderDownloading) {
  const auto counts =
      torrentStatusCounts({item("e", TorrentState::error), item("c", TorrentState::checking),
                           item("s", TorrentState::seeding), item("p", TorrentState::paused)});
  EXPECT_EQ(counts.at(TorrentFilter::all), 4);
  EXPECT_EQ(counts.at(TorrentFilter::downloading), 1);
  EXPECT_EQ(counts.at(TorrentFilter::seeding), 1);
  EXPECT_EQ(counts.at(TorrentFilter::paused), 1);
  EXPECT_EQ(counts.at(TorrentFilter::completed), 0);
}

// The order is a ranking made for display, with seeding ahead of checking. Descending is the exact
// reverse; each state occurs once, so ties play no part here.
TEST(TorrentSort, StatusPutsDownloadingFirstAndErrorLast) {
  const std::vector<TorrentItem> list{
      item("err", TorrentState::error),      item("done", TorrentState::completed),
      item("seed", TorrentState::seeding),   item("pause", TorrentState::paused),
      item("dl", TorrentState::downloading), item("chk", TorrentState::checking)};
  EXPECT_EQ(ids(sortTorrents(list, TorrentSort{TorrentSortKey::status, true})),
            (std::vector<QString>{"dl", "seed", "chk", "pause", "done", "err"}));
  EXPECT_EQ(ids(sortTorrents(list, TorrentSort{TorrentSortKey::status, false})),
            (std::vector<QString>{"err", "done", "pause", "chk", "seed", "dl"}));
}

// With no sort chosen, the list comes back as it was given. By plain character codes "C" would
// come before "a"; ignoring case puts it last.
TEST(TorrentSort, NoSortKeepsListOrderAndNameIgnoresCase) {
  std::vector<TorrentItem> list{item("b", TorrentState::paused), item("C", TorrentState::paused),
                                item("a", TorrentState::paused)};
  EXPECT_EQ(ids(sortTorrents(list, std::nullopt)), (std::vector<QString>{"b", "C", "a"}));
  EXPECT_EQ(ids(sortTorrents(list, TorrentSort{TorrentSortKey::name, true})),
            (std::vector<QString>{"a", "b", "C"}));
}

TEST(TorrentSort, ByNumericKeys) {
  auto a = item("a", TorrentState::downloading, 100, 50);  // progress 0.5
  a.downloadRate = 10;
  a.uploadRate = 3;
  a.seeds = 7;
  a.peers = 1;
  auto b = item("b", TorrentState::downloading, 300, 30);  // progress 0.1
  b.downloadRate = 20;
  b.uploadRate = 1;
  b.seeds = 2;
  b.peers = 9;
  const std::vector<TorrentItem> list{a, b};
  struct Case {
    TorrentSortKey key;
    std::vector<QString> ascending;
  };
  const Case cases[] = {
      {TorrentSortKey::size, {"a", "b"}},      {TorrentSortKey::progress, {"b", "a"}},
      {TorrentSortKey::downSpeed, {"a", "b"}}, {TorrentSortKey::upSpeed, {"b", "a"}},
      {TorrentSortKey::seeds, {"b", "a"}},     {TorrentSortKey::peers, {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.key));
    EXPECT_EQ(ids(sortTorrents(list, TorrentSort{c.key, true})), c.ascending);
  }
}

// A total of zero or less gives 0 instead of a division. Otherwise the ratio is held within 0 and
// 1: 25 of 100 is 0.25, 250 of 100 becomes 1, and -5 of 100 becomes 0.
TEST(TorrentProgress, ClampsAndIsZeroWithoutTotal) {
  struct Case {
    int64_t total, downloaded;
    double progress;
  };
  const Case cases[] = {{0, 0, 0.0},     {0, 500, 0.0},   {-1, 5, 0.0},
                        {100, 25, 0.25}, {100, 250, 1.0}, {100, -5, 0.0}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(item("x", TorrentState::downloading, c.total, c.downloaded).progress(), c.progress)
        << c.total << " " << c.downloaded;
  }
}

TEST(TorrentAggregate, CountsActiveAndSumsRatesOverAll) {
  auto a = item("a", TorrentState::downloading);
  a.downloadRate = 100;
  a.uploadRate = 5;
  auto b = item("b", TorrentState::paused);
  // A paused torrent is not active, yet its rate still counts towards the sum: 100 + 1 = 101.
  b.downloadRate = 1;
  auto c = item("c", TorrentState::seeding);
  // Two items at the maximum make the upload sum overflow unless the addition itself saturates.
  c.uploadRate = std::numeric_limits<int64_t>::max();
  auto d = item("d", TorrentState::seeding);
  d.uploadRate = std::numeric_limits<int64_t>::max();
  const auto agg = torrentAggregateStats({a, b, c, d});
  EXPECT_EQ(agg.count, 4);
  EXPECT_EQ(agg.activeCount, 3);
  EXPECT_EQ(agg.totalDownloadRate, 101);
  // Two saturated rates stay at the maximum instead of wrapping negative.
  EXPECT_EQ(agg.totalUploadRate, std::numeric_limits<int64_t>::max());
}

// The engine counts in unsigned 64 bits and the page in signed. The first value out of range is
// kMax + 1, which a plain cast would turn negative; from there on the result stays at kMax.
TEST(TorrentMapping, UnsignedCountersSaturateAtTheSignedMaximum) {
  struct Case {
    uint64_t in;
    int64_t out;
  };
  constexpr auto kMax = std::numeric_limits<int64_t>::max();
  const Case cases[] = {{0, 0},
                        {42, 42},
                        {static_cast<uint64_t>(kMax), kMax},
                        {static_cast<uint64_t>(kMax) + 1, kMax},
                        {std::numeric_limits<uint64_t>::max(), kMax}};
  for (const auto& c : cases) EXPECT_EQ(saturateToInt64(c.in), c.out) << c.in;
}

TEST(TorrentMapping, MapsEveryFieldAndStateByIndex) {
  kestrin::TorrentUpdate u;
  u.id = QStringLiteral("abcd");
  u.name = QStringLiteral("Name");
  u.infoHash = QStringLiteral("abcd");
  u.state = kestrin::TorrentState::completed;
  // Shows that the mapping uses the saturating conversion; the small figures after it pass through
  // unchanged.
  u.totalBytes = std::numeric_limits<uint64_t>::max();
  u.downloadedBytes = 7;
  u.seeds = 4;
  u.peers = 5;
  u.ratio = 1.5;
  u.eta = 9;
  // The index is 3 although this is the first entry, so the mapping must carry the file's own
  // index and not its place in the list.
  u.files = {kestrin::TorrentFileSnapshot{
      .index = 3, .path = "a/b", .length = 10, .downloadedBytes = 2, .selected = true}};
  u.error = QStringLiteral("oops");
  const auto i = mapUpdate(u);
  EXPECT_EQ(i.state, TorrentState::completed);
  EXPECT_EQ(i.totalBytes, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(i.downloadedBytes, 7);
  EXPECT_EQ(i.seeds, 4);
  EXPECT_EQ(i.peers, 5);
  EXPECT_DOUBLE_EQ(i.ratio, 1.5);
  EXPECT_EQ(i.eta, 9);
  ASSERT_EQ(i.files.size(), 1u);
  EXPECT_EQ(i.files[0],
            (TorrentFile{.index = 3, .path = "a/b", .length = 10, .downloadedBytes = 2, .selected = true}));
  EXPECT_EQ(i.errorMessage, QStringLiteral("oops"));
  // States are matched by number, so both enums must keep the same order from 0 to 5. A state
  // inserted into just one of them would shift the rest and fail here.
  for (int s = 0; s <= 5; ++s) {
    u.state = static_cast<kestrin::TorrentState>(s);
    EXPECT_EQ(static_cast<int>(mapUpdate(u).state), s);
  }
}

}  // namespace
}  // namespace kestrin::torrent
