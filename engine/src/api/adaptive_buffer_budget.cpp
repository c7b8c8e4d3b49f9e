/*
 * Sizes the download buffer from the kernel's memory report: the file's text is parsed into a byte
 * count, and an absent count becomes 0, which ends at the minimum budget.
 */
#include "api/adaptive_buffer_budget.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace api {

AdaptiveBufferBudget AdaptiveBufferBudget::from_available(uint64_t available_bytes) {
  // Unsigned subtraction would wrap below the reserve and yield the maximum budget.
  const uint64_t spare = available_bytes > kReservedMemory ? available_bytes - kReservedMemory : 0;
  AdaptiveBufferBudget result;
  // With 1792 MiB available, 768 MiB is spare: budget 256, marks 64 and 192 MiB.
  result.budget = std::clamp<uint64_t>(spare / 3, kMinBudget, kMaxBudget);
  result.low_mark = result.budget / 4;
  result.high_mark = result.budget * 3 / 4;
  return result;
}

AdaptiveBufferBudget AdaptiveBufferBudget::current_system() {
  return from_available(available_system_memory().value_or(0));
}

std::optional<uint64_t> parse_meminfo_available(const std::string& meminfo) {
  std::istringstream in(meminfo);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("MemAvailable:", 0) != 0) continue;
    std::istringstream fields(line.substr(13));
    uint64_t amount = 0;
    std::string unit;
    if (!(fields >> amount)) return std::nullopt;
    // A missing unit leaves the string empty, so the bare number counts as bytes.
    fields >> unit;
    if (unit.empty()) return amount;
    if (unit == "kB") return amount * 1024;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<uint64_t> available_system_memory() {
  std::ifstream file("/proc/meminfo");
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return parse_meminfo_available(text.str());
}

}  // namespace api
