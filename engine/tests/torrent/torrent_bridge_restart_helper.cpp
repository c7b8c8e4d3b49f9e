// One life of a torrent session reached only through libforgecore.so's exports, for the
// restart test: `download ROOT` fetches a torrent from a seed of its own and adds a second
// one paused; `report ROOT` starts the session on the same folders in a new process and
// prints what came back, one JSON object per torrent. Runs inside the test's network
// namespace, where the session keeps the product's settings.

#include <nlohmann/json.hpp>

#include <iostream>

#include "bridge_client.h"
#include "swarm.h"

namespace {

using namespace bridge_client;

int fail(const std::string& what) {
  std::cerr << what << "\n";
  return 1;
}

int download(const swarm::fs::path& root) {
  swarm::Seeder seeder;
  auto fetched = seeder.seed("kept", {{"skip.bin", 90 * 1024 + 1}, {"take.bin", 150 * 1024}}, 61);
  auto idle = swarm::make_torrent(root / "idle-source", "idle", {{"i.bin", 5000}}, 62);
  Stream stream;

  Reply added = call_and_wait(FORGE_BRIDGE_FN_TORRENT_ADD_FILE,
                              join({bytes_arg(fetched.torrent_bytes), options({}, "", true)}));
  if (added.action != FORGE_BRIDGE_ACTION_OK) return fail(added.text());
  const uint32_t take = fetched.paths[0].find("take") != std::string::npos ? 0 : 1;
  Encoder choice;
  choice.put_string(fetched.id);
  choice.put_u32_list({take});
  if (call_and_wait(FORGE_BRIDGE_FN_TORRENT_SET_FILE_PRIORITIES, choice.take()).action != 0) {
    return fail("selection");
  }
  if (call_and_wait(FORGE_BRIDGE_FN_TORRENT_RESUME, harness::encode_string(fetched.id)).action != 0) {
    return fail("resume");
  }
  seeder.connect_to(fetched, 6881);
  auto done = stream.wait_for([&](const UpdateItem& u) {
    return u.id == fetched.id && u.state == kSeeding && u.downloaded == u.total;
  });
  if (!done) return fail("download did not finish");
  Reply second = call_and_wait(FORGE_BRIDGE_FN_TORRENT_ADD_FILE,
                               join({bytes_arg(idle.torrent_bytes), options({}, "", true)}));
  if (second.action != FORGE_BRIDGE_ACTION_OK) return fail(second.text());
  std::cout << nlohmann::json{{"fetched", fetched.id}, {"idle", second.text()}}.dump() << "\n";
  return 0;
}

int report() {
  Stream stream;
  // Restored torrents first check their saved state; wait until each has settled.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  std::vector<UpdateItem> updates;
  while (std::chrono::steady_clock::now() < deadline) {
    updates = list();
    bool settled = !updates.empty();
    for (const auto& u : updates) settled = settled && u.state != 0 && u.state != 1;
    if (settled) break;
    stream.wait_for([](const UpdateItem&) { return true; }, 3s);
  }
  for (const auto& u : updates) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& f : u.files) {
      files.push_back({{"path", f.path}, {"selected", f.selected}, {"downloaded", f.downloaded}});
    }
    std::cout << nlohmann::json{{"id", u.id},
                                {"state", u.state},
                                {"total", u.total},
                                {"downloaded", u.downloaded},
                                {"files", files}}
                     .dump()
              << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: torrent_bridge_restart_helper download|report ROOT");
  const std::string mode = argv[1];
  const swarm::fs::path root = argv[2];
  Reply init_reply = init((root / "downloads").string(), (root / "session").string());
  if (init_reply.action != FORGE_BRIDGE_ACTION_OK) return fail(init_reply.text());
  int status = 1;
  if (mode == "download") {
    status = download(root);
  } else if (mode == "report") {
    status = report();
  } else {
    return fail("unknown mode " + mode);
  }
  // Leave at once: the engine's threads are not joined at exit.
  std::cout.flush();
  std::_Exit(status);
}
