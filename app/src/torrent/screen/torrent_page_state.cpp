/*
 * Keeps the torrent page's selection and derives button states, the shown list and summary values
 * from the torrents passed in. The selection holds ids and may name torrents that the filter hides
 * or the list no longer has, so bulk actions first narrow it to the visible list.
 */
#include "torrent/screen/torrent_page_state.h"

#include "torrent/domain/torrent_list.h"

#include <algorithm>

namespace kestrin::torrent {

bool useTorrentTable(int availableWidth) { return availableWidth > kTorrentTableMinWidth; }

void TorrentPageState::setSearchMode(bool searchMode) {
  _searchMode = searchMode;
  // Leaving search mode does not bring the old selection back.
  if (searchMode) _selectedIds.clear();
}

void TorrentPageState::setSelected(const QString& id, bool selected) {
  if (selected) {
    _selectedIds.insert(id);
  } else {
    _selectedIds.remove(id);
  }
}

// Selected ids outside the visible list keep their state.
void TorrentPageState::selectAllListed(const std::vector<TorrentItem>& visible, bool selected) {
  for (const auto& item : visible) setSelected(item.id, selected);
}

std::vector<QString> TorrentPageState::takeRemoveTargets(const std::vector<TorrentItem>& visible) {
  // Taken before the clear, which also drops selected ids the list does not show.
  auto targets = effectiveSelection(visible);
  _selectedIds.clear();
  return targets;
}

std::vector<QString> TorrentPageState::effectiveSelection(const std::vector<TorrentItem>& visible) const {
  std::vector<QString> ids;
  for (const auto& item : visible) {
    if (_selectedIds.contains(item.id)) ids.push_back(item.id);
  }
  return ids;
}

// An empty list counts as all selected, since all_of has nothing to reject.
bool TorrentPageState::allListedSelected(const std::vector<TorrentItem>& visible) const {
  return std::all_of(visible.begin(), visible.end(),
                     [this](const TorrentItem& item) { return _selectedIds.contains(item.id); });
}

// A selection of hidden torrents alone still means all: selection {a} with visible list {b} gives
// all = true and no ids.
BulkTarget TorrentPageState::pauseTarget(const std::vector<TorrentItem>& visible) const {
  auto ids = effectiveSelection(visible);
  return ids.empty() ? BulkTarget{.all = true} : BulkTarget{.ids = std::move(ids)};
}

BulkTarget TorrentPageState::resumeTarget(const std::vector<TorrentItem>& visible) const {
  return pauseTarget(visible);
}

// Removal has no fallback to every torrent, so it needs a listed selection.
bool TorrentPageState::removeEnabled(const std::vector<TorrentItem>& visible) const {
  return !effectiveSelection(visible).empty();
}

std::vector<TorrentItem> visibleTorrents(const std::vector<TorrentItem>& items, TorrentFilter filter,
                                         const std::optional<TorrentSort>& sort) {
  return sortTorrents(filterTorrents(items, filter), sort);
}

bool pauseButtonEnabled(const std::vector<TorrentItem>& items) {
  return std::any_of(items.begin(), items.end(), [](const TorrentItem& i) { return isActiveState(i.state); });
}

bool resumeButtonEnabled(const std::vector<TorrentItem>& items) {
  return std::any_of(items.begin(), items.end(),
                     [](const TorrentItem& i) { return i.state == TorrentState::paused; });
}

// Each torrent weighs the same whatever its size: ratios 3.0 and 1.0 give 2.0. The empty check
// avoids dividing by zero.
double overallRatio(const std::vector<TorrentItem>& items) {
  if (items.empty()) return 0.0;
  double sum = 0.0;
  for (const auto& item : items) sum += item.ratio;
  return sum / static_cast<double>(items.size());
}

}  // namespace kestrin::torrent

namespace kestrin::torrent {

TorrentItem detailsDialogItem(const std::vector<TorrentItem>& items, const QString& id,
                              const std::optional<TorrentItem>& openedWith) {
  for (const auto& item : items) {
    if (item.id == id) return item;
  }
  if (openedWith && openedWith->id == id) return *openedWith;
  // With no item to copy from, the id also fills the info hash and the state is error.
  return TorrentItem{.id = id, .name = QString::fromUtf8("—"), .infoHash = id, .state = TorrentState::error};
}

}  // namespace kestrin::torrent
