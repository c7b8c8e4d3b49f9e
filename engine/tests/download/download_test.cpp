// Whole downloads against the project's HTTP test server: the finished file must be the
// server's bytes, and every run must end with exactly one terminal record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "download_support.h"
#include "process.h"
#include "test_http_server.h"

namespace kestrin::testing {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t kMiB = 1024 * 1024;

struct Download : ::testing::Test {
  TestHttpServer server;
  TempDir dir{"kestrin-download"};
  fs::path destination() const { return dir.path() / "out" / "file.bin"; }
};

void expect_completed(const DownloadRun& run, const fs::path& destination, uint64_t seed, uint64_t size) {
  ASSERT_TRUE(run.status.ok()) << run.status.error();
  ASSERT_FALSE(run.records.empty());
  EXPECT_EQ(run.terminal_records(), 1u);
  EXPECT_EQ(run.last().status, "completed");
  EXPECT_EQ(run.last().received_bytes, size);
  EXPECT_EQ(run.last().network_received_bytes, size);
  EXPECT_FALSE(run.last().error_message.has_value());
  EXPECT_EQ(sha256_of_file(destination), sha256_of_generated(seed, size));
  EXPECT_FALSE(fs::exists(destination.string() + ".kestrin.part"));
  for (const auto& record : run.records) {
    EXPECT_LE(record.received_bytes, size) << record.status;
  }
}

class DownloadConnections : public Download, public ::testing::WithParamInterface<size_t> {};

TEST_P(DownloadConnections, FileMatchesServerBytes) {
  const uint64_t size = 24 * kMiB + 12345;
  Resource resource;
  resource.content = Content::generated(size, 7);
  resource.throttle_bytes_per_second = 32 * kMiB;  // keeps the connections open side by side
  server.add("/file.bin", resource);
  auto task = make_task(server.url("/file.bin"), destination(), size, GetParam());
  DownloadRun run = run_download(task);
  expect_completed(run, destination(), 7, size);
  auto requests = server.requests_for("/file.bin");
  ASSERT_GE(requests.size(), GetParam());
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("Accept-Encoding").value_or(""), "identity");
    EXPECT_TRUE(request.header("Range").has_value());
  }
  if (GetParam() > 1) {
    EXPECT_GE(server.peak_open_connections(), 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(Connections, DownloadConnections, ::testing::Values(1, 4, 32));

TEST_F(Download, SmartAutoCompletesAndStartsWithSixStreams) {
  const uint64_t size = 16 * kMiB;
  server.add_generated("/file.bin", size, 3);
  auto task = make_task(server.url("/file.bin"), destination(), size, 16);
  task.headers_json = R"({"__kestrin_smart_auto":"1","__kestrin_preferred_connection_count":"0"})";
  DownloadRun run = run_download(task);
  expect_completed(run, destination(), 3, size);
  EXPECT_LE(server.peak_open_connections(), 16u);
}

TEST_F(Download, NonResumableServerIsFetchedWhole) {
  const uint64_t size = 3 * kMiB + 17;
  Resource resource;
  resource.content = Content::generated(size, 5);
  resource.ranges = false;
  server.add("/file.bin", resource);
  auto task = make_task(server.url("/file.bin"), destination(), size, 1, /*supports_resume=*/false);
  DownloadRun run = run_download(task);
  expect_completed(run, destination(), 5, size);
  auto requests = server.requests_for("/file.bin");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].header("Range").has_value());
}

TEST_F(Download, UnknownSizeIsFetchedWholeEvenWhenResumable) {
  // The app plans one part [0, 0] when it does not know the size; a ranged request would
  // fetch one byte and call the file complete.
  const uint64_t size = 2 * kMiB + 3;
  Resource resource;
  resource.content = Content::generated(size, 9);
  resource.chunked = true;
  server.add("/file.bin", resource);
  auto task = make_task(server.url("/file.bin"), destination(), 0, 1, /*supports_resume=*/true);
  DownloadRun run = run_download(task);
  ASSERT_TRUE(run.status.ok()) << run.status.error();
  EXPECT_EQ(run.last().status, "completed");
  EXPECT_EQ(sha256_of_file(destination()), sha256_of_generated(9, size));
  ASSERT_EQ(server.requests_for("/file.bin").size(), 1u);
  EXPECT_FALSE(server.requests_for("/file.bin")[0].header("Range").has_value());
}

TEST_F(Download, PauseThenResumeFromLastRecordParts) {
  const uint64_t size = 12 * kMiB;
  Resource resource;
  resource.content = Content::generated(size, 11);
  resource.throttle_bytes_per_second = 2 * kMiB;
  server.add("/file.bin", resource);
  auto task = make_task(server.url("/file.bin"), destination(), size, 4);

  BackgroundDownload download(task, fast_options());
  ASSERT_TRUE(download.emitter().wait_for(
      [](const auto& r) { return r.status == "downloading" && r.received_bytes >= 2 * kMiB; }));
  download.controls().pause_requested->store(true);
  forge::Status first = download.join();
  ASSERT_TRUE(first.ok()) << first.error();
  auto records = download.emitter().records();
  const api::ForgeDownloadProgress paused = records.back();
  ASSERT_EQ(paused.status, "paused");
  ASSERT_LT(paused.received_bytes, size);
  uint64_t sum = 0;
  for (const auto& part : paused.parts) sum += part.downloaded_bytes;
  EXPECT_EQ(sum, paused.received_bytes);
  ASSERT_TRUE(fs::exists(task.temp_path));
  EXPECT_FALSE(fs::exists(destination()));

  // The app resumes with the parts of the last record.
  server.clear_requests();
  server.add_generated("/file.bin", size, 11);
  api::ForgeDownloadTask resumed = task;
  resumed.parts = paused.parts;
  DownloadRun second = run_download(resumed);
  expect_completed(second, destination(), 11, size);
  // Every part resumes where its written bytes end (rounded down to 64 KiB on disk).
  for (const auto& part : paused.parts) {
    if (part.downloaded_bytes >= part.end_byte - part.start_byte + 1) continue;
    uint64_t resume_at = part.start_byte + part.downloaded_bytes / 65536 * 65536;
    bool found = false;
    for (const auto& request : server.requests_for("/file.bin")) {
      std::string range = request.header("Range").value_or("");
      if (range.rfind("bytes=" + std::to_string(resume_at) + "-", 0) == 0) found = true;
    }
    EXPECT_TRUE(found) << "no request resumed part " << part.index << " at " << resume_at;
  }
}

TEST_F(Download, CancelRemovesTemporaryFile) {
  const uint64_t size = 16 * kMiB;
  Resource resource;
  resource.content = Content::generated(size, 2);
  resource.throttle_bytes_per_second = 1 * kMiB;
  server.add("/file.bin", resource);
  auto task = make_task(server.url("/file.bin"), destination(), size, 2);
  BackgroundDownload download(task, fast_options());
  ASSERT_TRUE(download.emitter().wait_for([](const auto& r) { return r.received_bytes > 0; }));
  download.controls().pause_requested->store(true);  // cancel wins over pause
  download.controls().cancel_requested->store(true);
  forge::Status status = download.join();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Cancelled");
  auto records = download.emitter().records();
  EXPECT_EQ(records.back().status, "cancelled");
  EXPECT_EQ(records.back().received_bytes, 0u);
  EXPECT_FALSE(fs::exists(task.temp_path));
  EXPECT_FALSE(fs::exists(destination()));
}

TEST_F(Download, SpeedLimitHoldsWithinTenPercent) {
  const uint64_t size = 6 * kMiB;
  const uint64_t limit = 2 * kMiB;
  server.add_generated("/file.bin", size, 4);
  auto task = make_task(server.url("/file.bin"), destination(), size, 4);
  task.speed_limit_bytes_per_second = limit;
  auto started = std::chrono::steady_clock::now();
  DownloadRun run = run_download(task);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  expect_completed(run, destination(), 4, size);
  double rate = static_cast<double>(size) / seconds;
  EXPECT_GT(rate, limit * 0.9);
  EXPECT_LT(rate, limit * 1.1);
}

TEST_F(Download, TemporaryFileOfAnotherLengthIsNotTakenAsDownloaded) {
  // A leftover from a version of the file with another size, and parts that claim it is done.
  const uint64_t size = 4 * kMiB;
  server.add_generated("/file.bin", size, 21);
  auto task = make_task(server.url("/file.bin"), destination(), size, 2);
  fs::create_directories(destination().parent_path());
  {
    std::ofstream stale(task.temp_path, std::ios::binary);
    std::string junk(size + 4096, 'x');
    stale.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  for (auto& part : task.parts) part.downloaded_bytes = part.end_byte - part.start_byte + 1;
  DownloadRun run = run_download(task);
  expect_completed(run, destination(), 21, size);
}

TEST_F(Download, SparseResumeTrustsOnlyContiguousDataRoundedTo64KiB) {
  const uint64_t size = 4 * kMiB;
  server.add_generated("/file.bin", size, 8);
  auto task = make_task(server.url("/file.bin"), destination(), size, 1);
  fs::create_directories(destination().parent_path());
  {
    std::ofstream partial(task.temp_path, std::ios::binary);
    std::string head = generated_bytes(8, 0, 100000);
    partial.write(head.data(), static_cast<std::streamsize>(head.size()));
  }
  fs::resize_file(task.temp_path, size);
  DownloadRun run = run_download(task);
  expect_completed(run, destination(), 8, size);
  auto requests = server.requests_for("/file.bin");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].header("Range").value_or(""), "bytes=65536-" + std::to_string(size - 1));
}

TEST_F(Download, IdleWorkerStealsTheTailOfALongPart) {
  // Part 1 is longer than one ranged request, so its tail is unrequested when worker 0 is done.
  const uint64_t size = 160 * kMiB;
  server.add_generated("/file.bin", size, 12);
  auto task = make_task(server.url("/file.bin"), destination(), size, 1);
  task.parts = {{1, 0, kMiB - 1, 0}, {2, kMiB, size - 1, 0}};
  DownloadRun run = run_download(task);
  expect_completed(run, destination(), 12, size);
  // Stolen tails are appended as new parts; together the parts still tile the file.
  auto parts = run.last().parts;
  ASSERT_GT(parts.size(), 2u);
  EXPECT_EQ(parts[2].index, 2);
  std::sort(parts.begin(), parts.end(),
            [](const auto& a, const auto& b) { return a.start_byte < b.start_byte; });
  uint64_t next = 0;
  for (const auto& part : parts) {
    EXPECT_EQ(part.start_byte, next);
    EXPECT_EQ(part.downloaded_bytes, part.end_byte - part.start_byte + 1);
    next = part.end_byte + 1;
  }
  EXPECT_EQ(next, size);
}

TEST_F(Download, PartFilesWhenTheSparseLengthIsRefused) {
  const uint64_t size = 6 * kMiB + 11;
  Resource resource;
  resource.content = Content::generated(size, 13);
  resource.throttle_bytes_per_second = 4 * kMiB;
  server.add("/file.bin", resource);
  auto task = make_task(server.url("/file.bin"), destination(), size, 3);
  api::DownloadRunOptions options = fast_options();
  options.refuse_sparse_length = true;

  // Pause half-way: the part files hold what was written.
  BackgroundDownload first(task, options);
  ASSERT_TRUE(first.emitter().wait_for([](const auto& r) { return r.received_bytes >= 2 * kMiB; }));
  first.controls().pause_requested->store(true);
  ASSERT_TRUE(first.join().ok());
  const api::ForgeDownloadProgress paused = first.emitter().records().back();
  ASSERT_EQ(paused.status, "paused");
  EXPECT_FALSE(fs::exists(task.temp_path));
  for (size_t i = 0; i < 3; ++i) {
    const auto& part = paused.parts[i];
    EXPECT_EQ(fs::file_size(task.temp_path + ".part_" + std::to_string(i)), part.downloaded_bytes);
  }

  // A part file longer than its part is cut back and counts as complete.
  const auto& first_part = task.parts[0];
  {
    std::ofstream longer(task.temp_path + ".part_0", std::ios::binary | std::ios::trunc);
    std::string bytes = generated_bytes(13, 0, first_part.end_byte + 1) + "extra";
    longer.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  api::ForgeDownloadTask resumed = task;
  resumed.parts = paused.parts;
  resumed.parts[0].downloaded_bytes = 0;
  server.add_generated("/file.bin", size, 13);
  server.clear_requests();
  DownloadRun second = run_download(resumed, options);
  expect_completed(second, destination(), 13, size);
  for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(fs::exists(task.temp_path + ".part_" + std::to_string(i)));
  for (const auto& request : server.requests_for("/file.bin")) {
    EXPECT_NE(request.header("Range").value_or("").rfind("bytes=0-", 0), 0u) << "part 0 was fetched again";
  }
  EXPECT_EQ(second.last().parts.size(), 3u);  // no stealing into part files
}

uint64_t body_bytes_sent(const std::vector<RecordedRequest>& requests) {
  uint64_t sent = 0;
  for (const auto& request : requests) sent += request.body_bytes_sent;
  return sent;
}

TEST_F(Download, PauseWritesEveryReceivedByteBeforeTheRunEnds) {
  // One slow connection: when the pause comes, most of a block sits in the worker's buffer.
  const uint64_t size = 8 * kMiB;
  Resource resource;
  resource.content = Content::generated(size, 14);
  resource.throttle_bytes_per_second = kMiB;
  server.add("/file.bin", resource);
  auto task = make_task(server.url("/file.bin"), destination(), size, 1);

  BackgroundDownload download(task, fast_options());
  ASSERT_TRUE(download.emitter().wait_for(
      [](const auto& r) { return r.status == "downloading" && r.network_received_bytes >= 3 * kMiB / 2; }));
  download.controls().pause_requested->store(true);
  forge::Status first = download.join();
  ASSERT_TRUE(first.ok()) << first.error();
  const api::ForgeDownloadProgress paused = download.emitter().records().back();
  ASSERT_EQ(paused.status, "paused");
  EXPECT_GE(paused.received_bytes, 3 * kMiB / 2);
  EXPECT_EQ(paused.received_bytes, paused.network_received_bytes) << "received bytes were thrown away";

  // The resume fetches only what the pause did not keep (the disk is trusted to 64 KiB).
  server.clear_requests();
  api::ForgeDownloadTask resumed = task;
  resumed.parts = paused.parts;
  DownloadRun second = run_download(resumed);
  expect_completed(second, destination(), 14, size);
  EXPECT_LE(body_bytes_sent(server.requests_for("/file.bin")), size - paused.received_bytes + 65536);
}

TEST_F(Download, FullDiskFailsWithTheDiskWritersOwnError) {
  const uint64_t size = 8 * kMiB;
  Resource resource;
  resource.content = Content::generated(size, 15);
  resource.throttle_bytes_per_second = 4 * kMiB;  // the writer fails while the body still flows
  server.add("/file.bin", resource);
  auto task = make_task(server.url("/file.bin"), destination(), size, 1, /*supports_resume=*/false);
  // Every write into the temporary file fails as on a full disk.
  fs::create_symlink("/dev/full", task.temp_path);
  DownloadRun run = run_download(task);
  ASSERT_FALSE(run.status.ok());
  EXPECT_EQ(run.last().status, "failed");
  EXPECT_EQ(run.last().error_message.value_or(""), "Write failed: " + std::string(std::strerror(ENOSPC)));
  EXPECT_EQ(run.terminal_records(), 1u);
}

TEST_F(Download, ResumeOpensOneConnectionPerUnfinishedPart) {
  // Two of four parts are on disk already; only the other two may be fetched, one stream each.
  const uint64_t size = 16 * kMiB;
  Resource resource;
  resource.content = Content::generated(size, 16);
  resource.throttle_bytes_per_second = 4 * kMiB;
  server.add("/file.bin", resource);
  auto task = make_task(server.url("/file.bin"), destination(), size, 4);
  {
    std::ofstream partial(task.temp_path, std::ios::binary);
    std::string head = generated_bytes(16, 0, 8 * kMiB);
    partial.write(head.data(), static_cast<std::streamsize>(head.size()));
  }
  fs::resize_file(task.temp_path, size);
  task.parts[0].downloaded_bytes = 4 * kMiB;
  task.parts[1].downloaded_bytes = 4 * kMiB;
  DownloadRun run = run_download(task);
  expect_completed(run, destination(), 16, size);
  EXPECT_LE(server.peak_open_connections(), 2u);
  EXPECT_LE(body_bytes_sent(server.requests_for("/file.bin")), 8 * kMiB);
}

TEST_F(Download, EmptyPlanWithKnownSizeFailsCoverage) {
  server.add_generated("/file.bin", 1000, 1);
  auto task = make_task(server.url("/file.bin"), destination(), 1000, 1, /*supports_resume=*/false);
  task.parts.clear();
  DownloadRun run = run_download(task);
  ASSERT_FALSE(run.status.ok());
  EXPECT_EQ(run.status.error(), "Download incomplete: coverage check failed");
  EXPECT_EQ(run.last().status, "failed");
  EXPECT_EQ(run.last().error_message.value_or(""), "Download incomplete (coverage check failed)");
  EXPECT_FALSE(fs::exists(destination()));
}

}  // namespace
}  // namespace kestrin::testing
