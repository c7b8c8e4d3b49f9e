// The engine, with the product's own session settings, downloads from a peer and a tracker
// that nobody here wrote: transmission-cli seeding and opentracker tracking, both on
// 127.0.0.1. The test runs in a network namespace with only loopback up, so the session's
// DHT, UPnP and announces cannot leave the machine, and fixed ports are its own.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "swarm.h"
#include "torrent/torrent_api.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Owns one child process. _pid is positive only while the child is started and not yet reaped;
// wait and stop both reset it, so a pid the system may have reused is never signalled.
class Child {
 public:
  Child(std::vector<std::string> argv, const std::string& log) {
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which is taken by value and stays alive until the
    // spawn call is over. The closing null ends the list.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the open: descriptor 2 copies whatever 1 is at that moment, so the reverse order
    // would leave stderr out of the log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&_pid, args[0], &actions, nullptr, args.data(), environ) != 0) _pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() { stop(); }
  int wait() {
    int status = -1;
    if (_pid > 0 && waitpid(_pid, &status, 0) == _pid) _pid = -1;
    // This is the raw wait status: 0 means a normal exit with code 0, and -1 that there was no
    // child to wait for.
    return status;
  }
  void stop() {
    if (_pid <= 0) return;
    kill(_pid, SIGTERM);
    // Blocks until the child has ended, so it no longer uses its files when the test's temporary
    // folder, declared first and destroyed last, is deleted.
    waitpid(_pid, nullptr, 0);
    _pid = -1;
  }
  bool started() const { return _pid > 0; }

 private:
  pid_t _pid = -1;
};

// The exit status is dropped: a command that fails just gives whatever it printed, so the scrape
// loop simply tries again while the tracker is not up yet.
std::string run_capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  pclose(pipe);
  return out;
}

// The tracker expects the hash as raw bytes, so each pair of digits becomes one escape: "0aff"
// gives "%0a%ff". The input must have an even length.
std::string url_escaped(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) out += "%" + hex.substr(i, 2);
  return out;
}

TEST(TorrentInterop, DownloadsFromTransmissionThroughOpentracker) {
  swarm::TempDir root;
  const auto tracker_dir = root.path() / "tracker";
  const auto seed_dir = root.path() / "seed";
  const auto config_dir = root.path() / "transmission";
  swarm::fs::create_directories(tracker_dir);
  swarm::fs::create_directories(config_dir);
  // opentracker drops to "nobody" inside its chroot, which must stay readable.
  swarm::fs::permissions(root.path(), swarm::fs::perms::owner_all | swarm::fs::perms::group_read |
                                          swarm::fs::perms::group_exec | swarm::fs::perms::others_read |
                                          swarm::fs::perms::others_exec);

  const auto data = swarm::random_bytes(3 * 1024 * 1024 + 12345, 77);
  swarm::write_file(seed_dir / "payload.bin", data);
  const auto torrent_path = root.path() / "payload.torrent";
  Child create({"transmission-create", "-o", torrent_path.string(), "-t", "http://127.0.0.1:6969/announce",
                (seed_dir / "payload.bin").string()},
               (root.path() / "create.log").string());
  ASSERT_EQ(create.wait(), 0);
  const auto torrent_file = swarm::read_file(torrent_path);
  const std::vector<uint8_t> torrent_bytes(torrent_file.begin(), torrent_file.end());

  // The whitelist of this opentracker build needs the info hash, which the engine reports.
  auto init =
      torrent::torrent_session_init((root.path() / "downloads").string(), (root.path() / "session").string());
  ASSERT_TRUE(init.ok()) << init.error();
  torrent::TorrentAddOptions paused;
  // Paused, so the engine does not ask for peers before the tracker knows the hash and the seed
  // has announced.
  paused.paused = true;
  auto id = torrent::torrent_add_file(torrent_bytes, paused);
  ASSERT_TRUE(id.ok()) << id.error();
  {
    // The inner block closes the stream, so the line is on disk before opentracker starts.
    std::ofstream list(tracker_dir / "whitelist");
    list << id.value() << "\n";
  }
  swarm::fs::permissions(tracker_dir / "whitelist", swarm::fs::perms::owner_read |
                                                        swarm::fs::perms::owner_write |
                                                        swarm::fs::perms::others_read);
  Child tracker({"opentracker", "-i", "127.0.0.1", "-p", "6969", "-P", "6969", "-d", tracker_dir.string(),
                 "-w", "whitelist"},
                (root.path() / "tracker.log").string());
  // This proves only that the process was spawned, not that it is listening; the scrape loop below
  // covers the rest.
  ASSERT_TRUE(tracker.started());

  {
    std::ofstream settings(config_dir / "settings.json");
    // With DHT, local discovery and peer exchange off, the seed has to go through the tracker to
    // be found.
    settings << R"({"dht-enabled": false, "lpd-enabled": false, "pex-enabled": false,
                    "port-forwarding-enabled": false, "peer-port": 51413,
                    "download-dir": ")"
             << seed_dir.string() << R"("})";
  }
  Child seeder({"transmission-cli", "-g", config_dir.string(), "-w", seed_dir.string(), "-p", "51413", "-M",
                torrent_path.string()},
               (root.path() / "transmission.log").string());
  ASSERT_TRUE(seeder.started());

  // The seed must have announced itself before the engine asks the tracker for peers.
  const std::string scrape =
      "curl -s 'http://127.0.0.1:6969/scrape?info_hash=" + url_escaped(id.value()) + "'";
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // A scrape reply is bencoded, so this text is the key "complete" followed by the integer 1:
  // exactly one seed. If the deadline passes, the assertion leaves the test and the destructors
  // stop both children.
  while (run_capture(scrape).find("8:completei1e") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "transmission never announced";
    std::this_thread::sleep_for(200ms);
  }

  auto sink = std::make_shared<swarm::Collector>();
  // Subscribed before the resume, so the sink is in place when the download begins.
  ASSERT_TRUE(torrent::torrent_events(sink).ok());
  ASSERT_TRUE(torrent::torrent_resume(id.value()).ok());
  auto done = sink->wait_for(
      [&](const torrent::TorrentUpdate& u) {
        // The byte count is checked along with the state, so the update must account for all
        // 3158073 bytes; the hashes below then compare the content.
        return u.id == id.value() && u.state == torrent::TorrentState::seeding &&
               u.downloaded_bytes == data.size();
      },
      120s);
  ASSERT_TRUE(done.has_value()) << "no completion";
  EXPECT_EQ(done->name, "payload.bin");
  EXPECT_EQ(swarm::sha256_hex(swarm::read_file(root.path() / "downloads" / "payload.bin")),
            swarm::sha256_hex(data));
  sink->close();
}

}  // namespace
