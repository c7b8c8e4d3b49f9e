/*
 * Tests the controller that decides how many download streams may run at once, and the memory
 * budget it judges the disk backlog by. Samples of pending bytes, disk rate and network rate move
 * the limit up or down, server errors cut it, and a time mark holds back the next raise. Workers
 * take slots against that limit and block when none is free, so a raised limit or a returned slot
 * has to wake them. A fake clock drives the timed cases, which makes each limit and mark exact;
 * the slot tests use real threads.
 */
#include "api/adaptive_smart_auto.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "test_support.h"

namespace {

using api::AdaptiveBufferBudget;
using api::AdaptiveSmartAutoController;
using api::NetworkPressure;
using pipeline_test::FakeClock;
using std::chrono::milliseconds;

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kGiB = 1ull << 30;

// A budget of 512 MiB: low mark 128 MiB, high mark 384 MiB.
const AdaptiveBufferBudget kBudget = AdaptiveBufferBudget::from_available(8 * kGiB);
// Passed as both disk and network rate this means the disk keeps up; the tests lower the disk
// figure to create lag.
constexpr uint64_t kFast = 100 * kMiB;

TEST(AdaptiveBufferBudget, BudgetFromAvailableMemory) {
  struct Case {
    uint64_t available;
    uint64_t budget;
  };
  // The first GiB is left out and a third of the rest becomes the budget, held between 64 and 512
  // MiB. With 600 MiB beyond the first GiB that gives 200 MiB; a tenth of a GiB would give about
  // 34, so the floor applies.
  for (const Case& c : std::vector<Case>{{0, 64 * kMiB},
                                         {kGiB, 64 * kMiB},
                                         {kGiB + kGiB / 10, 64 * kMiB},
                                         {kGiB + 600 * kMiB, 200 * kMiB},
                                         {kGiB + 1536 * kMiB, 512 * kMiB},
                                         {8 * kGiB, 512 * kMiB},
                                         {UINT64_MAX, 512 * kMiB}}) {
    AdaptiveBufferBudget budget = AdaptiveBufferBudget::from_available(c.available);
    EXPECT_EQ(budget.budget, c.budget) << c.available;
    EXPECT_EQ(budget.low_mark, c.budget / 4) << c.available;
    EXPECT_EQ(budget.high_mark, c.budget * 3 / 4) << c.available;
  }
  EXPECT_EQ(kBudget.low_mark, 128 * kMiB);
  EXPECT_EQ(kBudget.high_mark, 384 * kMiB);
}

TEST(AdaptiveBufferBudget, ReadsMemAvailableFromMeminfo) {
  // The figure is in kB and comes back in bytes: 8388608 * 1024 is 8 GiB. The much smaller MemFree
  // line must not be picked instead.
  EXPECT_EQ(api::parse_meminfo_available(
                "MemTotal:       16000000 kB\nMemFree:  100 kB\nMemAvailable:    8388608 kB\n"),
            8 * kGiB);
  EXPECT_FALSE(api::parse_meminfo_available("MemTotal: 100 kB\n").has_value());
  EXPECT_FALSE(api::parse_meminfo_available("MemAvailable: lots\n").has_value());
  // The running system answers, and its budget stays inside the bounds.
  ASSERT_TRUE(api::available_system_memory().has_value());
  // The real figure differs between machines, so only the clamping bounds can be checked here.
  AdaptiveBufferBudget system = AdaptiveBufferBudget::current_system();
  EXPECT_GE(system.budget, 64 * kMiB);
  EXPECT_LE(system.budget, 512 * kMiB);
}

TEST(AdaptiveSmartAutoController, InitialLimitAndMaximum) {
  struct Case {
    size_t cap;
    bool smart;
    size_t limit;
    size_t max;
  };
  // Smart mode starts at 6 and may grow to 16, both cut down to the cap when it is smaller.
  // Without it the cap is the starting limit and the maximum. A cap of 0 becomes 1, since a limit
  // of 0 would let no stream start.
  for (const Case& c : std::vector<Case>{{8, true, 6, 8},
                                         {32, true, 6, 16},
                                         {4, true, 4, 4},
                                         {1, true, 1, 1},
                                         {0, true, 1, 1},
                                         {8, false, 8, 8},
                                         {32, false, 32, 32},
                                         {0, false, 1, 1}}) {
    AdaptiveSmartAutoController controller(c.cap, c.smart, kBudget);
    EXPECT_EQ(controller.limit(), c.limit) << c.cap << " " << c.smart;
    EXPECT_EQ(controller.max_streams(), c.max) << c.cap << " " << c.smart;
    EXPECT_EQ(controller.active(), 0u);
    EXPECT_EQ(controller.next_adjust_at_ms(), 0u);
  }
}

// Feeds healthy samples every `step` and records the limit after each.
std::vector<size_t> healthy_limits(AdaptiveSmartAutoController& controller, const FakeClock& clock,
                                   int samples, milliseconds step) {
  std::vector<size_t> limits;
  for (int i = 0; i < samples; ++i) {
    // Time moves before the sample, so a step of at least the cooldown lets every sample in the
    // run raise the limit.
    clock.advance(step);
    controller.record_sample(0, kFast, kFast);
    limits.push_back(controller.limit());
  }
  return limits;
}

TEST(AdaptiveSmartAutoController, HealthySamplesRaiseByStepsUpToMaximum) {
  // The controller logs limit changes to stdout. GoogleTest allows one stdout capture at a time,
  // so each capture has to be closed with GetCapturedStdout before the next begins.
  testing::internal::CaptureStdout();
  FakeClock clock;
  AdaptiveSmartAutoController eight(8, true, kBudget, clock.now_fn());
  EXPECT_EQ(healthy_limits(eight, clock, 3, milliseconds(1000)), (std::vector<size_t>{8, 8, 8}));

  AdaptiveSmartAutoController many(32, true, kBudget, clock.now_fn());
  // The step grows with the limit: 6 to 8 is two, 8 to 12 and 12 to 16 are four. The fourth sample
  // changes nothing because 16 is the smart maximum, though the cap is 32.
  EXPECT_EQ(healthy_limits(many, clock, 4, milliseconds(1000)), (std::vector<size_t>{8, 12, 16, 16}));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("[Forge SmartAuto] active stream limit 6 -> 8 (healthy disk backlog)\n"),
            std::string::npos);
  EXPECT_NE(log.find("[Forge SmartAuto] active stream limit 12 -> 16 (healthy disk backlog)\n"),
            std::string::npos);
}

TEST(AdaptiveSmartAutoController, RaisesWaitForOneSecondCooldown) {
  testing::internal::CaptureStdout();
  FakeClock clock;
  AdaptiveSmartAutoController controller(32, true, kBudget, clock.now_fn());
  // The first raise at 500 ms is free, as the mark starts at 0, and moves the mark to 1500. The
  // sample at 1000 is held back, the one at 1500 raises to 12, and the one at 2500 raises to 16.
  EXPECT_EQ(healthy_limits(controller, clock, 5, milliseconds(500)), (std::vector<size_t>{8, 8, 12, 12, 16}));
  testing::internal::GetCapturedStdout();
}

TEST(AdaptiveSmartAutoController, HealthyRaiseNeedsLowBacklogAndDiskKeepingUp) {
  struct Case {
    const char* name;
    uint64_t pending;
    uint64_t disk;
    uint64_t network;
    size_t limit_after;
  };
  // The low mark itself still counts as low, and one byte more blocks the raise. A disk one byte
  // behind also blocks it, yet is not counted as a lag sample, so there is a band where the limit
  // simply stays. Zero against zero counts as keeping up.
  for (const Case& c : std::vector<Case>{{"healthy", 0, kFast, kFast, 8},
                                         {"backlog at low mark", 128 * kMiB, kFast, kFast, 8},
                                         {"backlog above low mark", 128 * kMiB + 1, kFast, kFast, 6},
                                         {"disk slightly behind", 0, kFast - 1, kFast, 6},
                                         {"nothing arriving", 0, 0, 0, 8}}) {
    FakeClock clock;
    testing::internal::CaptureStdout();
    AdaptiveSmartAutoController controller(32, true, kBudget, clock.now_fn());
    clock.advance(milliseconds(1000));
    controller.record_sample(c.pending, c.disk, c.network);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(controller.limit(), c.limit_after) << c.name;
    EXPECT_EQ(controller.lag_samples(), 0u) << c.name;
  }
}

TEST(AdaptiveSmartAutoController, RamBackpressureHalvesLimit) {
  testing::internal::CaptureStdout();
  FakeClock clock;
  AdaptiveSmartAutoController controller(32, true, kBudget, clock.now_fn());
  healthy_limits(controller, clock, 2, milliseconds(1000));
  ASSERT_EQ(controller.limit(), 12u);
  clock.advance(milliseconds(1000));
  // Reaching the high mark exactly is enough to halve the limit, even with the disk keeping up.
  // The sample falls at 3000 ms and sets a cooldown of 4 seconds.
  controller.record_sample(kBudget.high_mark, kFast, kFast);
  EXPECT_EQ(controller.limit(), 6u);
  EXPECT_EQ(controller.next_adjust_at_ms(), 3000u + 4000u);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("[Forge SmartAuto] active stream limit 12 -> 6 (RAM backpressure)\n"),
            std::string::npos);
}

TEST(AdaptiveSmartAutoController, SustainedDiskLagLowersOneStepPerSampleFromTheThird) {
  testing::internal::CaptureStdout();
  FakeClock clock;
  AdaptiveSmartAutoController controller(32, true, kBudget, clock.now_fn());
  std::vector<size_t> limits;
  for (int i = 0; i < 9; ++i) {
    clock.advance(milliseconds(500));
    controller.record_sample(0, kFast / 2, kFast);
    limits.push_back(controller.limit());
  }
  // Two lagging samples are tolerated; from the third on, each one takes a stream away. They come
  // 500 ms apart, so lowering does not wait the full second that raises do. The limit stops at 1
  // while the lag count runs on to 9.
  EXPECT_EQ(limits, (std::vector<size_t>{6, 6, 5, 4, 3, 2, 1, 1, 1}));
  EXPECT_EQ(controller.lag_samples(), 9u);
  // A healthy sample ends the run of lag samples.
  clock.advance(milliseconds(5000));
  // One healthy sample clears the whole count rather than taking one off. After the five-second
  // pause it may also raise the limit, from 1 to 2.
  controller.record_sample(0, kFast, kFast);
  EXPECT_EQ(controller.lag_samples(), 0u);
  EXPECT_EQ(controller.limit(), 2u);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("[Forge SmartAuto] active stream limit 6 -> 5 (sustained disk lag)\n"),
            std::string::npos);
}

TEST(AdaptiveSmartAutoController, PressureKindsAndTheirEffect) {
  struct Case {
    NetworkPressure kind;
    size_t limit_after;  // from 8
    uint64_t cooldown_ms;
    const char* reason;
  };
  // A null reason marks the kinds that must leave limit, mark and log untouched. The other kinds
  // either halve the limit for 30 seconds or take 8 down to 5 for 10 seconds.
  for (const Case& c :
       std::vector<Case>{{NetworkPressure::Timeout, 8, 0, nullptr},
                         {NetworkPressure::OtherError, 8, 0, nullptr},
                         {NetworkPressure::RateLimited, 4, 30000, "server rate limit"},
                         {NetworkPressure::AccessDenied, 4, 30000, "server access pressure"},
                         {NetworkPressure::HtmlPage, 4, 30000, "server returned HTML/error page"},
                         {NetworkPressure::ServerError, 5, 10000, "server error"}}) {
    // Pressure must act alike in both modes. Smart mode starts at 6, so it first needs one healthy
    // sample to reach the same 8.
    for (bool smart : {false, true}) {
      FakeClock clock;
      AdaptiveSmartAutoController controller(8, smart, kBudget, clock.now_fn());
      if (smart) {
        testing::internal::CaptureStdout();
        clock.advance(milliseconds(1000));
        controller.record_sample(0, kFast, kFast);  // 6 -> 8
        testing::internal::GetCapturedStdout();
      }
      ASSERT_EQ(controller.limit(), 8u);
      // This is 0 without smart mode and 2000 with it, because the raise at 1000 ms has already
      // set a one-second cooldown.
      const uint64_t before = controller.next_adjust_at_ms();
      testing::internal::CaptureStdout();
      controller.record_network_pressure(c.kind);
      const std::string log = testing::internal::GetCapturedStdout();
      EXPECT_EQ(controller.limit(), c.limit_after) << static_cast<int>(c.kind) << smart;
      if (c.reason) {
        EXPECT_EQ(controller.next_adjust_at_ms(), controller.elapsed_ms() + c.cooldown_ms);
        // Comparing the whole captured text, not searching in it, also proves that a single line
        // was logged.
        EXPECT_EQ(log, "[Forge SmartAuto] active stream limit 8 -> " + std::to_string(c.limit_after) + " (" +
                           c.reason + ")\n");
      } else {
        EXPECT_EQ(controller.next_adjust_at_ms(), before);
        EXPECT_EQ(log, "");
      }
    }
  }
}

TEST(AdaptiveSmartAutoController, RepeatedServerErrorsIgnoreTheCooldown) {
  testing::internal::CaptureStdout();
  FakeClock clock;
  AdaptiveSmartAutoController controller(8, false, kBudget, clock.now_fn());
  controller.record_network_pressure(NetworkPressure::ServerError);
  EXPECT_EQ(controller.limit(), 5u);
  clock.advance(milliseconds(2000));
  // The mark stands at 10000 and the time is only 2000, yet the limit falls again: the cooldown
  // holds back raises, not cuts. The new mark is 2000 + 10000.
  controller.record_network_pressure(NetworkPressure::ServerError);
  EXPECT_EQ(controller.limit(), 3u);
  EXPECT_EQ(controller.next_adjust_at_ms(), 12000u);
  testing::internal::GetCapturedStdout();
}

TEST(AdaptiveSmartAutoController, LimitOfOneOnlyPushesTheCooldown) {
  testing::internal::CaptureStdout();
  FakeClock clock;
  AdaptiveSmartAutoController controller(1, false, kBudget, clock.now_fn());
  clock.advance(milliseconds(5000));
  controller.record_network_pressure(NetworkPressure::RateLimited);
  EXPECT_EQ(controller.limit(), 1u);
  EXPECT_EQ(controller.next_adjust_at_ms(), 35000u);
  // A shorter cooldown later never lowers the mark.
  controller.record_network_pressure(NetworkPressure::ServerError);
  // A server error at 5000 ms alone would set 15000. The later of the two marks is kept, so the
  // rate-limit pause is not cut short.
  EXPECT_EQ(controller.next_adjust_at_ms(), 35000u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(AdaptiveSmartAutoController, WithoutSmartAutoLimitRecoversOncePerSecondAfterPressure) {
  testing::internal::CaptureStdout();
  FakeClock clock;
  AdaptiveSmartAutoController controller(8, false, kBudget, clock.now_fn());
  controller.record_network_pressure(NetworkPressure::RateLimited);
  ASSERT_EQ(controller.limit(), 4u);
  // Ticks every 500 ms: nothing for 30 s, then one step at most once a second.
  std::vector<size_t> after;
  // The rate limit at time 0 sets the mark to 30000, which tick 60 reaches, stored at index 59.
  // Each raise then adds a second, so ticks 60, 62, 64 and 66 give 5, 6, 7 and 8, and the cap of 8
  // ends the climb.
  for (int tick = 1; tick <= 70; ++tick) {
    clock.advance(milliseconds(500));
    controller.record_sample(0, 0, kFast);  // the disk figures do not matter in this mode
    after.push_back(controller.limit());
  }
  for (int tick = 1; tick < 60; ++tick) EXPECT_EQ(after[tick - 1], 4u) << tick;
  EXPECT_EQ(after[59], 5u);  // 30 s
  EXPECT_EQ(after[60], 5u);
  EXPECT_EQ(after[61], 6u);
  EXPECT_EQ(after[63], 7u);
  EXPECT_EQ(after[65], 8u);
  EXPECT_EQ(after[69], 8u);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("[Forge SmartAuto] active stream limit 4 -> 5 (recovered after server pressure)\n"),
            std::string::npos);
}

TEST(AdaptiveSmartAutoController, SlotsAreTakenUpToTheLimit) {
  AdaptiveSmartAutoController controller(2, false, kBudget);
  EXPECT_TRUE(controller.try_acquire_slot());
  api::StreamSlot slot = controller.acquire_slot();
  EXPECT_TRUE(slot.held());
  EXPECT_EQ(controller.active(), 2u);
  EXPECT_FALSE(controller.try_acquire_slot());
  slot.release();
  EXPECT_EQ(controller.active(), 1u);
  EXPECT_TRUE(controller.try_acquire_slot());
  // A slot from try_acquire_slot has no owner object, so it needs its own release_slot call. Two
  // are due, for the first and the last successful try.
  controller.release_slot();
  controller.release_slot();
  EXPECT_EQ(controller.active(), 0u);
}

TEST(AdaptiveSmartAutoController, WaitingWorkerGetsReleasedSlot) {
  AdaptiveSmartAutoController controller(1, false, kBudget);
  auto held = std::make_unique<api::StreamSlot>(controller.acquire_slot());
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    api::StreamSlot slot = controller.acquire_slot();
    got = true;
  });
  // This holds whether or not the waiter has started yet, because the only slot is still taken.
  EXPECT_FALSE(got.load());
  held.reset();
  waiter.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(controller.active(), 0u);
}

TEST(AdaptiveSmartAutoController, RaisedLimitWakesEveryWaiter) {
  testing::internal::CaptureStdout();
  FakeClock clock;
  AdaptiveSmartAutoController controller(8, false, kBudget, clock.now_fn());
  controller.record_network_pressure(NetworkPressure::RateLimited);
  // Three cuts in a row go 8, 4, 2, 1, leaving a single slot for the main thread to occupy.
  controller.record_network_pressure(NetworkPressure::RateLimited);
  controller.record_network_pressure(NetworkPressure::RateLimited);
  ASSERT_EQ(controller.limit(), 1u);
  api::StreamSlot held = controller.acquire_slot();
  std::atomic<int> got{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      // Each waiter keeps its slot until all three are in, so nobody gets through on a slot
      // another waiter gave back. If a raise failed to wake a waiter, the join below would hang.
      api::StreamSlot slot = controller.acquire_slot();
      ++got;
      while (got.load() < 3) std::this_thread::yield();  // all three hold a slot at once
    });
  }
  // Recovery raises the limit one step per second: 1 -> 4 lets all three waiters in while the
  // first slot stays held.
  for (int i = 0; i < 3; ++i) {
    // A step of 31 seconds outlasts the 30-second pressure cooldown in the first round and the
    // one-second raise cooldown in the later ones, so each sample adds one slot.
    clock.advance(milliseconds(31000));
    controller.record_sample(0, 0, 0);
  }
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(got.load(), 3);
  EXPECT_EQ(controller.limit(), 4u);
  testing::internal::GetCapturedStdout();
}

TEST(AdaptiveSmartAutoController, ActiveStreamsNeverExceedLimitUnderContention) {
  AdaptiveSmartAutoController controller(3, false, kBudget);
  std::atomic<size_t> inside{0};
  std::atomic<size_t> peak{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        api::StreamSlot slot = controller.acquire_slot();
        // Counting up after the slot is taken and down before its destructor returns it keeps this
        // count at or below the slots really held, so a peak above 3 would prove a breach.
        size_t now = ++inside;
        size_t seen = peak.load();
        // A failed exchange reloads seen with the current peak, so the loop ends once this thread
        // has stored its value or another has stored one at least as high.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        --inside;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_LE(peak.load(), 3u);
  EXPECT_EQ(controller.active(), 0u);
}

}  // namespace
