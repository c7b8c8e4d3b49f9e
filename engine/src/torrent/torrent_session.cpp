// The torrent session: its creation, the registry of torrent ids, the deferred magnet adds
// and the operations that change torrents. libtorrent runs its own network and disk
// threads; what arrives from it as alerts is handled on DOWNLOAD_RUNTIME, one batch at a time.

#include <libtorrent/alert_types.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <system_error>

#include "api/runtime.h"
#include "torrent/session_config.h"
#include "torrent/torrent_imp.h"
#include "torrent/torrent_text.h"

namespace torrent::imp {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "forgecore::torrent::imp";
constexpr const char* kInitFailed = "Không thể khởi tạo torrent session: ";
constexpr const char* kResumeSuffix = ".fastresume";
// How often torrents with unsaved changes (progress above all) get their state written.
constexpr auto kResumeSavePeriod = std::chrono::seconds(15);
// A deletion is awaited this long before remove() returns anyway.
constexpr auto kRemovalWait = std::chrono::seconds(30);
constexpr uint64_t kLargestRateLimit = 4294967295ULL;
// Peers are accepted on the first free port of this range.
constexpr uint16_t kFirstPeerPort = 6881;
constexpr uint16_t kLastPeerPort = 6890;

std::atomic<bool> g_loopback_only{false};
std::atomic<DiagnosticReceiver> g_receiver{nullptr};

// Tags the add parameters of magnet adds, so that their completion can be told apart from
// every other add in the alert stream.
int g_magnet_add_tag = 0;

std::string with_causes(const lt::error_code& ec) { return lossy_utf8(ec.message()); }

std::string hostile_safe(const std::string& text) { return lossy_utf8(text); }

lt::settings_pack session_settings() {
  lt::settings_pack pack;
  pack.set_int(lt::settings_pack::alert_mask,
               lt::alert_category::status | lt::alert_category::error | lt::alert_category::storage);
  // Peers connect over TCP only, in both directions.
  pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
  pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
  if (g_loopback_only.load()) {
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_str(lt::settings_pack::dht_bootstrap_nodes, "");
    return pack;
  }
  pack.set_str(lt::settings_pack::listen_interfaces, "0.0.0.0:" + std::to_string(kFirstPeerPort));
  pack.set_int(lt::settings_pack::max_retry_port_bind, kLastPeerPort - kFirstPeerPort);
  // Without a free port in the range the session is not made, rather than listening on any
  // port the system hands out.
  pack.set_bool(lt::settings_pack::listen_system_port_fallback, false);
  pack.set_bool(lt::settings_pack::enable_dht, true);
  pack.set_bool(lt::settings_pack::enable_upnp, true);
  return pack;
}

// libtorrent exempts peers on local networks from the session's rate limits by default;
// the limits here are session-wide, so every address belongs to the global class.
lt::ip_filter all_peers_in_global_class() {
  lt::ip_filter filter;
  const auto global = 1u << static_cast<uint32_t>(lt::session::global_peer_class_id);
  filter.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"), global);
  filter.add_rule(lt::make_address("::"), lt::make_address("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"),
                  global);
  return filter;
}

std::string default_session_folder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && *data) return std::string(data) + "/forgecore/torrent_session";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/share/forgecore/torrent_session";
}

fs::path resume_path(const SessionState& state, const std::string& id) {
  return fs::path(state.session_folder) / (id + kResumeSuffix);
}

void write_state_file(const SessionState& state, const std::string& id, const std::vector<char>& buf) {
  const fs::path target = resume_path(state, id);
  fs::path temp = target;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (!out) {
      diagnostic(DiagnosticLevel::warning, "Torrent state not saved for " + id);
      return;
    }
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) diagnostic(DiagnosticLevel::warning, "Torrent state not saved for " + id);
}

void request_save(const lt::torrent_handle& handle) {
  try {
    handle.save_resume_data(lt::torrent_handle::save_info_dict);
  } catch (const std::exception&) {
    // A handle that is gone has nothing left to save.
  }
}

// A magnet waiting for its metadata is kept in the session folder like any torrent, with the
// paused flag and the file choice the user gave it last, so that it is added again at the next
// start and, once its metadata comes, fetches only what was chosen.
void write_pending_file(const SessionState& state, const std::string& id) {
  const auto pending = state.magnet_adds.find(id);
  if (pending == state.magnet_adds.end()) return;
  lt::add_torrent_params params = pending->second.link;
  params.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::upload_mode);
  if (pending->second.paused) params.flags |= lt::torrent_flags::paused;
  write_state_file(state, id, pending_state_buf(params, pending->second.files));
}

void forget_state_file(const SessionState& state, const std::string& id) {
  std::error_code ec;
  fs::remove(resume_path(state, id), ec);
}

// A paused magnet must still fetch its metadata, which a paused torrent never does; and a
// file filter can only be applied once the file list is known. Until then the torrent sits
// in upload mode, which requests no pieces.
void fetch_metadata_only(lt::add_torrent_params& params) {
  params.flags &= ~lt::torrent_flags::paused;
  params.flags |= lt::torrent_flags::upload_mode;
}

// Torrents in the session folder from an earlier run, added back in their saved state. A
// magnet saved before its metadata came is pending again and goes on fetching it.
void restore_torrents(SessionState& state) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(state.session_folder, ec)) {
    if (entry.path().extension() != kResumeSuffix) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<char> buf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    lt::error_code lec;
    lt::add_torrent_params params = lt::read_resume_data(buf, lec);
    if (lec || !params.info_hashes.has_v1()) {
      diagnostic(DiagnosticLevel::warning, "Torrent state unreadable in " + entry.path().filename().string());
      continue;
    }
    // Only the service pauses and resumes: libtorrent's queue must not.
    params.flags &= ~(lt::torrent_flags::auto_managed | lt::torrent_flags::upload_mode |
                      lt::torrent_flags::duplicate_is_error);
    const std::string id = id_of(params.info_hashes.v1);
    std::optional<PendingMagnet> pending;
    if (!params.ti) {
      pending = PendingMagnet{static_cast<bool>(params.flags & lt::torrent_flags::paused),
                              read_pending_choice(buf, entry.path().filename().string()), params};
      if (pending->paused || pending->files.limits_files()) fetch_metadata_only(params);
    }
    lt::torrent_handle handle = state.session->add_torrent(std::move(params), lec);
    if (lec) {
      diagnostic(DiagnosticLevel::warning,
                 "Torrent restore failed for " + entry.path().filename().string() + ": " + with_causes(lec));
      continue;
    }
    if (pending) {
      state.pending_adds.insert(id);
      state.magnet_adds[id] = std::move(*pending);
      continue;
    }
    state.handles[id_of(handle.info_hashes().v1)] = handle;
  }
}

// remove() waits for the session to confirm that a torrent (and, when asked, its files) is
// gone; the confirmation comes as an alert.
struct RemovalWaiter {
  lt::sha1_hash hash;
  bool files_too = false;
  std::promise<void> done;
};
std::mutex g_removal_mutex;
std::vector<std::shared_ptr<RemovalWaiter>> g_removal_waiters;

void finish_removals(const lt::sha1_hash& hash, bool files_done) {
  std::lock_guard lock(g_removal_mutex);
  auto it = g_removal_waiters.begin();
  while (it != g_removal_waiters.end()) {
    if ((*it)->hash == hash && (files_done || !(*it)->files_too)) {
      (*it)->done.set_value();
      it = g_removal_waiters.erase(it);
    } else {
      ++it;
    }
  }
}

void remove_keeping_files(lt::session& session, const lt::torrent_handle& handle) {
  try {
    session.remove_torrent(handle);
  } catch (const std::exception&) {
  }
}

// The metadata of a magnet has arrived: apply what the add asked for, then register it.
void complete_magnet_add(SessionState& state, const std::string& id, const lt::torrent_handle& handle) {
  auto task = state.magnet_adds.find(id);
  if (task == state.magnet_adds.end()) return;
  const PendingMagnet pending = task->second;
  state.magnet_adds.erase(task);
  if (state.pending_adds.erase(id) == 0) {
    remove_keeping_files(*state.session, handle);
    return;
  }
  try {
    const auto ti = handle.torrent_file();
    const auto count = ti ? static_cast<uint32_t>(ti->num_files()) : 0u;
    if (pending.files.chosen_files) {
      std::vector<lt::download_priority_t> priorities(count, lt::dont_download);
      for (uint32_t index : normalize_selected_files(*pending.files.chosen_files, count)) {
        priorities[index] = lt::default_priority;
      }
      handle.prioritize_files(priorities);
    } else if (!pending.files.only_files.empty()) {
      std::vector<lt::download_priority_t> priorities(count, lt::dont_download);
      for (uint32_t index : pending.files.only_files) {
        if (index < count) priorities[index] = lt::default_priority;
      }
      handle.prioritize_files(priorities);
    }
    if (pending.paused) handle.pause();
    handle.unset_flags(lt::torrent_flags::upload_mode);
  } catch (const std::exception&) {
    // The torrent vanished between the alert and now; register nothing.
    return;
  }
  state.handles[id] = handle;
  request_save(handle);
}

bool is_magnet_add(const lt::add_torrent_params& params) {
  return params.userdata.get<int>() == &g_magnet_add_tag;
}

void handle_alert(SessionState& state, lt::alert* alert) {
  if (auto* added = lt::alert_cast<lt::add_torrent_alert>(alert)) {
    if (!is_magnet_add(added->params)) return;
    const std::string id = id_of(added->params.info_hashes.v1);
    if (added->error) {
      diagnostic(DiagnosticLevel::warning,
                 "Torrent add_torrent failed for " + id + ": " + with_causes(added->error));
      state.pending_adds.erase(id);
      state.magnet_adds.erase(id);
      forget_state_file(state, id);
      return;
    }
    if (!state.magnet_adds.count(id)) {
      // Removed while the add was on its way.
      remove_keeping_files(*state.session, added->handle);
      return;
    }
    // Already managed with its metadata: nothing to wait for.
    if (added->handle.torrent_file()) complete_magnet_add(state, id, added->handle);
    return;
  }
  if (auto* meta = lt::alert_cast<lt::metadata_received_alert>(alert)) {
    complete_magnet_add(state, id_of(meta->handle.info_hashes().v1), meta->handle);
    return;
  }
  if (auto* saved = lt::alert_cast<lt::save_resume_data_alert>(alert)) {
    const std::string id = id_of(saved->params.info_hashes.v1);
    // A late answer for a torrent that is gone must not bring its state back.
    if (state.handles.count(id)) write_state_file(state, id, lt::write_resume_data_buf(saved->params));
    return;
  }
  if (auto* finished = lt::alert_cast<lt::torrent_finished_alert>(alert)) {
    const std::string id = id_of(finished->handle.info_hashes().v1);
    if (state.handles.count(id)) request_save(finished->handle);
    return;
  }
  if (auto* removed = lt::alert_cast<lt::torrent_removed_alert>(alert)) {
    finish_removals(removed->info_hashes.v1, false);
    return;
  }
  if (auto* deleted = lt::alert_cast<lt::torrent_deleted_alert>(alert)) {
    finish_removals(deleted->info_hashes.v1, true);
    return;
  }
  if (auto* failed = lt::alert_cast<lt::torrent_delete_failed_alert>(alert)) {
    finish_removals(failed->info_hashes.v1, true);
    return;
  }
}

using RuntimeStrand = boost::asio::strand<boost::asio::thread_pool::executor_type>;

// pop_alerts invalidates the previous batch, so batches are handled one at a time.
RuntimeStrand& alert_strand() {
  static auto* strand = new RuntimeStrand(boost::asio::make_strand(api::download_runtime()));
  return *strand;
}

void drain_alerts(const std::weak_ptr<lt::session>& weak) {
  auto session = weak.lock();
  if (!session) return;
  std::vector<lt::alert*> alerts;
  session->pop_alerts(&alerts);
  if (alerts.empty()) return;
  auto& slot = session_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.state) return;
  for (lt::alert* alert : alerts) handle_alert(*slot.state, alert);
}

void schedule_resume_saves(std::shared_ptr<boost::asio::steady_timer> timer) {
  timer->expires_after(kResumeSavePeriod);
  timer->async_wait([timer](const boost::system::error_code& ec) {
    if (ec) return;
    {
      auto& slot = session_slot();
      std::lock_guard lock(slot.mutex);
      if (slot.state) {
        for (const auto& [id, handle] : slot.state->handles) {
          try {
            if (handle.need_save_resume_data()) request_save(handle);
          } catch (const std::exception&) {
          }
        }
      }
    }
    schedule_resume_saves(timer);
  });
}

std::optional<lt::sha1_hash> parse_info_hash(const std::string& text) {
  lt::sha1_hash hash;
  const auto hex_value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() == 40) {
    for (size_t i = 0; i < 20; ++i) {
      const int hi = hex_value(text[2 * i]);
      const int lo = hex_value(text[2 * i + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      hash[static_cast<int>(i)] = static_cast<char>((hi << 4) | lo);
    }
    return hash;
  }
  if (text.size() == 32) {
    // RFC 4648 base32, as magnet links of old clients carry it: 32 characters, 160 bits.
    uint64_t acc = 0;
    int bits = 0;
    int out = 0;
    for (char c : text) {
      int v = -1;
      if (c >= 'A' && c <= 'Z') v = c - 'A';
      if (c >= 'a' && c <= 'z') v = c - 'a';
      if (c >= '2' && c <= '7') v = c - '2' + 26;
      if (v < 0) return std::nullopt;
      acc = (acc << 5) | static_cast<uint64_t>(v);
      bits += 5;
      if (bits >= 8) {
        bits -= 8;
        hash[out++] = static_cast<char>((acc >> bits) & 0xFF);
      }
    }
    return hash;
  }
  return std::nullopt;
}

}  // namespace

SessionSlot& session_slot() {
  // Never destroyed: torrent work may still run on the runtime while the process exits.
  static auto* slot = new SessionSlot();
  return *slot;
}

void use_loopback_only_session() { g_loopback_only.store(true); }
bool loopback_only_session() { return g_loopback_only.load(); }

uint16_t session_listen_port() {
  std::shared_ptr<lt::session> session;
  {
    auto& slot = session_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.state) return 0;
    session = slot.state->session;
  }
  return session->listen_port();
}

void set_diagnostic_receiver(DiagnosticReceiver receiver) { g_receiver.store(receiver); }

void diagnostic(DiagnosticLevel level, const std::string& text) {
  if (auto receiver = g_receiver.load()) receiver(level, kTarget, text);
}

std::string id_of(const lt::sha1_hash& hash) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  id.reserve(40);
  for (int i = 0; i < 20; ++i) {
    const auto byte = static_cast<unsigned char>(hash[i]);
    id += kDigits[byte >> 4];
    id += kDigits[byte & 0x0F];
  }
  return id;
}

forge::Status session_init(const std::string& download_dir, const std::string& session_dir) {
  auto& slot = session_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.state) return {};

  auto state = std::make_unique<SessionState>();
  state->default_folder = download_dir;
  state->session_folder = session_dir.empty() ? default_session_folder() : session_dir;
  std::error_code fec;
  fs::create_directories(state->session_folder, fec);
  if (fec || !fs::is_directory(state->session_folder)) {
    return forge::make_error(std::string(kInitFailed) + "session folder " + state->session_folder +
                             " is unusable" + (fec ? ": " + fec.message() : std::string()));
  }

  lt::session_params params(session_settings());
  try {
    state->session = std::make_shared<lt::session>(std::move(params));
  } catch (const std::exception& e) {
    return forge::make_error(std::string(kInitFailed) + hostile_safe(e.what()));
  }
  const uint16_t port = state->session->listen_port();
  const bool in_range =
      g_loopback_only.load() ? port != 0 : (port >= kFirstPeerPort && port <= kLastPeerPort);
  if (!in_range) {
    std::string cause = "no free port to accept peers on (" + std::to_string(kFirstPeerPort) + ".." +
                        std::to_string(kLastPeerPort) + ")";
    std::vector<lt::alert*> alerts;
    state->session->pop_alerts(&alerts);
    for (lt::alert* alert : alerts) {
      if (auto* failed = lt::alert_cast<lt::listen_failed_alert>(alert)) {
        cause += ": " + with_causes(failed->error);
        break;
      }
    }
    // The half-made session goes away with `state`; a later call tries again.
    return forge::make_error(std::string(kInitFailed) + cause);
  }
  state->session->set_peer_class_filter(all_peers_in_global_class());
  restore_torrents(*state);

  std::weak_ptr<lt::session> weak = state->session;
  slot.state = std::move(state);
  slot.state->session->set_alert_notify([weak] {
    // Called on libtorrent's network thread, which must not be held up here.
    boost::asio::post(alert_strand(), [weak] { drain_alerts(weak); });
  });
  for (const auto& [id, handle] : slot.state->handles) request_save(handle);
  schedule_resume_saves(std::make_shared<boost::asio::steady_timer>(api::download_runtime()));
  return {};
}

lt::add_torrent_params build_add_options(const TorrentAddOptions& options, const SessionState& state) {
  lt::add_torrent_params params;
  params.flags &=
      ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed | lt::torrent_flags::duplicate_is_error);
  if (options.paused) params.flags |= lt::torrent_flags::paused;
  params.save_path = options.output_folder.empty() ? state.default_folder : options.output_folder;
  return params;
}

forge::Result<lt::torrent_handle> handle_for(const SessionState& state, const std::string& id) {
  auto it = state.handles.find(id);
  if (it == state.handles.end()) {
    return forge::make_error("Không tìm thấy torrent với id " + id);
  }
  return it->second;
}

forge::Result<std::string> add_magnet(const std::string& magnet, const TorrentAddOptions& options) {
  lt::error_code ec;
  lt::add_torrent_params parsed = lt::parse_magnet_uri(magnet, ec);
  if (ec) return forge::make_error("Magnet không hợp lệ: " + with_causes(ec));
  if (!parsed.info_hashes.has_v1()) return forge::make_error("Magnet thiếu infohash BTv1");
  const std::string id = id_of(parsed.info_hashes.v1);

  std::shared_ptr<lt::session> session;
  lt::add_torrent_params params;
  {
    auto& slot = session_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.state) return forge::make_error(kNoSession);
    SessionState& state = *slot.state;
    if (state.handles.count(id) || state.pending_adds.count(id)) return id;
    params = build_add_options(options, state);
    // What the link carries (name, trackers, peers) with the caller's options on top.
    parsed.flags = params.flags;
    parsed.save_path = params.save_path;
    state.pending_adds.insert(id);
    state.magnet_adds[id] = PendingMagnet{options.paused, {options.only_files, {}}, parsed};
    write_pending_file(state, id);
    session = state.session;
  }

  if (options.paused || !options.only_files.empty()) fetch_metadata_only(parsed);
  parsed.userdata = lt::client_data_t(&g_magnet_add_tag);
  session->async_add_torrent(std::move(parsed));
  return id;
}

forge::Result<std::string> add_file(const std::vector<uint8_t>& bytes, const TorrentAddOptions& options) {
  constexpr const char* kAddFailed = "Không thể thêm torrent: ";
  auto& slot = session_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.state) return forge::make_error(kNoSession);
  SessionState& state = *slot.state;

  lt::add_torrent_params params = build_add_options(options, state);
  std::shared_ptr<lt::torrent_info> info;
  try {
    const lt::span<const char> span(reinterpret_cast<const char*>(bytes.data()),
                                    static_cast<std::ptrdiff_t>(bytes.size()));
    info = std::make_shared<lt::torrent_info>(span, lt::load_torrent_limits{}, lt::from_span);
  } catch (const lt::system_error& e) {
    return forge::make_error(kAddFailed + with_causes(e.code()));
  } catch (const std::exception& e) {
    return forge::make_error(kAddFailed + hostile_safe(e.what()));
  }
  if (!info->info_hashes().has_v1()) {
    return forge::make_error(std::string(kAddFailed) + "the torrent has no BitTorrent v1 info hash");
  }
  if (!options.only_files.empty()) {
    const auto count = static_cast<uint32_t>(info->num_files());
    params.file_priorities.assign(count, lt::dont_download);
    for (uint32_t index : options.only_files) {
      if (index < count) params.file_priorities[index] = lt::default_priority;
    }
  }
  params.ti = std::move(info);

  lt::error_code ec;
  lt::torrent_handle handle = state.session->add_torrent(std::move(params), ec);
  if (ec) return forge::make_error(kAddFailed + with_causes(ec));
  const std::string id = id_of(handle.info_hashes().v1);
  state.handles[id] = handle;
  request_save(handle);
  return id;
}

forge::Status pause(const std::string& id) {
  auto& slot = session_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.state) return forge::make_error(kNoSession);
  if (auto pending = slot.state->magnet_adds.find(id); pending != slot.state->magnet_adds.end()) {
    pending->second.paused = true;
    write_pending_file(*slot.state, id);
    return {};
  }
  auto handle = handle_for(*slot.state, id);
  if (!handle) return forge::make_error(handle.error());
  try {
    handle.value().pause();
  } catch (const lt::system_error& e) {
    return forge::make_error("Không thể tạm dừng torrent: " + with_causes(e.code()));
  }
  request_save(handle.value());
  return {};
}

forge::Status resume(const std::string& id) {
  auto& slot = session_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.state) return forge::make_error(kNoSession);
  // Still fetching its metadata: it starts once it registers instead of staying paused.
  if (auto pending = slot.state->magnet_adds.find(id); pending != slot.state->magnet_adds.end()) {
    pending->second.paused = false;
    write_pending_file(*slot.state, id);
    return {};
  }
  auto handle = handle_for(*slot.state, id);
  if (!handle) return forge::make_error(handle.error());
  try {
    // A torrent stopped by a disk error stays stopped until its error is cleared.
    handle.value().clear_error();
    handle.value().resume();
  } catch (const lt::system_error& e) {
    return forge::make_error("Không thể tiếp tục torrent: " + with_causes(e.code()));
  }
  request_save(handle.value());
  return {};
}

forge::Status set_file_priorities(const std::string& id, const std::vector<uint32_t>& files) {
  auto& slot = session_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.state) return forge::make_error(kNoSession);
  if (auto pending = slot.state->magnet_adds.find(id); pending != slot.state->magnet_adds.end()) {
    pending->second.files.chosen_files = files;
    write_pending_file(*slot.state, id);
    return {};
  }
  auto handle = handle_for(*slot.state, id);
  if (!handle) return forge::make_error(handle.error());
  std::shared_ptr<const lt::torrent_info> info;
  try {
    info = handle.value().torrent_file();
  } catch (const lt::system_error& e) {
    return forge::make_error("Torrent chưa sẵn sàng: " + with_causes(e.code()));
  }
  if (!info) {
    return forge::make_error("Torrent chưa sẵn sàng: " +
                             with_causes(lt::errors::make_error_code(lt::errors::no_metadata)));
  }
  const auto count = static_cast<uint32_t>(info->num_files());
  std::vector<lt::download_priority_t> priorities(count, lt::dont_download);
  for (uint32_t index : normalize_selected_files(files, count)) {
    priorities[index] = lt::default_priority;
  }
  try {
    handle.value().prioritize_files(priorities);
  } catch (const lt::system_error& e) {
    return forge::make_error("Không thể cập nhật lựa chọn tệp: " + with_causes(e.code()));
  }
  request_save(handle.value());
  return {};
}

forge::Status remove(const std::string& id, bool delete_files) {
  std::shared_ptr<lt::session> session;
  {
    auto& slot = session_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.state) return forge::make_error(kNoSession);
    SessionState& state = *slot.state;
    state.pending_adds.erase(id);
    const bool pending = state.magnet_adds.erase(id) > 0;
    const bool registered = state.handles.erase(id) > 0;
    // The id came from outside: only an id of ours names a file of ours.
    if (registered || pending) forget_state_file(state, id);
    session = state.session;
  }
  const auto hash = parse_info_hash(id);
  if (!hash) return forge::make_error("Infohash không hợp lệ: " + id);

  lt::torrent_handle handle = session->find_torrent(*hash);
  if (!handle.is_valid()) return {};
  auto waiter = std::make_shared<RemovalWaiter>();
  waiter->hash = *hash;
  waiter->files_too = delete_files;
  auto done = waiter->done.get_future();
  {
    std::lock_guard lock(g_removal_mutex);
    g_removal_waiters.push_back(waiter);
  }
  try {
    session->remove_torrent(handle, delete_files ? lt::session::delete_files : lt::remove_flags_t{});
  } catch (const std::exception&) {
    finish_removals(*hash, true);
  }
  done.wait_for(kRemovalWait);
  return {};
}

forge::Status set_rate_limits(uint64_t download_bps, uint64_t upload_bps) {
  // libtorrent keeps its limits as int: values above its range are its largest limit.
  const auto to_limit = [](uint64_t bps) {
    const uint64_t clamped = std::min(bps, kLargestRateLimit);
    return static_cast<int>(std::min<uint64_t>(clamped, std::numeric_limits<int>::max()));
  };
  auto& slot = session_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.state) return forge::make_error(kNoSession);
  lt::settings_pack pack;
  pack.set_int(lt::settings_pack::download_rate_limit, to_limit(download_bps));
  pack.set_int(lt::settings_pack::upload_rate_limit, to_limit(upload_bps));
  slot.state->session->apply_settings(std::move(pack));
  return {};
}

}  // namespace torrent::imp
