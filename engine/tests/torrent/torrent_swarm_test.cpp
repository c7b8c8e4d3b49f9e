// The torrent service downloading from a seed of the test's own on 127.0.0.1. One session
// serves the whole executable; every test works on torrents of its own.

#include <gtest/gtest.h>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/hasher.hpp>

#include <chrono>
#include <future>
#include <iterator>
#include <thread>

#include "swarm.h"
#include "torrent/session_config.h"
#include "torrent/torrent_api.h"

namespace {

using namespace std::chrono_literals;
using swarm::Collector;
using swarm::FileSpec;
using torrent::TorrentAddOptions;
using torrent::TorrentState;
using torrent::TorrentUpdate;

// Runs real transfers between a local seed and the engine's session, then compares the bytes on
// disk and the reported state with what the seed holds. The environment starts the session, notes
// its port and creates the seed before the first test. A typical test seeds a torrent, subscribes,
// adds it through the API, has the seed connect to that port, and waits for a matching update.
// Torrents stay registered after their test unless it removes them, so waits filter by id and
// tests need their own content and folders. This constant bounds one such wait.
constexpr auto kTransferTimeout = 60s;

// These three are set in the environment's SetUp and read by the tests; the two pointers are owned
// there and freed in TearDown.
swarm::Seeder* g_seeder = nullptr;
swarm::TempDir* g_root = nullptr;
uint16_t g_port = 0;

class SwarmEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_root = new swarm::TempDir();
    // Comes before the init, so that the session is already confined to loopback when it starts.
    torrent::imp::use_loopback_only_session();
    auto init = torrent::torrent_session_init((g_root->path() / "downloads").string(),
                                              (g_root->path() / "session").string());
    // A fatal failure in a global SetUp keeps googletest from running the tests, which would
    // otherwise use null pointers and port 0.
    ASSERT_TRUE(init.ok()) << init.error();
    g_port = torrent::imp::session_listen_port();
    ASSERT_NE(g_port, 0);
    g_seeder = new swarm::Seeder();
  }
  // The session outlives the tests by design; only the seed and the folders go.
  void TearDown() override {
    // The seed goes first: it serves at least one torrent from a folder below g_root.
    delete g_seeder;
    delete g_root;
  }
};
// googletest takes ownership of the environment, so nothing here deletes it. The initialiser runs
// before main, in time for the registration to count.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SwarmEnvironment);

// Called before the add in most tests, so that early updates are caught. EXPECT is used because
// ASSERT returns without a value and would not compile here.
std::shared_ptr<Collector> subscribe() {
  auto sink = std::make_shared<Collector>();
  EXPECT_TRUE(torrent::torrent_events(sink).ok());
  return sink;
}

// The check for a total above zero keeps a torrent of unknown size, where 0 equals 0, from passing
// as finished. The total counts selected files, so a partial selection can be done too.
bool done(const TorrentUpdate& u) {
  return u.state == TorrentState::seeding && u.total_bytes > 0 && u.downloaded_bytes == u.total_bytes;
}

// Filters by id because the sink also hears of torrents left by other tests. Empty when the time
// runs out.
std::optional<TorrentUpdate> wait_done(Collector& sink, const std::string& id) {
  return sink.wait_for([&](const TorrentUpdate& u) { return u.id == id && done(u); }, kTransferTimeout);
}

// Accepts nested names and an existing folder, so a test may ask for the same name repeatedly.
swarm::fs::path fresh_folder(const std::string& name) {
  auto path = g_root->path() / name;
  swarm::fs::create_directories(path);
  return path;
}

// An empty `only` puts no filter on the add, which then takes all files.
TorrentAddOptions into(const swarm::fs::path& folder, bool paused = false, std::vector<uint32_t> only = {}) {
  TorrentAddOptions options;
  options.output_folder = folder.string();
  options.paused = paused;
  options.only_files = std::move(only);
  return options;
}

TEST(TorrentSwarm, DownloadsATorrentFileFromThePeerAndListsIt) {
  auto seeded = g_seeder->seed("album", {{"a.bin", 300 * 1024 + 17}, {"sub/b.bin", 200 * 1024}}, 1);
  auto out = fresh_folder("file-add");
  auto sink = subscribe();

  auto id = torrent::torrent_add_file(seeded.torrent_bytes, into(out));
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(id.value(), seeded.id);
  // The seed calls the session, so the transfer does not depend on a tracker or on peer discovery.
  g_seeder->connect_to(seeded, g_port);

  auto finished = wait_done(*sink, seeded.id);
  ASSERT_TRUE(finished.has_value());
  for (size_t i = 0; i < seeded.paths.size(); ++i) {
    EXPECT_EQ(swarm::read_file(out / seeded.paths[i]), seeded.contents[i]) << seeded.paths[i];
  }

  auto update = swarm::listed(seeded.id);
  ASSERT_TRUE(update.has_value());
  EXPECT_EQ(update->name, "album");
  EXPECT_EQ(update->info_hash, seeded.id);
  // 300 KiB + 17 and 200 KiB make 512017 bytes; the odd 17 would expose a total rounded to whole
  // pieces.
  EXPECT_EQ(update->total_bytes, 500u * 1024 + 17);
  EXPECT_EQ(update->eta, 0u);
  EXPECT_FALSE(update->error.has_value());
  ASSERT_EQ(update->files.size(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    const auto& file = update->files[i];
    EXPECT_EQ(file.index, i);
    EXPECT_EQ(file.path, seeded.paths[i]);
    EXPECT_EQ(file.length, seeded.contents[i].size());
    EXPECT_EQ(file.downloaded_bytes, file.length);
    EXPECT_TRUE(file.selected);
  }

  // The same .torrent again: the same id, still one torrent.
  auto again = torrent::torrent_add_file(seeded.torrent_bytes, into(fresh_folder("elsewhere")));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), seeded.id);
  // Adding again must neither fail nor register a second entry, even though another save folder
  // was asked for.
  int count = 0;
  for (const auto& u : torrent::torrent_list_snapshot()) count += u.id == seeded.id;
  EXPECT_EQ(count, 1);
  sink->close();
}

TEST(TorrentSwarm, PausedMagnetFetchesMetadataThenWaitsForResume) {
  auto seeded = g_seeder->seed("clip", {{"clip.bin", 400 * 1024}, {"notes.txt", 3000}}, 2);
  auto out = fresh_folder("magnet-paused");
  auto sink = subscribe();

  // This link tells the session where the seed is, so the metadata arrives without connect_to. A
  // paused add still fetches metadata; the pause holds back the content.
  auto id = torrent::torrent_add_magnet(g_seeder->magnet(seeded), into(out, true));
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(id.value(), seeded.id);
  // A second add while the first may still be fetching: same id, no second torrent.
  auto twice = torrent::torrent_add_magnet("  " + g_seeder->magnet(seeded) + "\n", into(out));
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(twice.value(), seeded.id);

  // A file list that is no longer empty is the sign that the metadata is in.
  auto known = sink->wait_for([&](const TorrentUpdate& u) { return u.id == seeded.id && !u.files.empty(); },
                              kTransferTimeout);
  ASSERT_TRUE(known.has_value());
  // The second add asked for an unpaused torrent, yet the first add's pause still holds.
  EXPECT_EQ(known->state, TorrentState::paused);
  EXPECT_EQ(known->downloaded_bytes, 0u);
  EXPECT_EQ(known->download_rate, 0u);
  EXPECT_EQ(known->seeds, 0u);
  EXPECT_EQ(known->peers, 0u);
  EXPECT_EQ(known->eta, 0u);
  ASSERT_EQ(known->files.size(), 2u);
  EXPECT_EQ(known->name, "clip");
  EXPECT_TRUE(swarm::files_below(out).empty());

  ASSERT_TRUE(torrent::torrent_resume(seeded.id).ok());
  // Connects anew for the content, so the test does not rely on the connection that brought the
  // metadata.
  g_seeder->connect_to(seeded, g_port);
  ASSERT_TRUE(wait_done(*sink, seeded.id).has_value());
  for (size_t i = 0; i < seeded.paths.size(); ++i) {
    EXPECT_EQ(swarm::read_file(out / seeded.paths[i]), seeded.contents[i]);
  }
  sink->close();
}

// The app's own order: add paused with every file, choose, then resume.
TEST(TorrentSwarm, ChosenFilesAreTheOnlyOnesWritten) {
  auto seeded = g_seeder->seed(
      "set", {{"one.bin", 150 * 1024 + 3}, {"two.bin", 99 * 1024}, {"three.bin", 170 * 1024 + 5}}, 3);
  auto out = fresh_folder("selection");
  auto sink = subscribe();

  auto id = torrent::torrent_add_file(seeded.torrent_bytes, into(out, true));
  ASSERT_TRUE(id.ok()) << id.error();
  // The duplicate 2 and the index 77 past the end are accepted and dropped, which leaves file 2
  // alone.
  ASSERT_TRUE(torrent::torrent_set_file_priorities(seeded.id, {2, 2, 77}).ok());
  ASSERT_TRUE(torrent::torrent_resume(seeded.id).ok());
  g_seeder->connect_to(seeded, g_port);

  auto finished = wait_done(*sink, seeded.id);
  ASSERT_TRUE(finished.has_value());
  // The total shrinks to the chosen file, so progress and completion are measured against the
  // selection.
  EXPECT_EQ(finished->total_bytes, seeded.contents[2].size());
  ASSERT_EQ(finished->files.size(), 3u);
  EXPECT_FALSE(finished->files[0].selected);
  EXPECT_FALSE(finished->files[1].selected);
  EXPECT_TRUE(finished->files[2].selected);
  EXPECT_EQ(swarm::read_file(out / seeded.paths[2]), seeded.contents[2]);
  // A file left out must not exist at all; an empty or partial one would fail here.
  EXPECT_FALSE(swarm::fs::exists(out / seeded.paths[0]));
  EXPECT_FALSE(swarm::fs::exists(out / seeded.paths[1]));

  // An empty choice means every file again.
  ASSERT_TRUE(torrent::torrent_set_file_priorities(seeded.id, {}).ok());
  // Two seeds part once the first choice is complete; the seed calls again.
  g_seeder->connect_to(seeded, g_port);
  const uint64_t everything =
      seeded.contents[0].size() + seeded.contents[1].size() + seeded.contents[2].size();
  // The torrent was already done with one file, so being done is not enough: the total must also
  // have grown to all three sizes.
  auto all = sink->wait_for(
      [&](const TorrentUpdate& u) { return u.id == seeded.id && done(u) && u.total_bytes == everything; },
      kTransferTimeout, false);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(swarm::read_file(out / seeded.paths[0]), seeded.contents[0]);
  sink->close();
}

TEST(TorrentSwarm, MagnetWithAFileFilterWritesOnlyThatFile) {
  auto seeded = g_seeder->seed("pair", {{"wanted.bin", 256 * 1024}, {"skipped.bin", 256 * 1024}}, 4);
  auto out = fresh_folder("magnet-filter");
  auto sink = subscribe();
  // The index is looked up by name, because the torrent need not keep the files in the order given
  // to the seed.
  const auto wanted = seeded.paths[0].find("wanted") != std::string::npos ? 0u : 1u;

  // The filter arrives before the file list is known, so the engine has to hold it until the
  // metadata comes.
  auto id = torrent::torrent_add_magnet(g_seeder->magnet(seeded), into(out, false, {wanted}));
  ASSERT_TRUE(id.ok()) << id.error();
  auto finished = wait_done(*sink, seeded.id);
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->total_bytes, 256u * 1024);
  EXPECT_EQ(swarm::read_file(out / seeded.paths[wanted]), seeded.contents[wanted]);
  EXPECT_FALSE(swarm::fs::exists(out / seeded.paths[1 - wanted]));
  sink->close();
}

// The app starts a magnet the moment the user says so, often before its metadata is in: the
// resume and the file choice must hold once the torrent registers.
TEST(TorrentSwarm, ResumeAndChoiceBeforeTheMetadataApplyWhenItArrives) {
  auto seeded = g_seeder->seed("early", {{"keep.bin", 200 * 1024 + 9}, {"drop.bin", 180 * 1024}}, 11);
  auto out = fresh_folder("early-start");
  auto sink = subscribe();
  const auto keep = seeded.paths[0].find("keep") != std::string::npos ? 0u : 1u;

  // No peer in the link: the metadata only comes once the seed calls.
  auto id = torrent::torrent_add_magnet("magnet:?xt=urn:btih:" + seeded.id, into(out, true));
  ASSERT_TRUE(id.ok()) << id.error();
  // Choice and resume are both sent before the seed connects. With connect_to moved up, the
  // metadata could arrive first and the test would no longer cover the waiting state.
  auto choice = torrent::torrent_set_file_priorities(seeded.id, {keep});
  ASSERT_TRUE(choice.ok()) << choice.error();
  auto resumed = torrent::torrent_resume(seeded.id);
  ASSERT_TRUE(resumed.ok()) << resumed.error();
  g_seeder->connect_to(seeded, g_port);

  auto finished = wait_done(*sink, seeded.id);
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->total_bytes, seeded.contents[keep].size());
  EXPECT_EQ(swarm::read_file(out / seeded.paths[keep]), seeded.contents[keep]);
  EXPECT_FALSE(swarm::fs::exists(out / seeded.paths[1 - keep]));
  sink->close();
}

TEST(TorrentSwarm, PauseBeforeTheMetadataKeepsItPausedWhenItArrives) {
  auto seeded = g_seeder->seed("later", {{"l.bin", 150 * 1024}}, 12);
  auto out = fresh_folder("early-pause");
  auto sink = subscribe();

  auto id = torrent::torrent_add_magnet("magnet:?xt=urn:btih:" + seeded.id, into(out, false));
  ASSERT_TRUE(id.ok()) << id.error();
  // The reverse of the early resume: added running, paused while waiting, and only then given a
  // peer. The later pause must win over the add's option.
  ASSERT_TRUE(torrent::torrent_pause(seeded.id).ok());
  g_seeder->connect_to(seeded, g_port);

  auto known = sink->wait_for([&](const TorrentUpdate& u) { return u.id == seeded.id && !u.files.empty(); },
                              kTransferTimeout);
  ASSERT_TRUE(known.has_value());
  EXPECT_EQ(known->state, TorrentState::paused);
  // Metadata alone must not create files in the save folder.
  EXPECT_TRUE(swarm::files_below(out).empty());
  sink->close();
}

TEST(TorrentSwarm, PauseAndResumeShowInTheState) {
  auto seeded = g_seeder->seed("toggle", {{"t.bin", 128 * 1024}}, 5);
  auto out = fresh_folder("toggle");
  auto sink = subscribe();
  ASSERT_TRUE(torrent::torrent_add_file(seeded.torrent_bytes, into(out, true)).ok());

  // Read straight from a listing after the add, so the pause has to show without waiting for an
  // event.
  auto paused = swarm::listed(seeded.id);
  ASSERT_TRUE(paused.has_value());
  EXPECT_EQ(paused->state, TorrentState::paused);

  ASSERT_TRUE(torrent::torrent_resume(seeded.id).ok());
  g_seeder->connect_to(seeded, g_port);
  ASSERT_TRUE(wait_done(*sink, seeded.id).has_value());

  ASSERT_TRUE(torrent::torrent_pause(seeded.id).ok());
  auto stopped = swarm::listed(seeded.id);
  ASSERT_TRUE(stopped.has_value());
  // Pausing a finished torrent reports `completed`, not `paused`; resuming turns it back into
  // `seeding`.
  EXPECT_EQ(stopped->state, TorrentState::completed);
  EXPECT_EQ(stopped->upload_rate, 0u);
  EXPECT_EQ(stopped->seeds, 0u);

  ASSERT_TRUE(torrent::torrent_resume(seeded.id).ok());
  EXPECT_EQ(swarm::listed(seeded.id)->state, TorrentState::seeding);

  // Well formed but not registered, so these calls reach the lookup and fail there, not in a check
  // of the hash's form.
  const std::string unknown(40, 'e');
  EXPECT_EQ(torrent::torrent_pause(unknown).error(), "Không tìm thấy torrent với id " + unknown);
  EXPECT_EQ(torrent::torrent_resume(unknown).error(), "Không tìm thấy torrent với id " + unknown);
  EXPECT_EQ(torrent::torrent_set_file_priorities(unknown, {}).error(),
            "Không tìm thấy torrent với id " + unknown);
  sink->close();
}

TEST(TorrentSwarm, RemoveForgetsTheTorrentAndDeletesFilesOnlyWhenAsked) {
  auto kept = g_seeder->seed("kept", {{"k.bin", 64 * 1024}}, 6);
  auto gone = g_seeder->seed("gone", {{"g1.bin", 64 * 1024}, {"g2.bin", 10}}, 7);
  auto out = fresh_folder("remove");
  auto sink = subscribe();
  for (auto* s : {&kept, &gone}) {
    ASSERT_TRUE(torrent::torrent_add_file(s->torrent_bytes, into(out)).ok());
    g_seeder->connect_to(*s, g_port);
  }
  ASSERT_TRUE(wait_done(*sink, kept.id).has_value());
  ASSERT_TRUE(wait_done(*sink, gone.id).has_value());

  // The two removals differ in the flag alone: false leaves the data on disk, true deletes it.
  ASSERT_TRUE(torrent::torrent_remove(kept.id, false).ok());
  ASSERT_TRUE(torrent::torrent_remove(gone.id, true).ok());
  EXPECT_FALSE(swarm::listed(kept.id).has_value());
  EXPECT_FALSE(swarm::listed(gone.id).has_value());
  EXPECT_EQ(swarm::read_file(out / kept.paths[0]), kept.contents[0]);
  // Checked with no wait, so the removal may not return before the files are gone.
  EXPECT_FALSE(swarm::fs::exists(out / gone.paths[0]));
  EXPECT_FALSE(swarm::fs::exists(out / gone.paths[1]));
  EXPECT_EQ(torrent::torrent_pause(kept.id).error(), "Không tìm thấy torrent với id " + kept.id);

  // Not registered, or not an info hash at all.
  EXPECT_TRUE(torrent::torrent_remove(std::string(40, 'C'), true).ok());
  // Removing an unregistered torrent succeeds, and the id may be 40 hex digits in either case or
  // the 32-character base32 form.
  EXPECT_TRUE(torrent::torrent_remove("MFRGGZDFMZTWQ2LKNNWG23TPOBYXE43U", false).ok());
  // Wrong length, empty, a path, and 40 characters that are not hex digits. The id also names the
  // saved-state file in the session folder, so a path must not get through as one.
  for (const std::string& bad : std::vector<std::string>{"xyz", "", "../../etc", std::string(40, 'g')}) {
    EXPECT_EQ(torrent::torrent_remove(bad, true).error(), "Infohash không hợp lệ: " + bad);
  }

  // A removed torrent can come back, and is then reported again.
  ASSERT_TRUE(torrent::torrent_add_file(kept.torrent_bytes, into(out)).ok());
  // The same subscriber must hear of the torrent again: its earlier updates must not make the
  // ticker treat the returned one as unchanged.
  EXPECT_TRUE(sink->wait_for([&](const TorrentUpdate& u) { return u.id == kept.id && done(u); },
                             kTransferTimeout, false)
                  .has_value());
  sink->close();
}

TEST(TorrentSwarm, MagnetRemovedWhileFetchingNeverShowsUp) {
  // Nobody has this torrent: its metadata never arrives.
  const std::string id = "0123456789abcdef0123456789abcdef01234567";
  const std::string link = "magnet:?xt=urn:btih:" + id;
  auto out = fresh_folder("pending");
  auto first = torrent::torrent_add_magnet(link, into(out));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value(), id);
  // Listed as waiting, with no files until the metadata is in.
  const auto waiting = swarm::listed(id);
  ASSERT_TRUE(waiting.has_value());
  // A magnet waiting for metadata reports `checking`, as there is no separate state for it.
  EXPECT_EQ(waiting->state, TorrentState::checking);
  EXPECT_TRUE(waiting->files.empty());
  // Asked for while the metadata is still out, a choice is kept for when the torrent registers.
  EXPECT_TRUE(torrent::torrent_set_file_priorities(id, {0}).ok());
  EXPECT_TRUE(torrent::torrent_pause(id).ok());
  // Also has to drop the pause and the choice made above, along with the pending fetch.
  ASSERT_TRUE(torrent::torrent_remove(id, false).ok());
  EXPECT_FALSE(swarm::listed(id).has_value());
  // After the removal the link can be added anew.
  auto again = torrent::torrent_add_magnet(link, into(out));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), id);
  // Leaves no waiting magnet behind in the shared session, and shows that deleting files is
  // accepted when none were written.
  EXPECT_TRUE(torrent::torrent_remove(id, true).ok());
}

// libtorrent writes chars, while torrent_add_file takes unsigned bytes, hence the copy.
std::vector<uint8_t> bencoded(const lt::entry& e) {
  std::vector<char> buf;
  lt::bencode(std::back_inserter(buf), e);
  return {buf.begin(), buf.end()};
}

TEST(TorrentSwarm, BrokenTorrentFilesAreRefusedWithACause) {
  auto valid = swarm::make_torrent(fresh_folder("broken-src"), "ok", {{"x.bin", 70000}}, 8);
  auto truncated = valid.torrent_bytes;
  // Half of a valid file ends in the middle of its bencoding.
  truncated.resize(truncated.size() / 2);

  lt::entry bad_pieces;
  bad_pieces["info"]["name"] = "p";
  bad_pieces["info"]["length"] = 100;
  bad_pieces["info"]["piece length"] = 16384;
  // SHA-1 piece hashes are 20 bytes long, so 19 bytes cannot hold even one.
  bad_pieces["info"]["pieces"] = std::string(19, 'x');

  // Claims 2^40 bytes in 16 KiB pieces: 67 million pieces.
  lt::entry huge;
  huge["info"]["name"] = "huge";
  huge["info"]["length"] = std::int64_t(1) << 40;
  huge["info"]["piece length"] = 16384;
  // 2^40 / 2^14 is 2^26 pieces, which would need 20 bytes of hash apiece; these are hashes for
  // 1000. The mismatch must be refused before memory is set aside for the claimed count.
  huge["info"]["pieces"] = std::string(20 * 1000, 'x');

  lt::entry nested;
  lt::entry* at = &nested;
  // `at` steps into the dictionary it has just created, giving 500 levels, each inside the last,
  // to try the decoder's depth limit.
  for (int i = 0; i < 500; ++i) at = &((*at)["d"]);

  // `de` is a valid but empty dictionary, so it decodes and fails for want of an info section. The
  // empty buffer and the three stray bytes are not bencoding at all.
  const std::vector<std::vector<uint8_t>> cases = {
      {}, {'d', 'e'}, {0xFF, 0x00, 0x13}, truncated, bencoded(bad_pieces), bencoded(huge), bencoded(nested)};
  const std::string prefix = "Không thể thêm torrent: ";
  for (const auto& bytes : cases) {
    auto result = torrent::torrent_add_file(bytes, into(fresh_folder("broken")));
    ASSERT_FALSE(result.ok()) << bytes.size();
    EXPECT_EQ(result.error().substr(0, prefix.size()), prefix);
    // The prefix alone is not enough; a cause has to follow it.
    EXPECT_GT(result.error().size(), prefix.size());
  }
}

// File paths in a torrent are written by strangers: "..", absolute paths and names that
// climb out must all land inside the save folder.
TEST(TorrentSwarm, HostilePathsStayInsideTheSaveFolder) {
  const auto a = swarm::random_bytes(40000, 21);
  const auto b = swarm::random_bytes(30000, 22);
  std::vector<char> all(a);
  all.insert(all.end(), b.begin(), b.end());
  std::string pieces;
  // Pieces run over the joined files, not file by file. 70000 bytes give five pieces, the last of
  // 4464 bytes, and the third spans the end of the first file at 40000. Hashing the files
  // separately would make the seed's data fail its check.
  for (size_t off = 0; off < all.size(); off += 16384) {
    const auto len = std::min<size_t>(16384, all.size() - off);
    pieces += lt::hasher(all.data() + off, static_cast<int>(len)).final().to_string();
  }
  lt::entry torrent;
  auto& info = torrent["info"];
  // The torrent is put together by hand so that these names go in exactly as written.
  info["name"] = "..";
  info["piece length"] = 16384;
  info["pieces"] = pieces;
  lt::entry::list_type files;
  lt::entry first;
  first["length"] = static_cast<std::int64_t>(a.size());
  first["path"] = lt::entry::list_type{lt::entry(".."), lt::entry(".."), lt::entry("climb.bin")};
  files.push_back(first);
  lt::entry second;
  second["length"] = static_cast<std::int64_t>(b.size());
  second["path"] = lt::entry::list_type{lt::entry("/tmp"), lt::entry("abs.bin")};
  files.push_back(second);
  info["files"] = files;
  const auto bytes = bencoded(torrent);

  // The seed lays the data out where its own library puts these paths.
  const auto seed_root = fresh_folder("hostile-seed");
  const lt::torrent_info parsed(lt::span<const char>(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::ptrdiff_t>(bytes.size())),
                                lt::from_span);
  // Asks libtorrent for the cleaned path, because the raw names would put the seed's own files
  // outside its folder.
  swarm::write_file(seed_root / parsed.files().file_path(lt::file_index_t(0)), a);
  swarm::write_file(seed_root / parsed.files().file_path(lt::file_index_t(1)), b);
  // Only the handle is filled in; the id comes from the add below.
  swarm::SeededTorrent seeded;
  seeded.handle = g_seeder->seed_existing(bytes, seed_root);

  // Two folders lie between `hostile` and the save folder, so a file that climbs one or two levels
  // still lands where the listing below finds it.
  const auto jail = fresh_folder("hostile/inner/save");
  auto sink = subscribe();
  auto id = torrent::torrent_add_file(bytes, into(jail));
  ASSERT_TRUE(id.ok()) << id.error();
  g_seeder->connect_to(seeded, g_port);
  auto finished = wait_done(*sink, id.value());
  ASSERT_TRUE(finished.has_value());

  for (const auto& file : finished->files) {
    EXPECT_EQ(file.path.find(".."), std::string::npos) << file.path;
    EXPECT_NE(file.path.front(), '/') << file.path;
  }
  // Everything written is below the save folder, and holds the data.
  const auto outside = swarm::files_below(g_root->path() / "hostile");
  // Exactly the two files: a third would be a stray copy, fewer a file that went elsewhere.
  ASSERT_EQ(outside.size(), 2u);
  // rfind with position 0 matches at the start alone, so it works as a prefix test.
  for (const auto& path : outside) EXPECT_EQ(path.rfind("inner/save/", 0), 0u) << path;
  EXPECT_EQ(swarm::read_file(jail / finished->files[0].path), a);
  EXPECT_EQ(swarm::read_file(jail / finished->files[1].path), b);
  // Another program may own a file of that name, so its presence counts only if it holds this
  // torrent's bytes.
  EXPECT_FALSE(swarm::fs::exists("/tmp/abs.bin") && swarm::read_file("/tmp/abs.bin") == b);
  sink->close();
}

TEST(TorrentSwarm, EveryNewTickerFirstSendsEveryTorrentThenBeatsWhenIdle) {
  auto seeded = g_seeder->seed("ticker", {{"k.bin", 32 * 1024}}, 9);
  auto out = fresh_folder("ticker");
  auto first = subscribe();
  ASSERT_TRUE(torrent::torrent_add_file(seeded.torrent_bytes, into(out)).ok());
  g_seeder->connect_to(seeded, g_port);
  ASSERT_TRUE(wait_done(*first, seeded.id).has_value());

  // Paused torrents have no live figures, so nothing changes from tick to tick.
  for (const auto& torrent : torrent::torrent_list_snapshot()) {
    ASSERT_TRUE(torrent::torrent_pause(torrent.id).ok());
  }
  // Joins once everything is paused. With no changes to report, what it receives for a torrent has
  // to come from the full first round.
  auto second = subscribe();
  const auto registered = torrent::torrent_list_snapshot();
  for (const auto& torrent : registered) {
    EXPECT_TRUE(second->wait_for([&](const TorrentUpdate& u) { return u.id == torrent.id; }, 10s).has_value())
        << torrent.id;
  }
  // Nothing moves any more: after three quiet ticks, a heartbeat.
  auto beat = second->wait_for([](const TorrentUpdate& u) { return u.id.empty(); }, 20s);
  ASSERT_TRUE(beat.has_value());
  EXPECT_EQ(*beat, TorrentUpdate{});
  first->close();
  second->close();
}

TEST(TorrentSwarm, TickerStopsAndReleasesItsSinkWhenRefused) {
  // Declared outside the block, so the promise outlives the sink whose destruction fulfils it.
  std::promise<void> released;
  auto gone = released.get_future();
  {
    auto sink = std::make_shared<Collector>();
    sink->on_destroy([&] { released.set_value(); });
    // The sink refuses from the first update on. Once the block ends the test holds no reference,
    // so the future becomes ready when the ticker lets go of its own.
    sink->refuse_after(0);
    ASSERT_TRUE(torrent::torrent_events(sink).ok());
  }
  EXPECT_EQ(gone.wait_for(20s), std::future_status::ready);
}

TEST(TorrentSwarm, SecondInitKeepsTheFirstSession) {
  auto seeded = g_seeder->seed("stay", {{"s.bin", 1000}}, 10);
  ASSERT_TRUE(torrent::torrent_add_file(seeded.torrent_bytes, into(fresh_folder("stay"), true)).ok());
  swarm::TempDir other;
  // A repeated init reports success but changes nothing: the listing, the port and the untouched
  // new folder below show that the first session goes on.
  ASSERT_TRUE(torrent::torrent_session_init(other.str(), other.str()).ok());
  EXPECT_TRUE(swarm::listed(seeded.id).has_value());
  EXPECT_EQ(torrent::imp::session_listen_port(), g_port);
  EXPECT_TRUE(swarm::files_below(other.path()).empty());
}

TEST(TorrentSwarm, DownloadRateStaysNearTheLimit) {
  constexpr uint64_t kLimit = 2 * 1024 * 1024;
  // Long enough that libtorrent's half-second quota steps stay small against the transfer.
  constexpr size_t kSize = 24 * 1024 * 1024;
  // Timed from the first bytes past this mark, so that connecting and the limiter's first
  // burst do not count.
  constexpr uint64_t kFrom = 2 * 1024 * 1024;
  auto seeded = g_seeder->seed("limited", {{"l.bin", kSize}}, 11, 32 * 1024);
  // Set before the add, so no part of the transfer runs without the limit.
  ASSERT_TRUE(torrent::torrent_set_rate_limits(kLimit, 0).ok());
  ASSERT_TRUE(torrent::torrent_add_file(seeded.torrent_bytes, into(fresh_folder("limited"))).ok());
  g_seeder->connect_to(seeded, g_port);
  // Each listing asks libtorrent's network thread for every torrent's figures, so the
  // polling stays coarse enough not to slow the transfer it measures.
  const auto deadline = std::chrono::steady_clock::now() + 2 * kTransferTimeout;
  std::optional<std::chrono::steady_clock::time_point> first;
  uint64_t first_bytes = 0;
  while (true) {
    auto u = swarm::listed(seeded.id);
    ASSERT_TRUE(u.has_value());
    // Keeps the count actually seen, which may lie past the mark, so that bytes and time start
    // from the same sample.
    if (!first && u->downloaded_bytes >= kFrom) {
      first = std::chrono::steady_clock::now();
      first_bytes = u->downloaded_bytes;
    }
    // Tested after the mark, so `first` has a value whenever the loop ends here: kSize is greater
    // than kFrom.
    if (u->downloaded_bytes == kSize) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(50ms);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - *first).count();
  // About 22 MiB at 2 MiB/s takes some 11 s. The bounds of 15 % either way accept roughly 9.6 to
  // 12.9 s.
  const double rate = static_cast<double>(kSize - first_bytes) / seconds;
  EXPECT_GT(rate, 0.85 * kLimit) << seconds;
  EXPECT_LT(rate, 1.15 * kLimit) << seconds;

  // The largest values are accepted, and 0 lifts the limits again.
  EXPECT_TRUE(torrent::torrent_set_rate_limits(UINT64_MAX, 4294967296ULL).ok());
  // The limits belong to the shared session and would slow down tests that run after this one.
  ASSERT_TRUE(torrent::torrent_set_rate_limits(0, 0).ok());
}

}  // namespace
