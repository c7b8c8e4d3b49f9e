/*
 * Supplies the production clock: steady time, which wall-clock changes do not move, and a blocking
 * sleep.
 */
#include "api/engine_clock.h"

#include <thread>

namespace api {

EngineClock EngineClock::system() {
  return EngineClock{[] { return std::chrono::steady_clock::now(); },
                     [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }};
}

}  // namespace api
