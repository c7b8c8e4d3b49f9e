/*
 * Limits how many streams may run at once and moves that limit as servers, disk and memory report
 * strain or recovery. Callers take a slot by raising an atomic active count while it is below the
 * limit, and otherwise wait on a condition variable. Pressure reports and periodic samples meet in
 * set_limit, which clamps the new value, wakes waiters and starts a cooldown that holds back
 * raises but not cuts. A cut takes no slot away from a running stream; new ones wait until enough
 * are given back.
 */
#include "api/adaptive_smart_auto.h"

#include <algorithm>

#include "api/engine_log.h"

namespace api {
namespace {

constexpr uint64_t kPressureCooldownMs = 30'000;
constexpr uint64_t kServerErrorCooldownMs = 10'000;
constexpr uint64_t kBackpressureCooldownMs = 4'000;
constexpr uint64_t kRaiseCooldownMs = 1'000;
constexpr uint32_t kLagSamplesBeforeLowering = 3;

// The next limit when the disk keeps up: small steps first, then the usual stream counts.
size_t next_healthy_step(size_t limit) {
  // Past five the limit jumps between fixed sizes: 6 and 7 both go to 8, and 9 goes to 12.
  if (limit <= 5) return limit + 1;
  if (limit <= 7) return 8;
  if (limit <= 11) return 12;
  if (limit <= 15) return 16;
  if (limit <= 23) return 24;
  return limit + 4;
}

}  // namespace

StreamSlot& StreamSlot::operator=(StreamSlot&& other) noexcept {
  if (this != &other) {
    release();
    _controller = other._controller;
    other._controller = nullptr;
  }
  return *this;
}

void StreamSlot::release() {
  if (_controller) {
    auto* controller = _controller;
    // Clearing the pointer before the call makes a second release, such as the one in the
    // destructor, do nothing.
    _controller = nullptr;
    controller->release_slot();
  }
}

// The clock is set up first because the start time is read from it at once. A cap of 0 counts as
// 1; a cap of 20 with smart auto gives a maximum of 16 and a start of 6.
AdaptiveSmartAutoController::AdaptiveSmartAutoController(size_t cap, bool smart_auto,
                                                         AdaptiveBufferBudget budget,
                                                         std::function<EngineClock::TimePoint()> now)
    : _now(now ? std::move(now) : [] { return std::chrono::steady_clock::now(); }),
      _started(_now()),
      _max_streams(smart_auto ? std::min(std::max<size_t>(cap, 1), kSmartAutoMaxStreams)
                              : std::max<size_t>(cap, 1)),
      _smart_auto(smart_auto),
      _budget(budget),
      _limit(smart_auto ? std::min(std::max<size_t>(cap, 1), kSmartAutoInitialStreams)
                        : std::max<size_t>(cap, 1)) {}

std::shared_ptr<AdaptiveSmartAutoController> AdaptiveSmartAutoController::create(
    size_t cap, bool smart_auto, AdaptiveBufferBudget budget, std::function<EngineClock::TimePoint()> now) {
  return std::make_shared<AdaptiveSmartAutoController>(cap, smart_auto, budget, std::move(now));
}

uint64_t AdaptiveSmartAutoController::elapsed_ms() const {
  auto elapsed = _now() - _started;
  if (elapsed.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

bool AdaptiveSmartAutoController::try_acquire_slot() {
  size_t active = _active.load();
  while (active < _limit.load()) {
    // A failed exchange reloads the active count, so the limit is tested again with fresh numbers
    // and two threads cannot share the last slot.
    if (_active.compare_exchange_weak(active, active + 1)) return true;
  }
  return false;
}

StreamSlot AdaptiveSmartAutoController::acquire_slot() {
  // The slot keeps a plain pointer, so the controller must outlive it.
  if (try_acquire_slot()) return StreamSlot(this);
  std::unique_lock<std::mutex> lock(_slot_mutex);
  // Releases and limit changes touch the mutex before notifying, so no wake-up is lost.
  _slot_freed.wait(lock, [&] { return try_acquire_slot(); });
  return StreamSlot(this);
}

void AdaptiveSmartAutoController::release_slot() {
  _active.fetch_sub(1);
  { std::lock_guard<std::mutex> lock(_slot_mutex); }
  _slot_freed.notify_one();
}

void AdaptiveSmartAutoController::push_cooldown(uint64_t until_ms) {
  uint64_t current = _next_adjust_at_ms.load();
  // Moves the deadline only forward: a short cooldown never cuts a longer one that is still
  // running.
  while (current < until_ms && !_next_adjust_at_ms.compare_exchange_weak(current, until_ms)) {
  }
}

void AdaptiveSmartAutoController::set_limit(size_t value, const char* reason, uint64_t cooldown_ms) {
  const size_t next = std::clamp<size_t>(value, 1, _max_streams);
  const size_t old = _limit.exchange(next);
  if (old != next) {
    log_line("[Forge SmartAuto] active stream limit " + std::to_string(old) + " -> " + std::to_string(next) +
             " (" + reason + ")");
    { std::lock_guard<std::mutex> lock(_slot_mutex); }
    _slot_freed.notify_all();
  }
  push_cooldown(elapsed_ms() + cooldown_ms);
}

void AdaptiveSmartAutoController::record_network_pressure(NetworkPressure kind) {
  const char* reason = nullptr;
  uint64_t cooldown = 0;
  bool two_thirds = false;
  switch (kind) {
    case NetworkPressure::Timeout:
    case NetworkPressure::OtherError:
      return;
    case NetworkPressure::RateLimited:
      reason = "server rate limit";
      cooldown = kPressureCooldownMs;
      break;
    case NetworkPressure::AccessDenied:
      reason = "server access pressure";
      cooldown = kPressureCooldownMs;
      break;
    case NetworkPressure::HtmlPage:
      reason = "server returned HTML/error page";
      cooldown = kPressureCooldownMs;
      break;
    case NetworkPressure::ServerError:
      reason = "server error";
      cooldown = kServerErrorCooldownMs;
      two_thirds = true;
      break;
  }
  if (!reason) return;
  const size_t limit = _limit.load();
  // A limit of 1 cannot drop further, but the cooldown still runs so that no raise follows at
  // once.
  if (limit < 2) {
    push_cooldown(elapsed_ms() + cooldown);
    return;
  }
  // From 6 streams a server error leaves 4 and the other kinds leave 3.
  set_limit(two_thirds ? 2 * limit / 3 : limit / 2, reason, cooldown);
}

void AdaptiveSmartAutoController::record_sample(uint64_t pending_bytes, uint64_t disk_rate,
                                                uint64_t network_rate) {
  const size_t limit = _limit.load();
  const uint64_t now = elapsed_ms();
  // Outside smart auto the sample's figures are ignored; a sample past the cooldown merely wins
  // back one stream until the cap is reached.
  if (!_smart_auto) {
    if (now >= _next_adjust_at_ms.load() && limit < _max_streams) {
      set_limit(limit + 1, "recovered after server pressure", kRaiseCooldownMs);
    }
    return;
  }
  if (limit >= 2 && pending_bytes >= _budget.high_mark) {
    _lag_samples.store(0);
    set_limit(limit / 2, "RAM backpressure", kBackpressureCooldownMs);
    return;
  }
  // The disk lags when it writes under three quarters of what arrives.
  const bool lagging = network_rate != 0 && static_cast<unsigned __int128>(disk_rate) * 4 <
                                                static_cast<unsigned __int128>(network_rate) * 3;
  // With 100 arriving, 74 written lags (296 < 300) but 75 does not; the wide type keeps the
  // products from overflowing.
  if (lagging) {
    // The count runs on after a cut, so the fourth lagging sample in a row lowers the limit again.
    const uint32_t lag = _lag_samples.fetch_add(1) + 1;
    if (limit >= 2 && lag >= kLagSamplesBeforeLowering) {
      set_limit(limit - 1, "sustained disk lag", kBackpressureCooldownMs);
    }
    return;
  }
  _lag_samples.store(0);
  // A disk between three quarters of the network rate and the full rate ends the lag streak but
  // earns no raise.
  const bool keeps_up = network_rate == 0 || disk_rate >= network_rate;
  if (now >= _next_adjust_at_ms.load() && pending_bytes <= _budget.low_mark && keeps_up &&
      limit < _max_streams) {
    set_limit(std::min(next_healthy_step(limit), _max_streams), "healthy disk backlog", kRaiseCooldownMs);
  }
}

}  // namespace api
