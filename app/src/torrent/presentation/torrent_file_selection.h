#pragma once

// The details dialog's file choice, kept apart from its widgets: which item it shows while the
// engine has not listed the torrent yet, and the per-file selection that survives updates.
#include "torrent/domain/torrent_item.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrin::torrent {

// The item a details dialog shows for its id. The item it was opened with stands in until the
// engine lists the id (a fresh .torrent add is not listed before the next snapshot); once the id
// was listed and is gone again, the "—" item in state error.
TorrentItem detailsItemFor(const std::vector<TorrentItem>& list, const TorrentItem& openedWith,
                           bool& seenListed);

// The item shown for an id that is not listed.
TorrentItem missingTorrentItem(const QString& id);

// One flag per file, by its place in the file list; a torrent of many files answers every
// question in constant time and "Select all" is one fill.
class TorrentFileSelection {
 public:
  // Keeps the user's choices while the file count stays; else takes the engine's flags.
  void seedFrom(const TorrentItem& item);
  void set(int64_t index, bool selected);
  void setAll(bool selected);
  bool isSelected(int64_t index) const;
  // The flag of the file at a place in the file list.
  bool isSelectedAt(std::size_t position) const { return position < _flags.size() && _flags[position]; }
  void setAt(std::size_t position, bool selected);
  int selectedCount() const { return static_cast<int>(_selectedCount); }
  // Ascending, as the engine is given them.
  std::vector<int64_t> selectedIndices() const;
  bool seeded() const { return _seeded; }
  std::size_t size() const { return _flags.size(); }

 private:
  std::optional<std::size_t> positionOf(int64_t index) const;

  std::vector<int64_t> _indices;  // engine index per place, in file order
  std::vector<bool> _flags;
  // Engine indices are the places themselves unless the engine said otherwise.
  bool _identity = true;
  std::unordered_map<int64_t, std::size_t> _positions;
  std::size_t _selectedCount = 0;
  bool _seeded = false;
};

// Apply outside setup mode: some file known and checked.
bool canApplySelection(const TorrentItem& item, const TorrentFileSelection& selection);
// The bytes a start would fetch: the checked files, or the whole torrent before its file list.
int64_t chosenBytes(const TorrentItem& item, const TorrentFileSelection& selection);
// Start in setup mode: no file list yet (all files start), or some file checked.
bool canStartSelection(const TorrentItem& item, const TorrentFileSelection& selection);

}  // namespace kestrin::torrent
