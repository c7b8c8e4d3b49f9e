#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "api/adaptive_buffer_budget.h"
#include "api/engine_clock.h"
#include "api/network_pressure.h"

namespace api {

class AdaptiveSmartAutoController;

// A stream slot held for one attempt; released when destroyed.
class StreamSlot {
 public:
  StreamSlot() = default;
  explicit StreamSlot(AdaptiveSmartAutoController* controller) : _controller(controller) {}
  StreamSlot(StreamSlot&& other) noexcept : _controller(other._controller) { other._controller = nullptr; }
  StreamSlot& operator=(StreamSlot&& other) noexcept;
  StreamSlot(const StreamSlot&) = delete;
  StreamSlot& operator=(const StreamSlot&) = delete;
  ~StreamSlot() { release(); }

  bool held() const { return _controller != nullptr; }
  void release();

 private:
  AdaptiveSmartAutoController* _controller = nullptr;
};

// Caps the number of HTTP streams of one download that may be active at once. Servers that
// push back lower the cap in every mode; in smart-auto mode the perf ticker's disk and memory
// samples also raise and lower it. Slots are taken with a compare-and-swap.
class AdaptiveSmartAutoController {
 public:
  static constexpr size_t kSmartAutoMaxStreams = 16;
  static constexpr size_t kSmartAutoInitialStreams = 6;

  // cap: the planned maximum of concurrent streams (at least 1 is used). With smart auto the
  // limit starts at min(cap, 6) and may reach min(cap, 16); otherwise it starts at cap.
  AdaptiveSmartAutoController(size_t cap, bool smart_auto, AdaptiveBufferBudget budget,
                              std::function<EngineClock::TimePoint()> now = {});
  static std::shared_ptr<AdaptiveSmartAutoController> create(
      size_t cap, bool smart_auto, AdaptiveBufferBudget budget,
      std::function<EngineClock::TimePoint()> now = {});

  size_t limit() const { return _limit.load(); }
  size_t active() const { return _active.load(); }
  size_t max_streams() const { return _max_streams; }
  bool smart_auto() const { return _smart_auto; }
  const AdaptiveBufferBudget& budget() const { return _budget; }
  uint64_t next_adjust_at_ms() const { return _next_adjust_at_ms.load(); }
  uint32_t lag_samples() const { return _lag_samples.load(); }
  // Milliseconds since the controller was created.
  uint64_t elapsed_ms() const;

  // Waits until the active count is below the limit, then takes a slot.
  StreamSlot acquire_slot();
  // Takes a slot only when one is free now.
  bool try_acquire_slot();
  // Gives one slot back and wakes one waiter.
  void release_slot();

  void record_network_pressure(NetworkPressure kind);
  void record_sample(uint64_t pending_bytes, uint64_t disk_rate, uint64_t network_rate);

 private:
  void set_limit(size_t value, const char* reason, uint64_t cooldown_ms);
  void push_cooldown(uint64_t until_ms);

  std::function<EngineClock::TimePoint()> _now;
  const EngineClock::TimePoint _started;
  const size_t _max_streams;
  const bool _smart_auto;
  const AdaptiveBufferBudget _budget;
  std::atomic<size_t> _limit;
  std::atomic<size_t> _active{0};
  std::atomic<uint64_t> _next_adjust_at_ms{0};
  std::atomic<uint32_t> _lag_samples{0};
  std::mutex _slot_mutex;  // only for waiting on the notifier
  std::condition_variable _slot_freed;
};

}  // namespace api
