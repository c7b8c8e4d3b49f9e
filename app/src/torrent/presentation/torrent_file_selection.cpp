#include "torrent/presentation/torrent_file_selection.h"

#include <algorithm>

namespace kestrin::torrent {

TorrentItem missingTorrentItem(const QString& id) {
  TorrentItem item;
  item.id = id;
  item.name = QStringLiteral("—");
  item.infoHash = id;
  item.state = TorrentState::error;
  return item;
}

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
  if (_seeded && _entries.size() == item.files.size()) return;
  _entries.clear();
  for (const auto& file : item.files) _entries.emplace_back(file.index, file.selected);
  _seeded = !item.files.empty();
}

void TorrentFileSelection::set(int64_t index, bool selected) {
  for (auto& [i, value] : _entries)
    if (i == index) value = selected;
}

void TorrentFileSelection::setAll(bool selected) {
  for (auto& entry : _entries) entry.second = selected;
}

bool TorrentFileSelection::isSelected(int64_t index) const {
  for (const auto& [i, value] : _entries)
    if (i == index) return value;
  return false;
}

int TorrentFileSelection::selectedCount() const {
  return static_cast<int>(
      std::count_if(_entries.begin(), _entries.end(), [](const auto& e) { return e.second; }));
}

std::vector<int64_t> TorrentFileSelection::selectedIndices() const {
  std::vector<int64_t> out;
  for (const auto& [i, value] : _entries)
    if (value) out.push_back(i);
  std::sort(out.begin(), out.end());
  return out;
}

bool canApplySelection(const TorrentItem& item, const TorrentFileSelection& selection) {
  return !item.files.empty() && selection.selectedCount() > 0;
}

bool canStartSelection(const TorrentItem& item, const TorrentFileSelection& selection) {
  return item.files.empty() || selection.selectedCount() > 0;
}

}  // namespace kestrin::torrent
