// Hostile or broken servers against whole downloads: every run ends either with the server's
// exact bytes at the destination or with a "failed" record, and touches only the task's paths.
#include <dirent.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "download_support.h"
#include "process.h"
#include "test_http_server.h"

namespace kestrin::testing {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t kMiB = 1024 * 1024;

struct HostileServer : ::testing::Test {
  TestHttpServer server;
  TempDir dir{"kestrin-hostile"};
  fs::path destination() const { return dir.path() / "file.bin"; }

  // Either the exact bytes were completed, or the run failed and left no destination.
  void expect_exact_or_failed(const DownloadRun& run, uint64_t seed, uint64_t size) {
    ASSERT_FALSE(run.records.empty());
    EXPECT_EQ(run.terminal_records(), 1u);
    if (run.last().status == "completed") {
      EXPECT_EQ(sha256_of_file(destination()), sha256_of_generated(seed, size));
    } else {
      EXPECT_EQ(run.last().status, "failed");
      EXPECT_FALSE(fs::exists(destination()));
    }
  }
};

TEST_F(HostileServer, EndlessBodyForAKnownSizeStopsAtTheSize) {
  // No Range support, a known size, and a chunked body that runs far past it: the engine
  // must not keep writing the surplus to disk.
  const uint64_t size = 1 * kMiB;
  Resource resource;
  resource.content = Content::generated(size, 61);
  resource.ranges = false;
  server.add("/file.bin", resource);
  Fault endless;
  endless.first_requests = 0;
  endless.chunked = true;
  endless.extra_body_bytes = 64 * kMiB;
  server.inject_fault("/file.bin", endless);
  auto task = make_task(server.url("/file.bin"), destination(), size, 1, /*supports_resume=*/false);
  DownloadRun run = run_download(task);
  ASSERT_FALSE(run.status.ok());
  EXPECT_EQ(run.last().status, "failed");
  EXPECT_EQ(run.last().error_message.value_or(""), "Response body exceeded requested range");
  EXPECT_FALSE(fs::exists(destination()));
  fs::path temp = task.temp_path;
  ASSERT_TRUE(fs::exists(temp));
  EXPECT_LE(fs::file_size(temp), size);
}

TEST_F(HostileServer, ContentReplacedDuringTheDownloadNeverCompletesMixed) {
  // The file is replaced by another of the same size after the first requests: the parts
  // fetched later carry other bytes and another validator.
  const uint64_t size = 8 * kMiB;
  Resource resource;
  resource.content = Content::generated(size, 62);
  resource.etag = "\"v1\"";
  resource.last_modified = "Mon, 01 Jan 2024 00:00:00 GMT";
  ContentChange change;
  change.after_requests = 2;
  change.content = Content::generated(size, 63);
  change.etag = "\"v2\"";
  change.last_modified = "Tue, 02 Jan 2024 00:00:00 GMT";
  resource.change = change;
  server.add("/file.bin", resource);
  auto task = make_task(server.url("/file.bin"), destination(), size, 4);
  DownloadRun run = run_download(task);
  expect_exact_or_failed(run, 62, size);
  EXPECT_EQ(run.last().status, "failed");
  EXPECT_EQ(
      run.last().error_message.value_or("").rfind("File changed on the server during the download (", 0), 0u)
      << run.last().error_message.value_or("");
}

TEST_F(HostileServer, HostileResponseHeadersOnlyChangeTheOutcome) {
  // Names from the response (a Content-Disposition with "../", a 160 KB header block) never
  // reach the file system: only the task's destination appears.
  const uint64_t size = 256 * 1024;
  Resource resource;
  resource.content = Content::generated(size, 64);
  resource.content_disposition = "attachment; filename=\"../../escaped.bin\"";
  for (int i = 0; i < 2000; ++i)
    resource.headers.emplace_back("X-Filler-" + std::to_string(i), std::string(64, 'a'));
  server.add("/dir/..%2F..%2Fescaped.bin", resource);
  // The destination sits two folders down, so a name that climbs two levels would still land
  // inside the test's own folder, where it is looked for.
  fs::path target = dir.path() / "a" / "b" / "file.bin";
  fs::create_directories(target.parent_path());
  auto task = make_task(server.url("/dir/..%2F..%2Fescaped.bin"), target, size, 2);
  DownloadRun run = run_download(task);
  ASSERT_FALSE(run.records.empty());
  EXPECT_EQ(run.last().status, "completed") << run.last().error_message.value_or("");
  EXPECT_EQ(sha256_of_file(target), sha256_of_generated(64, size));
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), dir.path()).string());
  }
  EXPECT_EQ(names, std::set<std::string>{"a/b/file.bin"});
}

TEST_F(HostileServer, CredentialsStayWithTheFirstPort) {
  // Another port of the same host is another service: it gets no cookie or authorization.
  TestHttpServer other;
  other.add_generated("/file.bin", 1000, 66);
  server.add_redirect("/start", other.url("/file.bin"));
  auto task = make_task(server.url("/start"), destination(), 1000, 1);
  task.headers_json = R"({"Cookie":"sid=secret","Authorization":"Bearer t","X-Kept":"1"})";
  DownloadRun run = run_download(task);
  ASSERT_TRUE(run.status.ok()) << run.status.error();
  auto first = server.requests_for("/start");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].header("Authorization").value_or(""), "Bearer t");
  auto moved = other.requests_for("/file.bin");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_FALSE(moved[0].header("Cookie").has_value());
  EXPECT_FALSE(moved[0].header("Authorization").has_value());
  EXPECT_EQ(moved[0].header("X-Kept").value_or(""), "1");
}

TEST_F(HostileServer, StopFlagsSetBeforeTheFirstRequest) {
  // Pause or cancel that arrive before any worker has run: one terminal record, no request
  // needed, no destination, and a cancel leaves no temporary file either.
  const uint64_t size = 2 * kMiB;
  server.add_generated("/file.bin", size, 67);
  struct Case {
    bool pause;
    bool cancel;
    bool resumable;
    const char* status;
  } cases[] = {
      {true, false, true, "paused"},  {false, true, true, "cancelled"},  {true, true, true, "cancelled"},
      {true, false, false, "paused"}, {false, true, false, "cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.status) + (c.resumable ? " resumable" : " whole"));
    auto task = make_task(server.url("/file.bin"), destination(), size, 4, c.resumable);
    auto emitter = std::make_shared<RecordingEmitter>();
    api::DownloadControls controls;
    controls.pause_requested->store(c.pause);
    controls.cancel_requested->store(c.cancel);
    forge::Status status = api::execute_download_with_options(task, emitter, controls, fast_options());
    DownloadRun run{status, emitter->records()};
    ASSERT_FALSE(run.records.empty());
    EXPECT_EQ(run.terminal_records(), 1u);
    EXPECT_EQ(run.last().status, c.status);
    EXPECT_EQ(status.ok(), std::string(c.status) == "paused");
    EXPECT_FALSE(fs::exists(destination()));
    EXPECT_EQ(fs::exists(task.temp_path), std::string(c.status) == "paused");
    fs::remove(task.temp_path);
  }
  EXPECT_TRUE(server.requests().empty());
}

size_t open_fds() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

size_t threads() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

TEST_F(HostileServer, ManyShortDownloadsLeakNoFilesOrThreads) {
  server.add_generated("/small.bin", 4096, 65);
  // One run first, so lazily made process-wide state (curl, runtime) is in the baseline.
  auto warm = make_task(server.url("/small.bin"), dir.path() / "warm.bin", 4096, 4);
  ASSERT_TRUE(run_download(warm).status.ok());
  const size_t fds = open_fds();
  const size_t thread_count = threads();
  for (int i = 0; i < 200; ++i) {
    fs::path target = dir.path() / ("small-" + std::to_string(i) + ".bin");
    auto task = make_task(server.url("/small.bin"), target, 4096, 1 + i % 4);
    DownloadRun run = run_download(task);
    ASSERT_TRUE(run.status.ok()) << run.status.error();
    fs::remove(target);
  }
  server.stop();
  EXPECT_LE(open_fds(), fds);
  EXPECT_LE(threads(), thread_count);
}

}  // namespace
}  // namespace kestrin::testing
