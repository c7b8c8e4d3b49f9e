#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace api {

// The memory a download may hold in buffered blocks, and the marks of memory pressure.
struct AdaptiveBufferBudget {
  static constexpr uint64_t kMiB = 1024ull * 1024ull;
  static constexpr uint64_t kGiB = 1024ull * kMiB;
  static constexpr uint64_t kReservedMemory = kGiB;
  static constexpr uint64_t kMinBudget = 64 * kMiB;
  static constexpr uint64_t kMaxBudget = 512 * kMiB;

  uint64_t budget = 0;
  uint64_t low_mark = 0;
  uint64_t high_mark = 0;

  // budget = clamp((available - 1 GiB, not below 0) / 3, 64 MiB, 512 MiB); low = 1/4, high = 3/4.
  static AdaptiveBufferBudget from_available(uint64_t available_bytes);
  // From the memory the system can hand out now without swapping (64 MiB when unreadable).
  static AdaptiveBufferBudget current_system();

  bool operator==(const AdaptiveBufferBudget&) const = default;
};

// The system's available memory (MemAvailable of /proc/meminfo), absent when it cannot be read.
std::optional<uint64_t> available_system_memory();
// Parses the text of /proc/meminfo; absent without a readable MemAvailable line.
std::optional<uint64_t> parse_meminfo_available(const std::string& meminfo);

}  // namespace api
