#pragma once

// The torrent page's selection and header buttons, worked out from the controller's list, the
// filter and the sort; the page's widgets read these and forward the user's clicks.
#include "torrent/domain/torrent_item.h"

#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace kestrin::torrent {

// Strictly wider than this shows the table; this wide or narrower, the tiles.
inline constexpr int kTorrentTableMinWidth = 800;
bool useTorrentTable(int availableWidth);

// What a pause or resume click acts on: every torrent (through pauseAll / resumeAll) when no
// listed torrent is selected, else exactly the listed selected ones.
struct BulkTarget {
  bool all = false;
  std::vector<QString> ids;
  friend bool operator==(const BulkTarget&, const BulkTarget&) = default;
};

class TorrentPageState {
 public:
  TorrentPageState() = default;

  bool searchMode() const { return _searchMode; }
  const QSet<QString>& selectedIds() const { return _selectedIds; }

  // Entering search mode empties the selection.
  void setSearchMode(bool searchMode);
  void setSelected(const QString& id, bool selected);
  // Adds or removes every listed id.
  void selectAllListed(const std::vector<TorrentItem>& visible, bool selected);
  // After a remove click: the ids to remove (kept data), and the selection is emptied.
  std::vector<QString> takeRemoveTargets(const std::vector<TorrentItem>& visible);

  // Selected ids that the visible list shows, in its order.
  std::vector<QString> effectiveSelection(const std::vector<TorrentItem>& visible) const;
  bool allListedSelected(const std::vector<TorrentItem>& visible) const;

  BulkTarget pauseTarget(const std::vector<TorrentItem>& visible) const;
  BulkTarget resumeTarget(const std::vector<TorrentItem>& visible) const;
  bool removeEnabled(const std::vector<TorrentItem>& visible) const;

 private:
  bool _searchMode = false;
  QSet<QString> _selectedIds;
};

// The list the page shows: filtered, then sorted.
std::vector<TorrentItem> visibleTorrents(const std::vector<TorrentItem>& items, TorrentFilter filter,
                                         const std::optional<TorrentSort>& sort);
// Enabled over the whole list: some torrent active, resp. some torrent paused.
bool pauseButtonEnabled(const std::vector<TorrentItem>& items);
bool resumeButtonEnabled(const std::vector<TorrentItem>& items);
// The plain mean of every torrent's ratio; 0 for an empty list.
double overallRatio(const std::vector<TorrentItem>& items);

}  // namespace kestrin::torrent

namespace kestrin::torrent {

// The torrent a details dialog shows: the listed one with its id; until the engine lists it
// (a fresh .torrent add), the item the dialog was opened with; once neither, the "—" fallback.
TorrentItem detailsDialogItem(const std::vector<TorrentItem>& items, const QString& id,
                              const std::optional<TorrentItem>& openedWith);

}  // namespace kestrin::torrent
