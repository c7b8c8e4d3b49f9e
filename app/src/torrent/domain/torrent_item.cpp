/*
 * Implements the shared file list, progress and placeholder rows; an empty list is stored as null.
 */
#include "torrent/domain/torrent_item.h"

#include <algorithm>
#include <utility>

namespace kestrin::torrent {

TorrentFileList::TorrentFileList(std::vector<TorrentFile> files)
    : _files(files.empty() ? nullptr : std::make_shared<const std::vector<TorrentFile>>(std::move(files))) {}

const std::vector<TorrentFile>& TorrentFileList::all() const {
  // Static, so the reference handed out for a null list stays valid after the call.
  static const std::vector<TorrentFile> kNone;
  return _files ? *_files : kNone;
}

bool isActiveState(TorrentState state) {
  return state == TorrentState::downloading || state == TorrentState::seeding ||
         state == TorrentState::checking;
}

double TorrentItem::progress() const {
  // Avoids dividing by zero; beyond that, 150 of 100 bytes gives 1.0.
  if (totalBytes < 1) return 0.0;
  return std::clamp(static_cast<double>(downloadedBytes) / static_cast<double>(totalBytes), 0.0, 1.0);
}

TorrentItem TorrentItem::placeholder(const QString& id, const QString& name) {
  return TorrentItem{.id = id, .name = name, .infoHash = id, .state = TorrentState::checking};
}

}  // namespace kestrin::torrent
