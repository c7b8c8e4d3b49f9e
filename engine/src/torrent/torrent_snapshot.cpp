// How registered torrents, and magnets still waiting for their metadata, are reported: one TorrentUpdate per
// torrent for a listing, and events tickers that send the torrents whose figures changed.

#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

#include "api/runtime.h"
#include "torrent/torrent_imp.h"
#include "torrent/torrent_text.h"

namespace torrent::imp {
namespace {

// The tick picks this shorter wait when a torrent is transferring, checking or downloading, and
// kIdlePeriod when none is.
constexpr auto kBusyPeriod = std::chrono::milliseconds(1000);
constexpr auto kIdlePeriod = std::chrono::milliseconds(2500);
// Ticks without a change after which a heartbeat goes out (the third such tick).
constexpr int kIdleTicksBeforeHeartbeat = 2;

// Negative rates become 0, because a plain cast would wrap: -1 would be reported as
// 18446744073709551615 bytes per second.
uint64_t rate_of(int bytes_per_second) {
  return bytes_per_second > 0 ? static_cast<uint64_t>(bytes_per_second) : 0;
}

uint64_t unsigned_of(std::int64_t value) { return value > 0 ? static_cast<uint64_t>(value) : 0; }

// Reduces the library's flags to one state in two stages. First an error outranks the paused flag,
// which outranks checking; then being finished decides between two sets of results. A running
// torrent is seeding when finished and downloading otherwise. One that is not running is completed
// when finished, whatever held it up, so a finished torrent that is paused reads completed, and
// paused appears for unfinished ones.
TorrentState state_of(const lt::torrent_status& status) {
  enum class Library { initialising, running, paused, error };
  Library library = Library::running;
  if (status.errc) {
    library = Library::error;
  } else if (status.flags & lt::torrent_flags::paused) {
    library = Library::paused;
  } else if (status.state == lt::torrent_status::checking_files ||
             status.state == lt::torrent_status::checking_resume_data) {
    library = Library::initialising;
  }
  const bool finished = status.is_finished;
  if (library == Library::running) return finished ? TorrentState::seeding : TorrentState::downloading;
  if (finished) return TorrentState::completed;
  switch (library) {
    case Library::initialising:
      return TorrentState::checking;
    case Library::paused:
      return TorrentState::paused;
    default:
      return TorrentState::error;
  }
}

// The values a ticker compares to decide whether a torrent changed.
struct Compared {
  uint64_t downloaded_bytes = 0;
  uint64_t total_bytes = 0;
  uint64_t download_rate = 0;
  uint64_t upload_rate = 0;
  uint32_t seeds = 0;
  uint32_t peers = 0;
  // The bit pattern of the double rather than its value, so the defaulted comparison is exact and
  // even a NaN would equal itself instead of counting as a change on every tick.
  uint64_t ratio_bits = 0;
  uint64_t eta = 0;
  uint64_t files_downloaded = 0;
  TorrentState state = TorrentState::checking;
  std::optional<std::string> error;
  bool operator==(const Compared&) const = default;
};

// Picks the figures that count as a change. The name and the per-file details are left out, apart
// from the sum of the files' downloaded bytes, which covers unselected files too. Changing the
// selection therefore triggers an event through total_bytes or another figure here, not by itself.
Compared compared_of(const TorrentUpdate& update) {
  Compared c;
  c.downloaded_bytes = update.downloaded_bytes;
  c.total_bytes = update.total_bytes;
  c.download_rate = update.download_rate;
  c.upload_rate = update.upload_rate;
  c.seeds = update.seeds;
  c.peers = update.peers;
  std::memcpy(&c.ratio_bits, &update.ratio, sizeof(c.ratio_bits));
  c.eta = update.eta;
  for (const auto& file : update.files) c.files_downloaded += file.downloaded_bytes;
  c.state = update.state;
  c.error = update.error;
  return c;
}

// Keeps itself alive: the posted task and then each timer handler hold a shared_ptr to it, and
// nobody else does once events() has returned. The next tick is armed as the last step of the
// current one, so ticks do not overlap, and _last_sent and _idle_ticks need no lock.
class EventsTicker : public std::enable_shared_from_this<EventsTicker> {
 public:
  explicit EventsTicker(std::shared_ptr<TorrentUpdateSink> sink)
      : _sink(std::move(sink)), _timer(api::download_runtime()) {}

  void start() {
    diagnostic(DiagnosticLevel::debug, "torrent events ticker started");
    // Posting puts the first tick on the runtime instead of the caller's thread, and the captured
    // pointer carries the ticker past the end of events().
    boost::asio::post(api::download_runtime(), [self = shared_from_this()] { self->tick(); });
  }

 private:
  void tick() {
    auto period = kIdlePeriod;
    std::vector<TorrentUpdate> snapshots;
    {
      auto& slot = session_slot();
      // The lock covers just the copying of the figures. The sink is called after it is released,
      // so a slow sink does not hold up other users of the session. Without a session the list
      // stays empty and the ticker goes on with heartbeats.
      std::lock_guard lock(slot.mutex);
      if (slot.state) snapshots = snapshot_all(*slot.state);
    }
    for (const auto& s : snapshots) {
      if (s.download_rate != 0 || s.upload_rate != 0 || s.state == TorrentState::checking ||
          s.state == TorrentState::downloading) {
        period = kBusyPeriod;
      }
    }
    // Forgets torrents that are gone, so an id added again is sent afresh even if its figures
    // match the old ones. The removal itself sends nothing.
    for (auto it = _last_sent.begin(); it != _last_sent.end();) {
      const bool present = std::any_of(snapshots.begin(), snapshots.end(),
                                       [&](const TorrentUpdate& s) { return s.id == it->first; });
      it = present ? std::next(it) : _last_sent.erase(it);
    }
    bool sent = false;
    for (const auto& snapshot : snapshots) {
      Compared values = compared_of(snapshot);
      auto last = _last_sent.find(snapshot.id);
      if (last != _last_sent.end() && last->second == values) continue;
      _last_sent[snapshot.id] = std::move(values);
      // A refusal from the sink ends the ticker: returning here leaves the timer unarmed, so the
      // running handler holds the last reference.
      if (!_sink->add(snapshot)) return stop();
      sent = true;
    }
    if (sent) {
      // A tick that sent something restarts the count. Otherwise ticks one and two stay silent and
      // the third sends an empty update, after roughly 7.5 seconds at the idle period. While
      // nothing changes, this is also the one call that can reveal a sink that no longer accepts
      // updates.
      _idle_ticks = 0;
    } else if (++_idle_ticks > kIdleTicksBeforeHeartbeat) {
      _idle_ticks = 0;
      if (!_sink->add(TorrentUpdate{})) return stop();
    }
    // The wait starts after the work is done, so the period is the gap between ticks and a slow
    // tick does not make the next ones pile up.
    _timer.expires_after(period);
    _timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->tick();
    });
  }

  void stop() {
    diagnostic(DiagnosticLevel::debug, "torrent events ticker stopped");
    // Letting go of the last reference releases the sink, which ends the stream.
  }

  std::shared_ptr<TorrentUpdateSink> _sink;
  boost::asio::steady_timer _timer;
  std::map<std::string, Compared> _last_sent;
  int _idle_ticks = 0;
};

}  // namespace

// Reads the status first and the files second, each in its own try block: without a status just
// the id is known, while a failure among the files still leaves the status figures in place.
TorrentUpdate snapshot_from_handle(const std::string& id, const lt::torrent_handle& handle) {
  TorrentUpdate update;
  update.id = id;
  update.info_hash = id;
  lt::torrent_status status;
  try {
    // libtorrent fills in the name only when query_name is passed.
    status = handle.status(lt::torrent_handle::query_name);
  } catch (const std::exception&) {
    // A handle whose torrent is gone reports what little is known: its id.
    update.state = TorrentState::error;
    return update;
  }
  update.name = lossy_utf8(status.name);
  update.state = state_of(status);
  update.total_bytes = unsigned_of(status.total_wanted);
  update.downloaded_bytes = unsigned_of(status.total_wanted_done);
  // The same test as the running case in state_of. For other torrents the rates and peer counts
  // keep their defaults.
  const bool live = !status.errc && !(status.flags & lt::torrent_flags::paused) &&
                    status.state != lt::torrent_status::checking_files &&
                    status.state != lt::torrent_status::checking_resume_data;
  if (live) {
    update.download_rate = rate_of(status.download_payload_rate);
    update.upload_rate = rate_of(status.upload_payload_rate);
    update.seeds = static_cast<uint32_t>(status.num_peers);
    update.peers = static_cast<uint32_t>(status.list_peers);
  }
  if (status.errc) update.error = lossy_utf8(status.errc.message());

  try {
    const auto info = handle.torrent_file();
    // A torrent added by magnet has no torrent_file until its metadata arrives; until then the
    // file list is empty and the totals from the status stand.
    if (info) {
      const auto priorities = handle.get_file_priorities();
      const auto progress = handle.file_progress();
      const lt::file_storage& files = info->files();
      update.files.reserve(static_cast<size_t>(files.num_files()));
      uint64_t wanted = 0;
      uint64_t wanted_done = 0;
      for (int j = 0; j < files.num_files(); ++j) {
        const lt::file_index_t index(j);
        const auto at = static_cast<size_t>(j);
        TorrentFileSnapshot file;
        file.index = static_cast<uint32_t>(j);
        file.path = lossy_utf8(files.file_path(index));
        file.length = unsigned_of(files.file_size(index));
        // Both vectors are checked against the index: a file without a progress entry counts as 0
        // bytes, and one without a priority counts as selected.
        file.downloaded_bytes = at < progress.size() ? unsigned_of(progress[at]) : 0;
        file.selected = at >= priorities.size() || priorities[at] != lt::dont_download;
        // Pad files are listed with the others but kept out of the totals, as they are filler for
        // piece alignment.
        if (file.selected && !files.pad_file_at(index)) {
          wanted += file.length;
          wanted_done += file.downloaded_bytes;
        }
        update.files.push_back(std::move(file));
      }
      // libtorrent counts wanted data in whole pieces, so a piece shared with an unwanted
      // file would count that file's bytes too; the chosen files' own bytes are the figure
      // users expect.
      update.total_bytes = wanted;
      update.downloaded_bytes = std::min(wanted_done, wanted);
    }
  } catch (const std::exception&) {
    // Drops a half-built list. The totals are replaced after the loop, so they still hold the
    // status figures here.
    update.files.clear();
  }
  // Whole seconds, rounded down: 1,000,000 bytes left at 300,000 per second gives 3. The
  // conditions rule out both a wrapped subtraction and a division by zero.
  if (live && update.total_bytes > update.downloaded_bytes && update.download_rate > 0) {
    update.eta = (update.total_bytes - update.downloaded_bytes) / update.download_rate;
  }
  if (update.downloaded_bytes > 0) {
    update.ratio = static_cast<double>(status.all_time_upload) / static_cast<double>(update.downloaded_bytes);
  }
  return update;
}

// A waiting magnet has no handle, so sizes, rates and files keep their defaults. The id serves as
// the name when the link carries none.
TorrentUpdate snapshot_of_pending(const std::string& id, const PendingMagnet& pending) {
  TorrentUpdate update;
  update.id = id;
  update.info_hash = id;
  update.name = lossy_utf8(pending.link.name.empty() ? id : pending.link.name);
  update.state = pending.paused ? TorrentState::paused : TorrentState::checking;
  return update;
}

// The caller must hold the slot's mutex, as both callers in this file do. An id found in both maps
// is reported once, from its handle.
std::vector<TorrentUpdate> snapshot_all(const SessionState& state) {
  std::vector<TorrentUpdate> updates;
  for (const auto& [id, handle] : state.handles) updates.push_back(snapshot_from_handle(id, handle));
  for (const auto& [id, pending] : state.magnet_adds) {
    if (!state.handles.count(id)) updates.push_back(snapshot_of_pending(id, pending));
  }
  return updates;
}

std::vector<TorrentUpdate> list_snapshot() {
  auto& slot = session_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.state) return {};
  return snapshot_all(*slot.state);
}

// Returns at once while the ticker runs on. The ticker has to be made with make_shared, since
// start() calls shared_from_this().
forge::Status events(std::shared_ptr<TorrentUpdateSink> sink) {
  std::make_shared<EventsTicker>(std::move(sink))->start();
  return {};
}

}  // namespace torrent::imp
