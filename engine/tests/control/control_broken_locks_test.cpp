// With both registry locks broken, every operation still answers at once, as stated for it.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "api/control.h"
#include "api/registries.h"
#include "control_fixtures.h"

namespace {

using control_test::HeldRun;
using control_test::make_task;
using control_test::RecordingSink;
using control_test::SinkLog;

// Breaks both registries before each test. No teardown here mends them, so tests that need working
// registries should not count on running after these in the same process.
class BrokenLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    api::active_downloads().mark_broken();
    api::download_progress().mark_broken();
  }
};

// The exception reaches the caller unchanged and leaves the registry broken. From then on
// with_lock() returns false without running the callable.
TEST(GuardedRegistry, AFailureInsideTheLockBreaksIt) {
  api::GuardedRegistry<std::map<int, int>> registry;
  EXPECT_TRUE(registry.with_lock([](auto& map) { map[1] = 1; }));
  EXPECT_THROW(registry.with_lock([](auto&) { throw std::runtime_error("inside"); }), std::runtime_error);
  EXPECT_TRUE(registry.broken());
  bool ran = false;
  EXPECT_FALSE(registry.with_lock([&](auto&) { ran = true; }));
  EXPECT_FALSE(ran);
}

// The id is unknown as well, but the lock error is what must be reported.
TEST_F(BrokenLocks, PauseAndCancelReportThePoisonedLock) {
  const forge::Status pause = api::pause_download("any");
  const forge::Status cancel = api::cancel_download("any");
  ASSERT_FALSE(pause.ok());
  ASSERT_FALSE(cancel.ok());
  EXPECT_EQ(pause.error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(cancel.error(), "poisoned lock: another task failed inside");
}

// The call itself returns ok; the refusal travels through the sink as one failed record followed
// by the end of the stream.
TEST_F(BrokenLocks, StartRefusesWithOneFailedRecordAndDoesNotRun) {
  bool ran = false;
  auto runner = [&](api::ForgeDownloadTask, std::shared_ptr<api::ProgressEmitter>, api::DownloadControls) {
    ran = true;
    return forge::Status();
  };
  auto log = std::make_shared<SinkLog>();
  api::ForgeDownloadTask task = make_task("broken-start", 64);
  // 16 bytes are already downloaded, yet the failed record is expected to report 0 received while
  // passing the parts on unchanged.
  task.parts = {{0, 0, 63, 16}};
  EXPECT_TRUE(api::detail::start_download_with(runner, task, std::make_shared<RecordingSink>(log)).ok());
  EXPECT_FALSE(ran);
  EXPECT_TRUE(log->has_ended());
  const auto items = log->snapshot();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0],
            (api::ForgeDownloadProgress{
                "broken-start", "failed", 0, 0, 64, task.parts,
                "Failed to lock active downloads registry: poisoned lock: another task failed inside"}));
}

// Unlike a start, a spawn goes ahead without being registered.
TEST_F(BrokenLocks, SpawnRunsUnregisteredAndProgressFallsBack) {
  auto run = std::make_shared<HeldRun>();
  api::detail::spawn_download_with(run->runner(), make_task("broken-spawn", 10));
  // The checks below must happen while the run is active, and its controls are looked at only
  // after it has begun.
  run->started.wait();
  // The stored record was dropped, and the run cannot be reached by its id.
  EXPECT_EQ(api::progress_json("broken-spawn"), R"({"id":"broken-spawn","status":"unknown"})");
  EXPECT_FALSE(api::pause_download("broken-spawn").ok());
  // The failed pause must not have reached the run by another way.
  EXPECT_FALSE(run->controls.pause_requested->load());
  // Lets the held run finish, so it comes after the last check.
  run->release.raise();
}

}  // namespace
