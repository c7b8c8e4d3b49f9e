// Runs one life of a torrent session for the restart test: `download ROOT` fetches a torrent
// from a seed of its own and adds a second one paused; `report ROOT` starts a session on the
// same folders in a new process and prints what came back, one JSON object per torrent.
// `pending ROOT` adds two magnets nobody serves, one into a folder of its own and one paused,
// and ends with their metadata still out; `resolve ROOT` prints what came back, then seeds the
// first and reports where its file landed.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "swarm.h"
#include "torrent/session_config.h"
#include "torrent/torrent_api.h"

namespace {

using namespace std::chrono_literals;
using torrent::TorrentState;
using torrent::TorrentUpdate;

int fail(const std::string& what) {
  std::cerr << what << "\n";
  return 1;
}

bool settled(const TorrentUpdate& u) {
  return u.state != TorrentState::checking && !(u.state == TorrentState::downloading);
}

int download(const swarm::fs::path& root) {
  swarm::Seeder seeder;
  auto fetched = seeder.seed("kept", {{"skip.bin", 90 * 1024 + 1}, {"take.bin", 150 * 1024}}, 31);
  auto idle = swarm::make_torrent(root / "idle-source", "idle", {{"i.bin", 5000}}, 32);

  auto sink = std::make_shared<swarm::Collector>();
  torrent::torrent_events(sink);
  torrent::TorrentAddOptions paused;
  paused.paused = true;
  auto id = torrent::torrent_add_file(fetched.torrent_bytes, paused);
  if (!id) return fail(id.error());
  const uint32_t take = fetched.paths[0].find("take") != std::string::npos ? 0 : 1;
  if (!torrent::torrent_set_file_priorities(id.value(), {take})) return fail("selection");
  if (!torrent::torrent_resume(id.value())) return fail("resume");
  seeder.connect_to(fetched, torrent::imp::session_listen_port());
  auto done = sink->wait_for(
      [&](const TorrentUpdate& u) {
        return u.id == id.value() && u.state == TorrentState::seeding && u.downloaded_bytes == u.total_bytes;
      },
      60s);
  if (!done) return fail("download did not finish");
  auto second = torrent::torrent_add_file(idle.torrent_bytes, paused);
  if (!second) return fail(second.error());
  std::cout << nlohmann::json{{"fetched", fetched.id}, {"idle", second.value()}}.dump() << "\n";
  sink->close();
  return 0;
}

// The torrent of the first pending magnet; the same bytes in every run.
swarm::SeededTorrent late_torrent(swarm::Seeder& seeder) {
  return seeder.seed("late", {{"late.bin", 20000}}, 33);
}

std::string magnet_of(const std::string& id, const std::string& name) {
  return "magnet:?xt=urn:btih:" + id + "&dn=" + name;
}

int pending(const swarm::fs::path& root) {
  swarm::Seeder seeder;
  const auto late = late_torrent(seeder);
  torrent::TorrentAddOptions into_chosen;
  into_chosen.output_folder = (root / "chosen").string();
  auto waiting = torrent::torrent_add_magnet(magnet_of(late.id, "late"), into_chosen);
  if (!waiting) return fail(waiting.error());
  torrent::TorrentAddOptions paused;
  paused.paused = true;
  auto idle =
      torrent::torrent_add_magnet(magnet_of("0123456789abcdef0123456789abcdef01234567", "nobody"), paused);
  if (!idle) return fail(idle.error());
  std::cout << nlohmann::json{{"waiting", waiting.value()}, {"paused", idle.value()}}.dump() << "\n";
  return 0;
}

int resolve(const swarm::fs::path& root) {
  auto sink = std::make_shared<swarm::Collector>();
  torrent::torrent_events(sink);
  for (const auto& u : torrent::torrent_list_snapshot()) {
    std::cout << nlohmann::json{{"id", u.id},
                                {"name", u.name},
                                {"state", static_cast<int>(u.state)},
                                {"files", u.files.size()}}
                     .dump()
              << "\n";
  }
  swarm::Seeder seeder;
  const auto late = late_torrent(seeder);
  seeder.connect_to(late, torrent::imp::session_listen_port());
  auto done = sink->wait_for(
      [&](const TorrentUpdate& u) {
        return u.id == late.id && u.state == TorrentState::seeding && u.downloaded_bytes == u.total_bytes;
      },
      60s);
  if (!done) return fail("the restored magnet did not download");
  const swarm::fs::path landed = root / "chosen" / late.paths[0];
  const bool same = swarm::fs::exists(landed) && swarm::read_file(landed) == late.contents[0];
  std::cout << nlohmann::json{{"landed", same}}.dump() << "\n";
  sink->close();
  return 0;
}

int report() {
  auto sink = std::make_shared<swarm::Collector>();
  torrent::torrent_events(sink);
  // Restored torrents first check their saved state; wait until each has settled.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  std::vector<TorrentUpdate> updates;
  while (std::chrono::steady_clock::now() < deadline) {
    updates = torrent::torrent_list_snapshot();
    bool all = !updates.empty();
    for (const auto& u : updates) all = all && settled(u);
    if (all) break;
    sink->wait_for([](const TorrentUpdate&) { return true; }, 3s, false);
  }
  for (const auto& u : updates) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& f : u.files) {
      files.push_back({{"path", f.path}, {"selected", f.selected}, {"downloaded", f.downloaded_bytes}});
    }
    std::cout << nlohmann::json{{"id", u.id},
                                {"state", static_cast<int>(u.state)},
                                {"total", u.total_bytes},
                                {"downloaded", u.downloaded_bytes},
                                {"files", files}}
                     .dump()
              << "\n";
  }
  sink->close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: torrent_restart_helper download|report|pending|resolve ROOT");
  const std::string mode = argv[1];
  const swarm::fs::path root = argv[2];
  torrent::imp::use_loopback_only_session();
  auto init = torrent::torrent_session_init((root / "downloads").string(), (root / "session").string());
  if (!init) return fail(init.error());
  if (mode == "download") return download(root);
  if (mode == "report") return report();
  if (mode == "pending") return pending(root);
  if (mode == "resolve") return resolve(root);
  return fail("unknown mode " + mode);
}
