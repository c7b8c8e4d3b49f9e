#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace api {

class ByteBudget;

// The budget share held by one queued block; returned exactly once, when the permit is
// destroyed or released, whether its block was written, failed or never queued.
class ByteBudgetPermit {
 public:
  ByteBudgetPermit() = default;
  ByteBudgetPermit(std::shared_ptr<ByteBudget> budget, uint32_t permits, uint64_t bytes);
  ByteBudgetPermit(ByteBudgetPermit&& other) noexcept;
  ByteBudgetPermit& operator=(ByteBudgetPermit&& other) noexcept;
  ByteBudgetPermit(const ByteBudgetPermit&) = delete;
  ByteBudgetPermit& operator=(const ByteBudgetPermit&) = delete;
  ~ByteBudgetPermit();

  uint32_t permits() const { return _permits; }
  uint64_t bytes() const { return _bytes; }
  void release();

 private:
  std::shared_ptr<ByteBudget> _budget;
  uint32_t _permits = 0;
  uint64_t _bytes = 0;
};

// The memory budget of one download's blocks in flight: a first-come first-served counting
// semaphore of `capacity` permits (one per byte) and a gauge of the bytes now queued.
class ByteBudget : public std::enable_shared_from_this<ByteBudget> {
 public:
  static constexpr uint64_t kMaxCapacity = 4294967295ull;

  // `capacity` is clamped to 1..kMaxCapacity.
  static std::shared_ptr<ByteBudget> create(uint64_t capacity);
  // The capacity for a memory budget in bytes: 1 for 0, else the budget capped at kMaxCapacity.
  static uint64_t capacity_for_budget(uint64_t budget);

  uint64_t capacity() const { return _capacity; }
  uint64_t queued() const { return _queued.load(); }
  uint64_t available_permits() const;
  // Requests that have taken their turn but were not granted yet.
  uint64_t waiting() const;

  // Waits its turn, then takes min(max(bytes, 1), capacity) permits at once and adds
  // max(bytes, 1) to the queued gauge. A block larger than the whole budget takes all of it.
  ByteBudgetPermit acquire(uint64_t bytes);

 private:
  explicit ByteBudget(uint64_t capacity);
  friend class ByteBudgetPermit;
  void give_back(uint32_t permits, uint64_t bytes);

  const uint64_t _capacity;
  std::atomic<uint64_t> _queued{0};
  mutable std::mutex _mutex;
  std::condition_variable _changed;
  uint64_t _available;
  uint64_t _next_ticket = 0;
  uint64_t _serving = 0;
};

}  // namespace api
