// Torrents come back, with their selection, progress and paused flag, when a new process
// starts a session on the same folders.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "swarm.h"

namespace {

struct Run {
  int status = -1;
  std::vector<nlohmann::json> lines;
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
    if (!line.empty()) run.lines.push_back(nlohmann::json::parse(line));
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

TEST(TorrentRestart, MagnetsWaitingForMetadataComeBackAndDownloadIntoTheirFolder) {
  if (g_helper != "torrent_restart_helper") GTEST_SKIP() << "the in-process session covers this";
  swarm::TempDir root;
  auto first = run_helper("pending", root.path());
  ASSERT_EQ(first.status, 0);
  ASSERT_EQ(first.lines.size(), 1u);
  const std::string waiting = first.lines[0]["waiting"];
  const std::string paused = first.lines[0]["paused"];

  auto second = run_helper("resolve", root.path());
  ASSERT_EQ(second.status, 0);
  std::map<std::string, nlohmann::json> by_id;
  bool landed = false;
  for (const auto& line : second.lines) {
    if (line.contains("landed")) {
      landed = line["landed"];
    } else {
      by_id[line["id"]] = line;
    }
  }
  ASSERT_EQ(by_id.size(), 2u);
  EXPECT_EQ(by_id.at(waiting)["state"], 0);  // checking: still waiting for its metadata
  EXPECT_EQ(by_id.at(waiting)["name"], "late");
  EXPECT_EQ(by_id.at(waiting)["files"], 0);
  EXPECT_EQ(by_id.at(paused)["state"], 3);  // paused
  EXPECT_EQ(by_id.at(paused)["name"], "nobody");
  EXPECT_TRUE(landed);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 1) g_helper = argv[1];
  return RUN_ALL_TESTS();
}
