/*
 * Declares the torrent operations and the plain records they exchange with the bridge. Operations
 * that can fail return a message text inside a Result or Status. Updates leave in two ways: as a
 * list from torrent_list_snapshot, or through the sink given to torrent_events. The bridge's codec
 * writes the record fields one by one, so a change to a record needs a matching change there.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/item_sink.h"
#include "common/result.h"

namespace torrent {

struct TorrentAddOptions {
  // File positions counted from 0; an empty list means every file.
  std::vector<uint32_t> only_files;
  std::string output_folder;
  bool paused = false;
  bool operator==(const TorrentAddOptions&) const = default;
};

// The numbers are part of the wire form. Inserting a state in the middle shifts those after it,
// and the codec's count of states must match.
enum class TorrentState : int32_t { checking = 0, downloading, seeding, paused, error, completed };

struct TorrentFileSnapshot {
  uint32_t index = 0;
  std::string path;
  uint64_t length = 0;
  uint64_t downloaded_bytes = 0;
  bool selected = false;
  bool operator==(const TorrentFileSnapshot&) const = default;
};

struct TorrentUpdate {
  std::string id;
  std::string name;
  std::string info_hash;
  TorrentState state = TorrentState::checking;
  uint64_t total_bytes = 0;
  uint64_t downloaded_bytes = 0;
  uint64_t download_rate = 0;
  uint64_t upload_rate = 0;
  uint32_t seeds = 0;
  uint32_t peers = 0;
  double ratio = 0.0;
  uint64_t eta = 0;
  std::vector<TorrentFileSnapshot> files;
  std::optional<std::string> error;
  // Compares field by field, so an update whose ratio is NaN is not even equal to itself.
  bool operator==(const TorrentUpdate&) const = default;
};

using TorrentUpdateSink = forge::ItemSink<TorrentUpdate>;

// The operations behind bridge ids 10 to 19. All are synchronous on the calling worker.
forge::Result<std::string> torrent_add_file(std::vector<uint8_t> bytes, TorrentAddOptions options);
forge::Result<std::string> torrent_add_magnet(std::string magnet, TorrentAddOptions options);
// Ownership is shared: the stream ends when the last owner releases the sink, so a forgotten copy
// keeps it open.
forge::Status torrent_events(std::shared_ptr<TorrentUpdateSink> sink);
std::vector<TorrentUpdate> torrent_list_snapshot();
forge::Status torrent_pause(std::string id);
forge::Status torrent_remove(std::string id, bool delete_files);
forge::Status torrent_resume(std::string id);
forge::Status torrent_session_init(std::string download_folder, std::string session_folder);
forge::Status torrent_set_file_priorities(std::string id, std::vector<uint32_t> files);
forge::Status torrent_set_rate_limits(uint64_t download_bps, uint64_t upload_bps);

}  // namespace torrent
