// Runs one life of a torrent session for the restart test: `download ROOT` fetches a torrent
// from a seed of its own and adds a second one paused; `report ROOT` starts a session on the
// same folders in a new process and prints what came back, one JSON object per torrent.
// `pending ROOT` adds magnets nobody serves: one into a folder of its own, one paused, one whose
// files are chosen while it waits and one whose add names its files, and ends with their
// metadata still out; `resolve ROOT` prints what came back, then seeds all but the paused one
// and reports which files landed where. Every mode ends with the engine's diagnostics.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "swarm.h"
#include "torrent/session_config.h"
#include "torrent/torrent_api.h"
#include "torrent/torrent_imp.h"

namespace {

using namespace std::chrono_literals;
using torrent::TorrentState;
using torrent::TorrentUpdate;

std::mutex g_diagnostics_mutex;
std::vector<std::string> g_diagnostics;

// Warnings only: the debug records tell of the session's ordinary work.
void keep_diagnostic(torrent::imp::DiagnosticLevel level, const std::string&, const std::string& text) {
  if (level != torrent::imp::DiagnosticLevel::warning) return;
  std::lock_guard lock(g_diagnostics_mutex);
  g_diagnostics.push_back(text);
}

int print_diagnostics(int status) {
  std::lock_guard lock(g_diagnostics_mutex);
  std::cout << nlohmann::json{{"diagnostics", g_diagnostics}}.dump() << "\n";
  return status;
}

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

// Magnets with three files each, every file a whole number of pieces, so that a file left out
// never shares a piece with a chosen one and stays off the disk.
swarm::SeededTorrent picked_torrent(swarm::Seeder& seeder) {
  return seeder.seed("picked", {{"a.bin", 32 * 1024}, {"b.bin", 32 * 1024}, {"c.bin", 32 * 1024}}, 34,
                     16 * 1024);
}

swarm::SeededTorrent filtered_torrent(swarm::Seeder& seeder) {
  return seeder.seed("filtered", {{"a.bin", 32 * 1024}, {"b.bin", 32 * 1024}, {"c.bin", 32 * 1024}}, 35,
                     16 * 1024);
}

uint32_t index_of(const swarm::SeededTorrent& torrent, const std::string& file) {
  for (uint32_t i = 0; i < torrent.paths.size(); ++i) {
    if (torrent.paths[i] == torrent.name + "/" + file) return i;
  }
  return UINT32_MAX;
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
  // The choice made while waiting overrides the add's own; an index past the end is dropped.
  const auto picked = picked_torrent(seeder);
  torrent::TorrentAddOptions only_b;
  only_b.only_files = {index_of(picked, "b.bin")};
  auto chosen = torrent::torrent_add_magnet(magnet_of(picked.id, "picked"), only_b);
  if (!chosen) return fail(chosen.error());
  if (!torrent::torrent_set_file_priorities(chosen.value(),
                                            {index_of(picked, "c.bin"), 7, index_of(picked, "a.bin")})) {
    return fail("selection while waiting");
  }
  const auto filtered = filtered_torrent(seeder);
  auto only = torrent::torrent_add_magnet(magnet_of(filtered.id, "filtered"), only_b);
  if (!only) return fail(only.error());
  std::cout << nlohmann::json{{"waiting", waiting.value()},
                              {"paused", idle.value()},
                              {"picked", chosen.value()},
                              {"filtered", only.value()}}
                   .dump()
            << "\n";
  return 0;
}

bool fetched(swarm::Collector& sink, const swarm::SeededTorrent& torrent) {
  return sink
      .wait_for(
          [&](const TorrentUpdate& u) {
            return u.id == torrent.id && u.state == TorrentState::seeding &&
                   u.downloaded_bytes == u.total_bytes;
          },
          60s)
      .has_value();
}

// The files of the torrent on disk below `folder` whose bytes are those the seed has.
nlohmann::json intact_files(const swarm::SeededTorrent& torrent, const swarm::fs::path& folder) {
  nlohmann::json intact = nlohmann::json::array();
  for (size_t i = 0; i < torrent.paths.size(); ++i) {
    const swarm::fs::path path = folder / torrent.paths[i];
    if (swarm::fs::exists(path) && swarm::read_file(path) == torrent.contents[i]) {
      intact.push_back(torrent.paths[i]);
    }
  }
  return intact;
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
  const auto picked = picked_torrent(seeder);
  const auto filtered = filtered_torrent(seeder);
  for (const auto* seeded : {&late, &picked, &filtered}) {
    seeder.connect_to(*seeded, torrent::imp::session_listen_port());
  }
  for (const auto* seeded : {&late, &picked, &filtered}) {
    if (!fetched(*sink, *seeded)) return fail("the restored magnet " + seeded->name + " did not download");
  }
  const swarm::fs::path landed = root / "chosen" / late.paths[0];
  const bool same = swarm::fs::exists(landed) && swarm::read_file(landed) == late.contents[0];
  std::cout << nlohmann::json{{"landed", same},
                              {"downloads", swarm::files_below(root / "downloads")},
                              {"picked", intact_files(picked, root / "downloads")},
                              {"filtered", intact_files(filtered, root / "downloads")}}
                   .dump()
            << "\n";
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
  torrent::imp::set_diagnostic_receiver(keep_diagnostic);
  auto init = torrent::torrent_session_init((root / "downloads").string(), (root / "session").string());
  if (!init) return fail(init.error());
  if (mode == "download") return print_diagnostics(download(root));
  if (mode == "report") return print_diagnostics(report());
  if (mode == "pending") return print_diagnostics(pending(root));
  if (mode == "resolve") return print_diagnostics(resolve(root));
  return fail("unknown mode " + mode);
}
