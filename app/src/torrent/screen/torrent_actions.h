#pragma once

// The table header's sort cycle and the action menus of rows and tiles.
#include "torrent/domain/torrent_item.h"

#include <QString>

#include <optional>
#include <vector>

namespace kestrin::torrent {

// Another key (or none) sorts this key ascending; ascending turns descending; descending
// clears the sort, so the page's own order returns.
std::optional<TorrentSort> nextHeaderSort(const std::optional<TorrentSort>& current, TorrentSortKey tapped);

enum class TorrentMenuEntry { pause, resume, chooseFiles, copyMagnet, openFolder, remove, removeWithData };

// The fixed identifier an entry dispatches on ("pause", "chooseFiles", ...).
QString menuEntryId(TorrentMenuEntry entry);

// Pause only for active torrents, resume only for paused ones; the row always lists the
// open-folder entry, the tile only once it has an open-folder action.
std::vector<TorrentMenuEntry> rowMenuEntries(const TorrentItem& item);
std::vector<TorrentMenuEntry> tileMenuEntries(const TorrentItem& item, bool canOpenFolder);

}  // namespace kestrin::torrent
