/*
 * Tests a byte budget shared between threads that limits how much block data is held at once. A
 * caller acquires permits for a block's length, blocks while too few are free, and gives them back
 * when the permit object dies. Two figures are tracked apart: permits taken, which cannot pass the
 * capacity, and queued bytes, which count real lengths. Waiters are served in order of arrival.
 */
#include "api/byte_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using api::ByteBudget;

// There is no timeout: a condition that stays false hangs the test instead of failing it.
void wait_until(const std::function<bool()>& condition) {
  while (!condition()) std::this_thread::yield();
}

TEST(ByteBudget, CapacityForBudget) {
  struct Case {
    uint64_t budget;
    uint64_t capacity;
  };
  // Capacity is held between 1 and 4294967295, the largest 32-bit value, so one byte more gives
  // the same capacity.
  for (const Case& c : std::vector<Case>{{0, 1},
                                         {1, 1},
                                         {64ull << 20, 64ull << 20},
                                         {4294967295ull, 4294967295ull},
                                         {4294967296ull, 4294967295ull},
                                         {UINT64_MAX, 4294967295ull}}) {
    EXPECT_EQ(ByteBudget::capacity_for_budget(c.budget), c.capacity) << c.budget;
  }
  EXPECT_EQ(ByteBudget::create(0)->capacity(), 1u);
  EXPECT_EQ(ByteBudget::create(UINT64_MAX)->capacity(), ByteBudget::kMaxCapacity);
}

TEST(ByteBudget, BlockTakesItsLengthAndGivesItBackOnRelease) {
  auto budget = ByteBudget::create(100);
  {
    api::ByteBudgetPermit permit = budget->acquire(3);
    EXPECT_EQ(permit.permits(), 3u);
    EXPECT_EQ(permit.bytes(), 3u);
    EXPECT_EQ(budget->queued(), 3u);
    EXPECT_EQ(budget->available_permits(), 97u);
    // Both objects leave scope below, yet the totals return to exactly 0 and 100, so the emptied
    // source gives nothing back.
    api::ByteBudgetPermit moved = std::move(permit);
    EXPECT_EQ(budget->queued(), 3u);  // moving does not release
  }
  EXPECT_EQ(budget->queued(), 0u);
  EXPECT_EQ(budget->available_permits(), 100u);
}

TEST(ByteBudget, OversizedBlockTakesWholeBudgetAndWaitsForEveryOtherBlock) {
  constexpr uint64_t kMiB = 1ull << 20;
  auto budget = ByteBudget::create(64 * kMiB);
  auto small = std::make_unique<api::ByteBudgetPermit>(budget->acquire(kMiB));
  std::atomic<bool> granted{false};
  std::thread big([&] {
    // The request is cut to the 64 MiB capacity; asking for 100 MiB of permits could not be met
    // and would block for good. It still needs the whole budget, so the 1 MiB holder has to leave
    // first.
    api::ByteBudgetPermit permit = budget->acquire(100 * kMiB);
    EXPECT_EQ(permit.permits(), 64 * kMiB);
    EXPECT_EQ(budget->queued(), 100 * kMiB);  // the gauge counts the real length
    granted = true;
  });
  wait_until([&] { return budget->waiting() == 1; });
  EXPECT_FALSE(granted.load());
  small.reset();
  big.join();
  EXPECT_TRUE(granted.load());
  EXPECT_EQ(budget->queued(), 0u);
  EXPECT_EQ(budget->available_permits(), 64 * kMiB);
}

TEST(ByteBudget, WaitingLargeRequestIsNotOvertakenBySmallerLaterOne) {
  auto budget = ByteBudget::create(10);
  auto held = std::make_unique<api::ByteBudgetPermit>(budget->acquire(8));
  std::atomic<int> sequence{0};
  int large_order = -1;
  int small_order = -1;
  // The large request needs the whole budget, so the small one can only be granted once the
  // large one has been granted and let go: the recorded order is then deterministic.
  std::thread large([&] {
    api::ByteBudgetPermit permit = budget->acquire(10);
    large_order = sequence++;
  });
  // The small request may start only once the large one is queued; otherwise it could arrive first
  // and rightly take one of the two free permits.
  wait_until([&] { return budget->waiting() == 1; });
  std::thread small([&] {
    api::ByteBudgetPermit permit = budget->acquire(1);  // would fit now, but waits its turn
    small_order = sequence++;
  });
  wait_until([&] { return budget->waiting() == 2; });
  EXPECT_EQ(budget->available_permits(), 2u);
  held.reset();
  large.join();
  small.join();
  EXPECT_EQ(large_order, 0);
  EXPECT_EQ(small_order, 1);
  EXPECT_EQ(budget->available_permits(), 10u);
}

TEST(ByteBudget, ManyThreadsNeverExceedCapacity) {
  auto budget = ByteBudget::create(1000);
  std::atomic<uint64_t> in_use{0};
  std::atomic<uint64_t> peak{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // Sizes run from 100 to 803, below the capacity, so eight threads together ask for far
        // more than fits without any request being cut down.
        uint64_t want = 100 + 37 * ((t + i) % 20);
        api::ByteBudgetPermit permit = budget->acquire(want);
        uint64_t now = in_use += permit.permits();
        uint64_t seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        // Subtracting before the permit's destructor runs keeps in_use from exceeding the permits
        // really held.
        in_use -= permit.permits();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_LE(peak.load(), 1000u);
  EXPECT_EQ(budget->queued(), 0u);
  EXPECT_EQ(budget->available_permits(), 1000u);
}

}  // namespace
