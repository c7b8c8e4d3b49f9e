// The torrent service as the app reaches it: libforgecore.so opened with dlopen, every call
// through the dispatcher with encoded arguments, every answer a posted message. The session
// keeps the product's settings (listening on 0.0.0.0 from port 6881, DHT and UPnP on); the
// test runs in a network namespace with only loopback, so none of it leaves the machine.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "bridge_client.h"
#include "swarm.h"

namespace {

using namespace bridge_client;

// The total must be above zero because an update of 0 out of 0 would otherwise count as complete;
// heartbeats have that shape.
bool done(const UpdateItem& u) { return u.state == kSeeding && u.total > 0 && u.downloaded == u.total; }

// Created on first use and never deleted, so no destructor takes the folder away at exit while
// engine threads may still use it.
swarm::TempDir& root() {
  static auto* dir = new swarm::TempDir();
  return *dir;
}

std::string folder(const std::string& name) {
  auto path = root().path() / name;
  swarm::fs::create_directories(path);
  return path.string();
}

// Serves both to occupy a port and to probe whether one is taken: it binds on all interfaces, as
// the session does, and returns -1 if the port is in use. On success the caller owns the
// descriptor and must close it.
int listen_on(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Runs first: no session exists yet in this process.
TEST(TorrentBridge, InitNeedsAFreePortFromTheRangeAndThenStaysUp) {
  std::vector<int> taken;
  for (uint16_t port = 6881; port <= 6890; ++port) {
    const int fd = listen_on(port);
    ASSERT_GE(fd, 0) << port;
    taken.push_back(fd);
  }
  // All ten ports from 6881 to 6890 are held, so the session has nowhere to listen. Only the fixed
  // prefix of the message is compared, not the detail after it.
  Reply refused = init(folder("downloads"), folder("session"));
  EXPECT_EQ(refused.action, FORGE_BRIDGE_ACTION_ERROR);
  const std::string prefix = "Không thể khởi tạo torrent session: ";
  EXPECT_EQ(refused.text().substr(0, prefix.size()), prefix);
  // The id is unknown too, so this reply also shows that the missing session is reported ahead of
  // the missing torrent.
  Reply before = call_and_wait(FORGE_BRIDGE_FN_TORRENT_PAUSE, harness::encode_string("abc"));
  EXPECT_EQ(before.text(), "Torrent session chưa được khởi tạo");

  // A session folder that cannot be one fails the same way, and leaves no session behind.
  const auto not_a_folder = root().path() / "plain-file";
  swarm::write_file(not_a_folder, {'x'});
  // The ports are still held here, so finding the path in the message shows that the folder is
  // reported as the cause.
  Reply unusable = init(folder("downloads"), not_a_folder.string());
  EXPECT_EQ(unusable.action, FORGE_BRIDGE_ACTION_ERROR);
  EXPECT_EQ(unusable.text().substr(0, prefix.size()), prefix);
  EXPECT_NE(unusable.text().find(not_a_folder.string()), std::string::npos) << unusable.text();

  // The last port of the range frees up: the next call creates the session there.
  close(taken.back());
  taken.pop_back();
  expect_unit(init(folder("downloads"), folder("session")));
  // The other nine ports are let go only after init. Freed earlier, they would let the session
  // settle on 6881, and the next test, which connects to 6890, would not reach it.
  for (int fd : taken) close(fd);
  EXPECT_LT(listen_on(6890), 0) << "the session does not listen on 6890";
  expect_unit(init(folder("other"), folder("other-session")));
}

TEST(TorrentBridge, MagnetAndFileAddsDownloadThroughTheExports) {
  swarm::Seeder seeder;
  auto by_magnet = seeder.seed("m", {{"m1.bin", 200 * 1024}, {"m2.bin", 50 * 1024 + 9}}, 41);
  auto by_file = seeder.seed("f", {{"f1.bin", 80 * 1024}, {"f2.bin", 120 * 1024}}, 42);
  const std::string out = folder("bridge-out");
  Stream stream;

  // This link carries the seeder's address, so the engine finds the peer by itself; the torrent
  // added from a file has no such hint and needs connect_to below.
  Reply magnet =
      call_and_wait(FORGE_BRIDGE_FN_TORRENT_ADD_MAGNET,
                    join({harness::encode_string(seeder.magnet(by_magnet)), options({}, out, false)}));
  EXPECT_EQ(ok_text(magnet), by_magnet.id);
  Reply bad = call_and_wait(
      FORGE_BRIDGE_FN_TORRENT_ADD_MAGNET,
      join({harness::encode_string("http://example.invalid/x.torrent"), options({}, out, false)}));
  EXPECT_EQ(bad.action, FORGE_BRIDGE_ACTION_ERROR);
  EXPECT_EQ(bad.text(), "Liên kết magnet không hợp lệ");

  // The app's order for a file: paused with every file, then choose, then resume.
  Reply file = call_and_wait(FORGE_BRIDGE_FN_TORRENT_ADD_FILE,
                             join({bytes_arg(by_file.torrent_bytes), options({}, out, true)}));
  EXPECT_EQ(ok_text(file), by_file.id);
  // Finds f2 wherever libtorrent placed it: with f/f1.bin first, wanted is 1, otherwise 0. With
  // two files, 1 - wanted is then the one left out.
  const uint32_t wanted = by_file.paths[0].find("f2") != std::string::npos ? 0 : 1;
  Encoder choice;
  choice.put_string(by_file.id);
  choice.put_u32_list({wanted});
  expect_unit(call_and_wait(FORGE_BRIDGE_FN_TORRENT_SET_FILE_PRIORITIES, choice.take()));
  // The predicate does not ask for a state, so a torrent that started too early fails the check
  // below instead of timing out.
  auto paused = stream.wait_for([&](const UpdateItem& u) { return u.id == by_file.id; });
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->state, kPaused);
  expect_unit(call_and_wait(FORGE_BRIDGE_FN_TORRENT_RESUME, harness::encode_string(by_file.id)));
  seeder.connect_to(by_file, 6890);

  // The predicate collects ids as a side effect, since the two torrents may finish in either order
  // and no single update shows both as complete.
  std::set<std::string> finished;
  auto last = stream.wait_for([&](const UpdateItem& u) {
    if (done(u)) finished.insert(u.id);
    return finished.size() == 2;
  });
  ASSERT_TRUE(last);
  for (size_t i = 0; i < by_magnet.paths.size(); ++i) {
    EXPECT_EQ(swarm::read_file(swarm::fs::path(out) / by_magnet.paths[i]), by_magnet.contents[i]);
  }
  EXPECT_EQ(swarm::read_file(swarm::fs::path(out) / by_file.paths[wanted]), by_file.contents[wanted]);
  // Pieces are 64 KiB, so if f1 comes first, the second piece holds the last 16 KiB of f1 and the
  // start of f2. The piece is needed for f2, yet f1 must not appear on disk.
  EXPECT_FALSE(swarm::fs::exists(swarm::fs::path(out) / by_file.paths[1 - wanted]));

  bool listed_file = false;
  for (const auto& u : list()) {
    if (u.id != by_file.id) continue;
    listed_file = true;
    EXPECT_EQ(u.info_hash, by_file.id);
    EXPECT_EQ(u.name, "f");
    // The total covers the selected file only: 122880 bytes, not the 204800 of both.
    EXPECT_EQ(u.total, by_file.contents[wanted].size());
    ASSERT_EQ(u.files.size(), 2u);
    EXPECT_EQ(u.files[wanted].selected, true);
    EXPECT_EQ(u.files[1 - wanted].selected, false);
    EXPECT_EQ(u.files[wanted].path, by_file.paths[wanted]);
  }
  EXPECT_TRUE(listed_file);

  Encoder limits;
  limits.put_u64(1 << 20);
  // libtorrent keeps its rate limits as int, so the largest u64 has to be accepted without turning
  // into a negative or failing value.
  limits.put_u64(UINT64_MAX);
  expect_unit(call_and_wait(FORGE_BRIDGE_FN_TORRENT_SET_RATE_LIMITS, limits.take()));
  Encoder unlimited;
  unlimited.put_u64(0);
  unlimited.put_u64(0);
  expect_unit(call_and_wait(FORGE_BRIDGE_FN_TORRENT_SET_RATE_LIMITS, unlimited.take()));

  // Pausing a complete torrent shows it as completed; removal with files deletes them.
  expect_unit(call_and_wait(FORGE_BRIDGE_FN_TORRENT_PAUSE, harness::encode_string(by_magnet.id)));
  ASSERT_TRUE(stream.wait_for([&](const UpdateItem& u) { return u.id == by_magnet.id && u.state == 5; }));
  Encoder remove;
  remove.put_string(by_magnet.id);
  remove.put_bool(true);
  expect_unit(call_and_wait(FORGE_BRIDGE_FN_TORRENT_REMOVE, remove.take()));
  // Checked right after the reply with no wait, so the reply may come only once the files are
  // gone.
  EXPECT_FALSE(swarm::fs::exists(swarm::fs::path(out) / by_magnet.paths[0]));
  Encoder keep;
  keep.put_string(by_file.id);
  keep.put_bool(false);
  expect_unit(call_and_wait(FORGE_BRIDGE_FN_TORRENT_REMOVE, keep.take()));
  EXPECT_TRUE(swarm::fs::exists(swarm::fs::path(out) / by_file.paths[wanted]));
  // Both ids must have left the list; the heartbeat test at the end depends on an empty one.
  for (const auto& u : list()) {
    EXPECT_NE(u.id, by_magnet.id);
    EXPECT_NE(u.id, by_file.id);
  }
  Reply gone = call_and_wait(FORGE_BRIDGE_FN_TORRENT_RESUME, harness::encode_string(by_file.id));
  EXPECT_EQ(gone.action, FORGE_BRIDGE_ACTION_ERROR);
  EXPECT_EQ(gone.text(), "Không tìm thấy torrent với id " + by_file.id);
}

TEST(TorrentBridge, AHostileTorrentFileIsAnErrorReplyNotAPanic) {
  // No bytes at all, a dictionary cut off inside a string that announces four characters and has
  // two, and bytes that are not bencoding.
  const std::vector<std::vector<uint8_t>> cases = {{}, {'d', '4', ':', 'i', 'n'}, {0xC3, 0x28}};
  for (const auto& bytes : cases) {
    Reply reply = call_and_wait(FORGE_BRIDGE_FN_TORRENT_ADD_FILE,
                                join({bytes_arg(bytes), options({7}, folder("hostile"), false)}));
    EXPECT_EQ(reply.action, FORGE_BRIDGE_ACTION_ERROR);
    EXPECT_EQ(reply.text().rfind("Không thể thêm torrent: ", 0), 0u) << reply.text();
  }
}

}  // namespace

namespace {

// Runs after the others have removed their torrents: nothing is registered, nothing changes.
TEST(TorrentBridge, AnIdleStreamSendsHeartbeats) {
  // Depends on definition order: a torrent left by an earlier test would send updates of its own,
  // and the first one seen might not be a heartbeat.
  ASSERT_TRUE(list().empty());
  Stream stream;
  auto beat = stream.wait_for([](const UpdateItem&) { return true; }, 20s);
  ASSERT_TRUE(beat);
  // A heartbeat is an update with every field at its empty value, so a receiver can tell it from a
  // real one by the empty id.
  EXPECT_TRUE(beat->id.empty());
  EXPECT_TRUE(beat->name.empty());
  EXPECT_TRUE(beat->info_hash.empty());
  EXPECT_EQ(beat->state, 0);
  EXPECT_EQ(beat->total, 0u);
  EXPECT_TRUE(beat->files.empty());
  EXPECT_FALSE(beat->error.has_value());
}

}  // namespace
