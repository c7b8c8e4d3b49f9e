/*
 * Holds the checked files as one flag per place in the list, and picks the item a details dialog
 * shows. seedFrom fills the flags; calls that name an engine index then go through positionOf to
 * reach a place. Each change keeps _selectedCount in step, so counting needs no scan. The free
 * functions at the end read item and selection by the same places, so both must describe one file
 * list.
 */
#include "torrent/presentation/torrent_file_selection.h"

#include <algorithm>
#include <cstdint>

namespace kestrin::torrent {

TorrentItem missingTorrentItem(const QString& id) {
  TorrentItem item;
  item.id = id;
  item.name = QStringLiteral("—");
  item.infoHash = id;
  item.state = TorrentState::error;
  return item;
}

// seenListed is the caller's memory between calls: a miss while it is false gives openedWith, a
// hit sets it, and a miss after that gives the missing item.
TorrentItem detailsItemFor(const std::vector<TorrentItem>& list, const TorrentItem& openedWith,
                           bool& seenListed) {
  const auto found =
      std::find_if(list.begin(), list.end(), [&](const TorrentItem& i) { return i.id == openedWith.id; });
  if (found != list.end()) {
    seenListed = true;
    return *found;
  }
  return seenListed ? missingTorrentItem(openedWith.id) : openedWith;
}

void TorrentFileSelection::seedFrom(const TorrentItem& item) {
  if (_seeded && _flags.size() == item.files.size()) return;
  const std::size_t count = item.files.size();
  _indices.resize(count);
  _flags.assign(count, false);
  _positions.clear();
  // Indices 0, 1, 2 equal their places and need no map; 0, 2, 5 clear this flag and map 2 to place
  // 1 and 5 to place 2.
  _identity = true;
  _selectedCount = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const TorrentFile& file = item.files[i];
    _indices[i] = file.index;
    if (file.index != static_cast<int64_t>(i)) _identity = false;
    if (file.selected) {
      _flags[i] = true;
      ++_selectedCount;
    }
  }
  if (!_identity)
    for (std::size_t i = 0; i < count; ++i) _positions.emplace(_indices[i], i);
  // An empty list leaves seeded() false.
  _seeded = count > 0;
}

std::optional<std::size_t> TorrentFileSelection::positionOf(int64_t index) const {
  if (_identity) {
    if (index < 0 || static_cast<std::size_t>(index) >= _flags.size()) return std::nullopt;
    return static_cast<std::size_t>(index);
  }
  const auto found = _positions.find(index);
  if (found == _positions.end()) return std::nullopt;
  return found->second;
}

void TorrentFileSelection::setAt(std::size_t position, bool selected) {
  // A repeated value must not move the count a second time.
  if (position >= _flags.size() || _flags[position] == selected) return;
  _flags[position] = selected;
  if (selected)
    ++_selectedCount;
  else
    --_selectedCount;
}

void TorrentFileSelection::set(int64_t index, bool selected) {
  if (const auto position = positionOf(index)) setAt(*position, selected);
}

void TorrentFileSelection::setAll(bool selected) {
  _flags.assign(_flags.size(), selected);
  _selectedCount = selected ? _flags.size() : 0;
}

bool TorrentFileSelection::isSelected(int64_t index) const {
  const auto position = positionOf(index);
  return position && _flags[*position];
}

std::vector<int64_t> TorrentFileSelection::selectedIndices() const {
  std::vector<int64_t> out;
  out.reserve(_selectedCount);
  for (std::size_t i = 0; i < _flags.size(); ++i)
    if (_flags[i]) out.push_back(_indices[i]);
  // Place order is already ascending when indices and places agree.
  if (!_identity) std::sort(out.begin(), out.end());
  return out;
}

int64_t chosenBytes(const TorrentItem& item, const TorrentFileSelection& selection) {
  if (item.files.empty()) return item.totalBytes;
  int64_t sum = 0;
  for (std::size_t i = 0; i < item.files.size(); ++i) {
    // A file of 100 bytes with 30 done adds 70; one with more done than its length adds 0 instead
    // of lowering the sum.
    const int64_t left = std::max<int64_t>(0, item.files[i].length - item.files[i].downloadedBytes);
    // Sizes come from strangers' metadata: a sum past the largest value stays there.
    if (selection.isSelectedAt(i)) sum = left > INT64_MAX - sum ? INT64_MAX : sum + left;
  }
  return sum;
}

bool canApplySelection(const TorrentItem& item, const TorrentFileSelection& selection) {
  return !item.files.empty() && selection.selectedCount() > 0;
}

bool canStartSelection(const TorrentItem& item, const TorrentFileSelection& selection) {
  return item.files.empty() || selection.selectedCount() > 0;
}

}  // namespace kestrin::torrent
