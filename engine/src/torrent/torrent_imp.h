#pragma once

// The torrent service's state and inner operations. Everything here is internal to the
// engine: the bridge reaches the service only through torrent_api.h.

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/result.h"
#include "torrent/pending_choice.h"
#include "torrent/torrent_api.h"

namespace torrent::imp {

// A magnet whose add is still running: the session holds the torrent, but it is not
// registered until its metadata has arrived.
// Pause, resume and a file choice asked for meanwhile are kept here and applied when it
// registers, so the caller's last word wins over the add's options.
struct PendingMagnet {
  bool paused = false;
  PendingChoice files;
  // What the link carries and the save folder, kept in the session folder with the paused
  // flag and the file choice, so that the magnet is added again as it was at the next start
  // while its metadata is still out.
  lt::add_torrent_params link;
};

struct SessionState {
  std::shared_ptr<lt::session> session;
  std::map<std::string, lt::torrent_handle> handles;
  std::set<std::string> pending_adds;
  // Bookkeeping of the running magnet adds, keyed like pending_adds.
  std::map<std::string, PendingMagnet> magnet_adds;
  std::string default_folder;
  std::string session_folder;
};

// The process-wide SESSION: one mutex over an optional state that, once set, is never
// emptied or replaced.
struct SessionSlot {
  std::mutex mutex;
  std::unique_ptr<SessionState> state;
};
SessionSlot& session_slot();

inline constexpr const char* kNoSession = "Torrent session chưa được khởi tạo";

forge::Status session_init(const std::string& download_dir, const std::string& session_dir);
forge::Result<std::string> add_magnet(const std::string& magnet, const TorrentAddOptions& options);
forge::Result<std::string> add_file(const std::vector<uint8_t>& bytes, const TorrentAddOptions& options);
lt::add_torrent_params build_add_options(const TorrentAddOptions& options, const SessionState& state);
forge::Result<lt::torrent_handle> handle_for(const SessionState& state, const std::string& id);
std::vector<TorrentUpdate> list_snapshot();
TorrentUpdate snapshot_from_handle(const std::string& id, const lt::torrent_handle& handle);
// A magnet still waiting for its metadata: named, paused or checking, without files.
TorrentUpdate snapshot_of_pending(const std::string& id, const PendingMagnet& pending);
// Every registered torrent and every magnet still waiting for its metadata; SESSION held.
std::vector<TorrentUpdate> snapshot_all(const SessionState& state);
forge::Status events(std::shared_ptr<TorrentUpdateSink> sink);
forge::Status pause(const std::string& id);
forge::Status resume(const std::string& id);
forge::Status remove(const std::string& id, bool delete_files);
forge::Status set_file_priorities(const std::string& id, const std::vector<uint32_t>& files);
forge::Status set_rate_limits(uint64_t download_bps, uint64_t upload_bps);

// 40 lower-case hex digits of a v1 info hash: the torrent's id everywhere.
std::string id_of(const lt::sha1_hash& hash);

// The engine's logging facade for this module (target "forgecore::torrent::imp"). Nothing
// receives its records unless a receiver is installed.
enum class DiagnosticLevel { debug, warning };
using DiagnosticReceiver = void (*)(DiagnosticLevel, const std::string& target, const std::string& text);
void set_diagnostic_receiver(DiagnosticReceiver receiver);
void diagnostic(DiagnosticLevel level, const std::string& text);

}  // namespace torrent::imp
