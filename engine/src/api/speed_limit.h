#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace api {

// The speed limit of one download, shared by all its range workers so that the limit holds
// for the download as a whole. A limit of 0 means unlimited.
struct SpeedLimitState {
  explicit SpeedLimitState(uint64_t limit_bytes_per_second)
      : limit(limit_bytes_per_second), start(std::chrono::steady_clock::now()) {}

  const uint64_t limit;
  std::atomic<uint64_t> counted{0};
  const std::chrono::steady_clock::time_point start;

  // Counts `bytes` more and returns how long the caller should sleep so that the bytes
  // counted so far do not arrive faster than the limit.
  std::chrono::milliseconds account(uint64_t bytes, std::chrono::steady_clock::time_point now) {
    if (limit == 0) return std::chrono::milliseconds(0);
    uint64_t total = counted.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    // counted * 1000 / limit without overflowing for large counts.
    constexpr uint64_t kMaxDueMs = uint64_t{1} << 62;
    uint64_t whole_seconds = total / limit;
    uint64_t due_ms =
        whole_seconds >= kMaxDueMs / 1000 ? kMaxDueMs : whole_seconds * 1000 + (total % limit) * 1000 / limit;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
    if (elapsed < 0) elapsed = 0;
    if (due_ms > static_cast<uint64_t>(elapsed)) {
      return std::chrono::milliseconds(due_ms - static_cast<uint64_t>(elapsed));
    }
    return std::chrono::milliseconds(0);
  }
};

}  // namespace api
