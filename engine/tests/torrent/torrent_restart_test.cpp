// Torrents come back, with their selection, progress and paused flag, when a new process
// starts a session on the same folders.

#include <gtest/gtest.h>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "swarm.h"
#include "torrent/pending_choice.h"

namespace {

struct Run {
  int status = -1;
  std::vector<nlohmann::json> lines;
  std::vector<std::string> diagnostics;  // the engine's, when the helper reports them
};

// The helper is named by the executable's first argument: the in-process one, or the one that
// reaches the session through libforgecore.so's exports.
std::string g_helper = "torrent_restart_helper";

Run run_helper(const std::string& mode, const swarm::fs::path& root) {
  const std::string helper = std::string(std::getenv("KESTRIN_BUILD_DIR")) + "/bin/" + g_helper;
  const std::string command = "'" + helper + "' " + mode + " '" + root.string() + "'";
  Run run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  run.status = pclose(pipe);
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    auto parsed = nlohmann::json::parse(line);
    if (parsed.contains("diagnostics")) {
      run.diagnostics = parsed["diagnostics"].get<std::vector<std::string>>();
    } else {
      run.lines.push_back(std::move(parsed));
    }
  }
  return run;
}

TEST(TorrentRestart, TorrentsComeBackWithTheirSelectionProgressAndPause) {
  swarm::TempDir root;
  auto first = run_helper("download", root.path());
  ASSERT_EQ(first.status, 0);
  ASSERT_EQ(first.lines.size(), 1u);
  const std::string fetched = first.lines[0]["fetched"];
  const std::string idle = first.lines[0]["idle"];

  auto second = run_helper("report", root.path());
  ASSERT_EQ(second.status, 0);
  std::map<std::string, nlohmann::json> by_id;
  for (const auto& line : second.lines) by_id[line["id"]] = line;
  ASSERT_EQ(by_id.size(), 2u);

  const auto& done = by_id.at(fetched);
  EXPECT_EQ(done["state"], 2);  // seeding
  EXPECT_EQ(done["total"], 150 * 1024);
  EXPECT_EQ(done["downloaded"], 150 * 1024);
  ASSERT_EQ(done["files"].size(), 2u);
  for (const auto& file : done["files"]) {
    const bool take = file["path"] == "kept/take.bin";
    EXPECT_EQ(file["selected"], take) << file["path"];
    // A piece shared with the unwanted file is kept aside, so that file may show a little.
    if (take) EXPECT_EQ(file["downloaded"], 150 * 1024);
  }

  const auto& waiting = by_id.at(idle);
  EXPECT_EQ(waiting["state"], 3);  // paused
  EXPECT_EQ(waiting["downloaded"], 0);
}

// The ids of the magnets that `pending` leaves waiting, by role.
struct Waiting {
  std::string waiting, paused, picked, filtered;
};

std::optional<Waiting> leave_magnets_waiting(const swarm::fs::path& root) {
  auto run = run_helper("pending", root);
  if (run.status != 0 || run.lines.size() != 1u) return std::nullopt;
  const auto& ids = run.lines[0];
  return Waiting{ids["waiting"], ids["paused"], ids["picked"], ids["filtered"]};
}

// What the next start lists, by id, and what landed once the magnets' metadata came.
struct Resolved {
  int status = -1;
  std::map<std::string, nlohmann::json> listed;
  nlohmann::json outcome;
  std::vector<std::string> diagnostics;
};

Resolved resolve(const swarm::fs::path& root) {
  auto run = run_helper("resolve", root);
  Resolved resolved{run.status, {}, {}, run.diagnostics};
  for (const auto& line : run.lines) {
    if (line.contains("landed")) {
      resolved.outcome = line;
    } else {
      resolved.listed[line["id"]] = line;
    }
  }
  return resolved;
}

using Names = std::vector<std::string>;

TEST(TorrentRestart, MagnetsWaitingForMetadataComeBackAndDownloadIntoTheirFolder) {
  if (g_helper != "torrent_restart_helper") GTEST_SKIP() << "the in-process session covers this";
  swarm::TempDir root;
  const auto ids = leave_magnets_waiting(root.path());
  ASSERT_TRUE(ids);

  const Resolved second = resolve(root.path());
  ASSERT_EQ(second.status, 0);
  const auto& by_id = second.listed;
  ASSERT_EQ(by_id.size(), 4u);
  EXPECT_EQ(by_id.at(ids->waiting)["state"], 0);  // checking: still waiting for its metadata
  EXPECT_EQ(by_id.at(ids->waiting)["name"], "late");
  EXPECT_EQ(by_id.at(ids->waiting)["files"], 0);
  EXPECT_EQ(by_id.at(ids->paused)["state"], 3);  // paused
  EXPECT_EQ(by_id.at(ids->paused)["name"], "nobody");
  EXPECT_EQ(by_id.at(ids->picked)["state"], 0);
  EXPECT_EQ(by_id.at(ids->filtered)["state"], 0);
  ASSERT_TRUE(second.outcome.is_object());
  EXPECT_TRUE(second.outcome["landed"]);
  // The choice made while waiting wins over the add's; the add's alone holds where none was made.
  EXPECT_EQ(second.outcome["picked"].get<Names>(), (Names{"picked/a.bin", "picked/c.bin"}));
  EXPECT_EQ(second.outcome["filtered"].get<Names>(), Names{"filtered/b.bin"});
  // Nothing of a file left out is written.
  EXPECT_EQ(second.outcome["downloads"].get<Names>(),
            (Names{"filtered/b.bin", "picked/a.bin", "picked/c.bin"}));
  EXPECT_EQ(second.diagnostics, Names{});
}

// Replaces one value of a torrent's saved state in the session folder, as a damaged disk or a
// hand edit might.
void spoil_saved_value(const swarm::fs::path& root, const std::string& id, const char* key,
                       const lt::entry& value) {
  const swarm::fs::path file = root / "session" / (id + ".fastresume");
  const std::vector<char> buf = swarm::read_file(file);
  lt::error_code ec;
  const lt::bdecode_node node = lt::bdecode(buf, ec);
  ASSERT_FALSE(ec) << ec.message();
  lt::entry state;
  state = node;
  state[key] = value;
  std::vector<char> out;
  lt::bencode(std::back_inserter(out), state);
  swarm::write_file(file, out);
}

TEST(TorrentRestart, WaitingMagnetsWithASpoiledFileChoiceStillComeBack) {
  if (g_helper != "torrent_restart_helper") GTEST_SKIP() << "the in-process session covers this";
  swarm::TempDir root;
  const auto ids = leave_magnets_waiting(root.path());
  ASSERT_TRUE(ids);
  spoil_saved_value(root.path(), ids->picked, torrent::imp::kChosenFilesKey, lt::entry("all"));
  spoil_saved_value(root.path(), ids->filtered, torrent::imp::kOnlyFilesKey,
                    lt::entry::list_type{lt::entry("b.bin")});

  const Resolved second = resolve(root.path());
  ASSERT_EQ(second.status, 0);
  ASSERT_EQ(second.listed.size(), 4u);
  // Without the spoiled part the rest of what was saved holds: the add's filter, or every file.
  EXPECT_EQ(second.outcome["picked"].get<Names>(), Names{"picked/b.bin"});
  EXPECT_EQ(second.outcome["filtered"].get<Names>(),
            (Names{"filtered/a.bin", "filtered/b.bin", "filtered/c.bin"}));
  ASSERT_EQ(second.diagnostics.size(), 2u);
  std::string told = second.diagnostics[0] + "\n" + second.diagnostics[1];
  EXPECT_NE(told.find(ids->picked + ".fastresume"), std::string::npos) << told;
  EXPECT_NE(told.find(ids->filtered + ".fastresume"), std::string::npos) << told;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 1) g_helper = argv[1];
  return RUN_ALL_TESTS();
}
