/*
 * Tests the ticker that watches a running download, sends progress records to an emitter, logs a
 * rate line and feeds the same rates to the stream controller. A single tick does all this from
 * shared counters; run_perf_ticker repeats sleep and tick until a flag is set or all bytes are
 * written, and spawn_perf_ticker does so on its own thread. The tests move a fake clock, and the
 * loop tests replace its sleep function to change the counters at a chosen round.
 */
#include "api/perf_ticker.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using api::ForgeDownloadPart;
using api::PerfTicker;
using api::PerfTickerInputs;
using pipeline_test::FakeClock;
using pipeline_test::lines_with_prefix;
using pipeline_test::RecordingEmitter;
using std::chrono::milliseconds;

constexpr uint64_t kMiB = 1ull << 20;

// Builds a full set of ticker inputs around one fake clock, which the controller shares, so its
// cooldowns and the ticker's rates run on the same time. Build the parts and total first, as the
// starting byte count is read from them.
struct TickerFixture {
  explicit TickerFixture(std::vector<ForgeDownloadPart> parts, uint64_t total, bool smart_auto = false,
                         size_t cap = 4) {
    inputs.id = "dl-1";
    inputs.emitter = emitter;
    inputs.progress = std::make_shared<api::SharedDownloadProgress>(parts);
    inputs.pause_requested = std::make_shared<std::atomic<bool>>(false);
    inputs.cancel_requested = std::make_shared<std::atomic<bool>>(false);
    inputs.stop = std::make_shared<std::atomic<bool>>(false);
    inputs.budget = api::ByteBudget::create(512 * kMiB);
    inputs.network_bytes = std::make_shared<std::atomic<uint64_t>>(0);
    inputs.controller = api::AdaptiveSmartAutoController::create(
        cap, smart_auto, api::AdaptiveBufferBudget::from_available(8ull << 30), clock.now_fn());
    // Bytes already on disk at the start are noted here, so that a resumed download does not count
    // them in its rates.
    inputs.initial_bytes = inputs.progress->snapshot(total).received;
    inputs.total_bytes = total;
  }

  // Writes `length` more bytes of part `index` and counts them as received from the network.
  void arrive(size_t index, uint64_t length) {
    auto part = inputs.progress->part(index);
    // The write begins at the first byte the part still lacks, so repeated calls extend it without
    // gaps.
    inputs.progress->mark_written(index, part.start_byte + part.downloaded_bytes, length);
    *inputs.network_bytes += length;
  }

  FakeClock clock;
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  PerfTickerInputs inputs;
};

TEST(PerfTicker, ReportsProgressOfWrittenBytesAndLogsPerfLine) {
  TickerFixture f({{0, 0, 100 * kMiB - 1, 0}}, 100 * kMiB);
  PerfTicker ticker(f.inputs, f.clock.now_fn());
  f.arrive(0, 40 * kMiB);
  f.clock.advance(milliseconds(500));
  testing::internal::CaptureStdout();
  EXPECT_TRUE(ticker.tick());
  const auto lines = lines_with_prefix(testing::internal::GetCapturedStdout(), "[Forge Perf] ");
  ASSERT_EQ(lines.size(), 1u);
  // 40 MiB in half a second gives 80.0, so MB in this line means 1024 * 1024 bytes. The limit
  // shown is the cap of 4, as smart mode is off.
  EXPECT_EQ(lines[0],
            "[Forge Perf] t=500ms net=80.0MB/s disk=80.0MB/s limit=4 active=0 pending=0MiB progress=40.0%");
  const auto records = f.emitter->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].id, "dl-1");
  EXPECT_EQ(records[0].status, "downloading");
  EXPECT_EQ(records[0].received_bytes, 41943040u);
  EXPECT_EQ(records[0].network_received_bytes, 41943040u);
  EXPECT_EQ(records[0].total_bytes, 100 * kMiB);
  EXPECT_EQ(records[0].parts, (std::vector<ForgeDownloadPart>{{0, 0, 100 * kMiB - 1, 40 * kMiB}}));
  EXPECT_FALSE(records[0].error_message.has_value());
}

TEST(PerfTicker, ResumedDownloadRatesCountOnlyBytesSinceStart) {
  TickerFixture f({{0, 0, 600 * kMiB - 1, 500 * kMiB}}, 600 * kMiB);
  PerfTicker ticker(f.inputs, f.clock.now_fn());
  f.arrive(0, 10 * kMiB);
  *f.inputs.network_bytes += 2 * kMiB;  // redundant bytes: over the network, not to disk
  f.clock.advance(milliseconds(1000));
  testing::internal::CaptureStdout();
  ticker.tick();
  const auto lines = lines_with_prefix(testing::internal::GetCapturedStdout(), "[Forge Perf] ");
  ASSERT_EQ(lines.size(), 1u);
  // Only what came since the start counts: 12 MiB over the network and 10 written in one second.
  // Progress does include the earlier 500 MiB, so 510 of 600 gives 85%.
  EXPECT_NE(lines[0].find("net=12.0MB/s disk=10.0MB/s"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("progress=85.0%"), std::string::npos) << lines[0];
  const auto record = f.emitter->records().back();
  EXPECT_EQ(record.received_bytes, 510 * kMiB);
  // The network total is the starting 500 MiB plus the 12 received now, so it runs ahead of the
  // bytes written.
  EXPECT_EQ(record.network_received_bytes, 512 * kMiB);
}

TEST(PerfTicker, SamplesOnlyWhenQuarterSecondPassedButReportsEveryTick) {
  TickerFixture f({{0, 0, 99, 0}}, 100);
  PerfTicker ticker(f.inputs, f.clock.now_fn());
  testing::internal::CaptureStdout();
  // At 249 ms the tick emits a record but takes no sample. The next, one millisecond later,
  // measures from the start and not from the previous tick, hence t=250ms.
  f.clock.advance(milliseconds(249));
  ticker.tick();
  f.clock.advance(milliseconds(1));
  ticker.tick();
  const auto lines = lines_with_prefix(testing::internal::GetCapturedStdout(), "[Forge Perf] ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[Forge Perf] t=250ms ", 0), 0u) << lines[0];
  EXPECT_EQ(f.emitter->records().size(), 2u);
}

TEST(PerfTicker, SamplesFeedTheController) {
  TickerFixture f({{0, 0, 1000 * kMiB - 1, 0}}, 1000 * kMiB, /*smart_auto=*/true, /*cap=*/32);
  PerfTicker ticker(f.inputs, f.clock.now_fn());
  testing::internal::CaptureStdout();
  // The disk writes half of what arrives: the third lagging sample lowers the limit.
  for (int i = 0; i < 3; ++i) {
    f.arrive(0, kMiB);
    *f.inputs.network_bytes += kMiB;
    f.clock.advance(milliseconds(500));
    ticker.tick();
  }
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(f.inputs.controller->limit(), 5u);
  EXPECT_NE(log.find("[Forge SmartAuto] active stream limit 6 -> 5 (sustained disk lag)"), std::string::npos);
}

TEST(PerfTicker, NetworkFigureIsCappedAtTotalAndNeverBelowWrittenWithoutTotal) {
  struct Case {
    uint64_t total;
    uint64_t written;
    uint64_t network;
    uint64_t reported;
  };
  // With a known total of 1000, 1500 network bytes are reported as 1000. A total of 0 means
  // unknown: there is no cap, but 300 is lifted to the 400 already written.
  for (const Case& c : std::vector<Case>{
           {1000, 400, 700, 700}, {1000, 400, 1500, 1000}, {0, 400, 300, 400}, {0, 400, 900, 900}}) {
    TickerFixture f({{0, 0, 999, 0}}, c.total);
    PerfTicker ticker(f.inputs, f.clock.now_fn());
    // The fixture's arrive would move both counters together; setting them apart allows a network
    // count below the written one.
    f.inputs.progress->mark_written(0, 0, c.written);
    *f.inputs.network_bytes = c.network;
    testing::internal::CaptureStdout();
    ticker.tick();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(f.emitter->records().back().network_received_bytes, c.reported) << c.total << " " << c.network;
  }
}

TEST(PerfTicker, EndsAfterOneLastRecordOnceAFlagIsSet) {
  for (const char* which : {"pause", "cancel", "stop"}) {
    TickerFixture f({{0, 0, 999, 0}}, 1000);
    auto flag = std::string(which) == "pause"    ? f.inputs.pause_requested
                : std::string(which) == "cancel" ? f.inputs.cancel_requested
                                                 : f.inputs.stop;
    testing::internal::CaptureStdout();
    api::EngineClock clock = f.clock.engine_clock();
    int sleeps = 0;
    // The original sleep is copied before it is replaced. The new one calls the copy to move the
    // fake time; calling clock.sleep there would call itself without end.
    auto sleep = clock.sleep;
    clock.sleep = [&](milliseconds by) {
      sleep(by);
      // The flag is set during the third sleep, and the tick after it still reports, so three
      // records come out. Their status stays "downloading" for pause and cancel too.
      if (++sleeps == 3) flag->store(true);
    };
    api::run_perf_ticker(f.inputs, clock);
    testing::internal::GetCapturedStdout();
    const auto records = f.emitter->records();
    EXPECT_EQ(records.size(), 3u) << which;
    for (const auto& record : records) EXPECT_EQ(record.status, "downloading") << which;
  }
}

TEST(PerfTicker, EndsWhenEverythingIsWritten) {
  TickerFixture f({{0, 0, 999, 0}}, 1000);
  api::EngineClock clock = f.clock.engine_clock();
  int sleeps = 0;
  auto sleep = clock.sleep;
  clock.sleep = [&](milliseconds by) {
    sleep(by);
    // No flag is set here. The last bytes arrive during the second sleep, the next tick reports
    // all 1000, and the loop ends by itself.
    if (++sleeps == 2) f.arrive(0, 1000);
  };
  testing::internal::CaptureStdout();
  api::run_perf_ticker(f.inputs, clock);
  testing::internal::GetCapturedStdout();
  const auto records = f.emitter->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records.back().received_bytes, 1000u);
}

TEST(PerfTicker, UnknownSizeKeepsReportingUntilStopped) {
  // With no parts and a total of 0, nothing written equals the total from the start. That must not
  // pass for a finished download, so only the stop flag ends this loop.
  TickerFixture f({}, 0);
  api::EngineClock clock = f.clock.engine_clock();
  int sleeps = 0;
  auto sleep = clock.sleep;
  clock.sleep = [&](milliseconds by) {
    sleep(by);
    *f.inputs.network_bytes += 100;
    if (++sleeps == 5) f.inputs.stop->store(true);
  };
  testing::internal::CaptureStdout();
  api::run_perf_ticker(f.inputs, clock);
  const auto lines = lines_with_prefix(testing::internal::GetCapturedStdout(), "[Forge Perf] ");
  const auto records = f.emitter->records();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records.back().network_received_bytes, 500u);
  EXPECT_EQ(records.back().total_bytes, 0u);
  ASSERT_FALSE(lines.empty());
  // An unknown total prints as 0.0%, not as the result of dividing by zero.
  EXPECT_NE(lines.back().find("progress=0.0%"), std::string::npos);
}

TEST(PerfTicker, SpawnedTickerReportsOnItsOwnThreadUntilStopped) {
  TickerFixture f({{0, 0, 999, 0}}, 1000);
  api::EngineClock clock = f.clock.engine_clock();
  // The count is raised on the ticker's thread, so it is atomic. The lambda refers to locals of
  // this test, which is why the ticker has to be joined before they go.
  std::atomic<int> sleeps{0};
  auto sleep = clock.sleep;
  clock.sleep = [&, sleep](milliseconds by) {
    sleep(by);
    if (++sleeps == 4) f.inputs.stop->store(true);
  };
  testing::internal::CaptureStdout();
  {
    // The inner block destroys the handle before the checks below, so nothing it may hold can add
    // to the emitter's use count.
    api::PerfTickerHandle handle = api::spawn_perf_ticker(f.inputs, clock);
    handle.join();
    handle.join();  // a second join returns at once
  }
  const auto lines = lines_with_prefix(testing::internal::GetCapturedStdout(), "[Forge Perf] ");
  // One rate line per round shows that each fake sleep lasts at least the quarter second a sample
  // needs.
  EXPECT_EQ(lines.size(), 4u);
  const auto records = f.emitter->records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records.back().status, "downloading");
  // The ticker let go of the emitter when it ended: only the fixture still holds it.
  EXPECT_EQ(f.emitter.use_count(), 2);  // the fixture's member and its inputs
}

}  // namespace
