#pragma once

#include <chrono>
#include <functional>

namespace api {

// The time source and the sleeper of the engine's timed loops, injectable so that tests can
// drive them without waiting.
struct EngineClock {
  using TimePoint = std::chrono::steady_clock::time_point;

  std::function<TimePoint()> now;
  std::function<void(std::chrono::milliseconds)> sleep;

  // The steady clock and a real sleep.
  static EngineClock system();
};

}  // namespace api
