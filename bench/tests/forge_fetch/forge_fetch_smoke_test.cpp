/*
 * Runs the built forge-fetch program as a child process against a local HTTP server and judges it
 * by its exit code, its printed JSON record, the file on disk and the requests the server saw. One
 * test downloads a file in several ranges. The other pauses a throttled download, feeds the
 * printed record to a second run and checks that little is fetched twice. Both go through
 * forge_fetch, which gathers a run's output and record.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "test_http_server.h"

using kestrin::testing::ChildProcess;
using kestrin::testing::Resource;
using kestrin::testing::TempDir;
using kestrin::testing::TestHttpServer;

namespace {

// When no JSON line was printed, record stays null.
struct FetchRun {
  int exit_code = -1;
  nlohmann::json record;  // the last JSON line printed
  std::string output;
};

// Looks for the program in the build folder named by the environment, or under the current folder
// when that is unset. It blocks until the child has exited, so the log is complete when it is
// read.
FetchRun forge_fetch(const std::vector<std::string>& args, const std::filesystem::path& log) {
  const char* build = std::getenv("KESTRIN_BUILD_DIR");
  std::vector<std::string> argv{std::string(build ? build : ".") + "/bin/forge-fetch"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Removes a log left by an earlier run, so that its record cannot be taken for this one's.
  std::filesystem::remove(log);
  ChildProcess child(argv, log);
  FetchRun run;
  run.exit_code = child.wait();
  std::ifstream in(log);
  std::stringstream ss;
  ss << in.rdbuf();
  run.output = ss.str();
  // Engine log lines share the file; the record is the last line that is a JSON object.
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    // With exceptions turned off, a broken line gives a discarded value instead of throwing out of
    // the helper.
    if (!line.empty() && line.front() == '{') run.record = nlohmann::json::parse(line, nullptr, false);
  }
  return run;
}

}  // namespace

TEST(ForgeFetch, DownloadsThroughTheBridgeAndPrintsTheTerminalRecord) {
  TempDir dir;
  TestHttpServer server;
  // Three connections give parts of 2,097,153 bytes, one more than 2 MiB, so the boundaries do not
  // fall on round offsets.
  const std::uint64_t size = 6 * 1024 * 1024 + 3;
  server.add_generated("/file.bin", size, 21);
  auto dest = dir.path() / "file.bin";

  FetchRun run =
      forge_fetch({"--connections", "3", server.url("/file.bin"), dest.string()}, dir.path() / "log.txt");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.record.value("status", ""), "completed") << run.output;
  EXPECT_EQ(run.record.value("received_bytes", 0ull), size);
  EXPECT_EQ(run.record.value("total_bytes", 0ull), size);
  EXPECT_TRUE(run.record.at("error_message").is_null());
  EXPECT_EQ(kestrin::testing::first_mismatch_with_generated(dest, 21, size), std::nullopt);

  auto requests = server.requests_for("/file.bin");
  ASSERT_FALSE(requests.empty());
  // Without --total the program asks for the size first.
  EXPECT_EQ(requests.front().method, "HEAD");
  std::size_t ranged = 0;
  for (const auto& r : requests) ranged += r.header("Range").has_value() ? 1 : 0;
  // A lower bound, since the engine may split the work into more requests than the three planned
  // parts.
  EXPECT_GE(ranged, 3u);
}

TEST(ForgeFetch, PausedRunResumesFromItsPrintedParts) {
  TempDir dir;
  TestHttpServer server;
  const std::uint64_t size = 8 * 1024 * 1024;
  Resource slow;
  slow.content = kestrin::testing::Content::generated(size, 22);
  slow.throttle_bytes_per_second = 1024 * 1024;  // 4 s per part
  server.add("/file.bin", slow);
  auto dest = dir.path() / "file.bin";
  std::string total = std::to_string(size);

  // Two parts of 4 MiB need about 4 s each, so a pause after 2.5 s falls while both are
  // unfinished. Passing the total skips the HEAD request.
  FetchRun paused = forge_fetch({"--connections", "2", "--total", total, "--pause-after-ms", "2500",
                                 server.url("/file.bin"), dest.string()},
                                dir.path() / "log1.txt");
  // Only a completed download exits with 0, so a paused one gives 1 although its record is
  // printed.
  EXPECT_EQ(paused.exit_code, 1) << paused.output;
  ASSERT_EQ(paused.record.value("status", ""), "paused") << paused.output;
  EXPECT_FALSE(std::filesystem::exists(dest));

  Resource fast = slow;
  fast.throttle_bytes_per_second = 0;
  server.add("/file.bin", fast);
  // Leaves only the second run's requests to be counted below.
  server.clear_requests();
  FetchRun resumed = forge_fetch(
      {"--total", total, "--parts-json", paused.record.dump(), server.url("/file.bin"), dest.string()},
      dir.path() / "log2.txt");
  ASSERT_EQ(resumed.exit_code, 0) << resumed.output;
  EXPECT_EQ(resumed.record.value("status", ""), "completed");
  EXPECT_EQ(kestrin::testing::first_mismatch_with_generated(dest, 22, size), std::nullopt);
  // Whatever the first run wrote is not fetched again.
  std::uint64_t written = 0;
  for (const auto& part : paused.record.at("parts"))
    written += part.at("downloaded_bytes").get<std::uint64_t>();
  // If nothing had been written, the limit at the end would hold even for a full new download.
  EXPECT_GT(written, 0u);
  // For two parts the allowance is 131,072 bytes: with 5 MiB written, at most 3 MiB plus 128 KiB
  // may be sent again.
  std::uint64_t fetched = 0;
  for (const auto& r : server.requests_for("/file.bin")) fetched += r.body_bytes_sent;
  // The engine trusts the disk, whose written extent it rounds down to 64 KiB per part.
  EXPECT_LE(fetched, size - written + paused.record.at("parts").size() * 65536);
}
