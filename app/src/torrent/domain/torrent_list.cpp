/*
 * Derives what a torrent list shows from a vector of items: filtered and sorted copies, a count
 * per filter and summed rates. The input is left untouched and no state is kept between calls. One
 * predicate, matchesFilter, decides both the filtered list and the counts, so a filter's number
 * agrees with the rows it yields. Sorting goes through a three-way comparison by key, which ranks
 * states by statusRank.
 */
#include "torrent/domain/torrent_list.h"

#include <algorithm>
#include <compare>
#include <cstdint>

namespace kestrin::torrent {

bool matchesFilter(const TorrentItem& item, TorrentFilter filter) {
  switch (filter) {
    case TorrentFilter::all:
      return true;
    case TorrentFilter::downloading:
      return item.state == TorrentState::downloading || item.state == TorrentState::checking;
    case TorrentFilter::seeding:
      return item.state == TorrentState::seeding;
    case TorrentFilter::paused:
      return item.state == TorrentState::paused;
    case TorrentFilter::completed:
      return item.state == TorrentState::completed;
  }
  return false;
}

std::vector<TorrentItem> filterTorrents(const std::vector<TorrentItem>& items, TorrentFilter filter) {
  std::vector<TorrentItem> out;
  std::copy_if(items.begin(), items.end(), std::back_inserter(out),
               [filter](const TorrentItem& item) { return matchesFilter(item, filter); });
  return out;
}

// An item is counted under each filter it matches: a checking torrent adds one to all and one to
// downloading, so the counts don't sum to the number of items.
std::map<TorrentFilter, int64_t> torrentStatusCounts(const std::vector<TorrentItem>& items) {
  std::map<TorrentFilter, int64_t> counts;
  for (auto filter : kTorrentFilters) counts[filter] = 0;
  for (const auto& item : items) {
    for (auto filter : kTorrentFilters) {
      if (matchesFilter(item, filter)) ++counts[filter];
    }
  }
  return counts;
}

int statusRank(TorrentState state) {
  switch (state) {
    case TorrentState::downloading:
      return 0;
    case TorrentState::seeding:
      return 1;
    case TorrentState::checking:
      return 2;
    case TorrentState::paused:
      return 3;
    case TorrentState::completed:
      return 4;
    case TorrentState::error:
      return 5;
  }
  // Reached only by a value outside the named states; it ranks with error, at the end.
  return 5;
}

namespace {

// The order is weak, not strong: names are compared in lower case, so "Foo" and "foo" are
// equivalent without being equal.
std::weak_ordering compareByKey(const TorrentItem& a, const TorrentItem& b, TorrentSortKey key) {
  switch (key) {
    case TorrentSortKey::name: {
      const int c = a.name.toLower().compare(b.name.toLower());
      return c < 0   ? std::weak_ordering::less
             : c > 0 ? std::weak_ordering::greater
                     : std::weak_ordering::equivalent;
    }
    case TorrentSortKey::size:
      return a.totalBytes <=> b.totalBytes;
    // Compared by hand because <=> on doubles gives a partial ordering, which doesn't convert to
    // the weak ordering returned here.
    case TorrentSortKey::progress: {
      const double pa = a.progress();
      const double pb = b.progress();
      return pa < pb   ? std::weak_ordering::less
             : pa > pb ? std::weak_ordering::greater
                       : std::weak_ordering::equivalent;
    }
    case TorrentSortKey::downSpeed:
      return a.downloadRate <=> b.downloadRate;
    case TorrentSortKey::upSpeed:
      return a.uploadRate <=> b.uploadRate;
    case TorrentSortKey::seeds:
      return a.seeds <=> b.seeds;
    case TorrentSortKey::peers:
      return a.peers <=> b.peers;
    case TorrentSortKey::status:
      return statusRank(a.state) <=> statusRank(b.state);
  }
  return std::weak_ordering::equivalent;
}

}  // namespace

std::vector<TorrentItem> sortTorrents(const std::vector<TorrentItem>& items,
                                      const std::optional<TorrentSort>& sort) {
  std::vector<TorrentItem> out = items;
  // Without a sort the result is a plain copy in list order.
  if (!sort) return out;
  const TorrentSort s = *sort;
  // Stable, so ties read the same on every repaint.
  std::stable_sort(out.begin(), out.end(), [s](const TorrentItem& a, const TorrentItem& b) {
    const auto order = compareByKey(a, b, s.key);
    // Descending flips the test instead of reversing the sorted list, so tied items keep their
    // input order in both directions. Ties must give false either way, as stable_sort needs a
    // strict ordering.
    return s.ascending ? order < 0 : order > 0;
  });
  return out;
}

namespace {

// Rates are saturated engine values; a sum of two maxima must not wrap to a negative rate.
int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  // A sum overflows only when both operands have the same sign, so the sign of b alone tells which
  // end to clamp to.
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

}  // namespace

TorrentAggregate torrentAggregateStats(const std::vector<TorrentItem>& items) {
  TorrentAggregate aggregate;
  aggregate.count = static_cast<int64_t>(items.size());
  for (const auto& item : items) {
    if (isActiveState(item.state)) ++aggregate.activeCount;
    aggregate.totalDownloadRate = saturatingAdd(aggregate.totalDownloadRate, item.downloadRate);
    aggregate.totalUploadRate = saturatingAdd(aggregate.totalUploadRate, item.uploadRate);
  }
  return aggregate;
}

}  // namespace kestrin::torrent
