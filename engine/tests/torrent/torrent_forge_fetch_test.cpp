// bench's forge-fetch --torrent, the benchmark's engine client: it adds a magnet through the
// bridge, finds the seed through the link's x.pe address and prints the last update as JSON.
// Runs in a network namespace of its own, where the session may keep its product settings.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "swarm.h"

namespace {

struct Run {
  int status = -1;
  std::string out;
};

Run run(const std::string& command) {
  Run r;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) r.out.append(buf, n);
  r.status = pclose(pipe);
  return r;
}

TEST(ForgeFetchTorrent, DownloadsAMagnetFromItsPeerAndPrintsTheLastUpdate) {
  swarm::Seeder seeder;
  auto seeded = seeder.seed("fetched", {{"a.bin", 700 * 1024 + 1}, {"b.bin", 5000}}, 51);
  swarm::TempDir save;
  const std::string fetch = std::string(std::getenv("KESTRIN_BUILD_DIR")) + "/bin/forge-fetch";
  auto result = run("'" + fetch + "' --torrent '" + seeder.magnet(seeded) + "' --save '" + save.str() +
                    "' 2>/dev/null");
  ASSERT_EQ(result.status, 0) << result.out;
  auto update = nlohmann::json::parse(result.out);
  EXPECT_EQ(update["id"], seeded.id);
  EXPECT_EQ(update["state"], "seeding");
  EXPECT_EQ(update["downloaded_bytes"], 700u * 1024 + 1 + 5000);
  EXPECT_EQ(update["total_bytes"], update["downloaded_bytes"]);
  EXPECT_EQ(update["files"].size(), 2u);
  for (size_t i = 0; i < seeded.paths.size(); ++i) {
    EXPECT_EQ(swarm::read_file(save.path() / seeded.paths[i]), seeded.contents[i]);
  }

  auto bad = run("'" + fetch + "' --torrent 'magnet:?dn=nothing' --save '" + save.str() + "' 2>&1");
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.out.find("Liên kết magnet không hợp lệ"), std::string::npos) << bad.out;
}

}  // namespace
