#pragma once

// Pure functions over the torrent list that the torrent page filters, counts, sorts and sums by.
#include "torrent/domain/torrent_item.h"

#include <map>
#include <optional>
#include <vector>

namespace kestrin::torrent {

// all matches every item; downloading also matches checking; the others their own state alone,
// so an item in error shows only under all.
bool matchesFilter(const TorrentItem& item, TorrentFilter filter);

std::vector<TorrentItem> filterTorrents(const std::vector<TorrentItem>& items, TorrentFilter filter);

// Every filter, counted even when zero.
std::map<TorrentFilter, int64_t> torrentStatusCounts(const std::vector<TorrentItem>& items);

// No sort keeps the list order. Items that compare equal keep no guaranteed order.
std::vector<TorrentItem> sortTorrents(const std::vector<TorrentItem>& items,
                                      const std::optional<TorrentSort>& sort);

TorrentAggregate torrentAggregateStats(const std::vector<TorrentItem>& items);

// The status column's order: downloading first, error last.
int statusRank(TorrentState state);

}  // namespace kestrin::torrent
