#pragma once

#include "core/clock.h"

#include <functional>
#include <optional>

namespace kestrin {

// The seconds before the after-downloads action runs: one tick a second from 30 down; at 0 the
// action runs by itself. The first answer wins; any answer stops the ticking.
class AfterDownloadsCountdown {
 public:
  static constexpr int kSeconds = 30;
  using Answer = std::function<void(bool run)>;

  AfterDownloadsCountdown(Clock& clock, Answer answer, int seconds = kSeconds);

  // Starts ticking; the dialog calls it once it shows.
  void start();
  int remaining() const { return _remaining; }
  bool answered() const { return _answered; }
  // Called after each tick that left time, with the new remaining seconds.
  void setOnTick(std::function<void(int remaining)> onTick) { _onTick = std::move(onTick); }

  void runNow() { finish(true); }
  void cancel() { finish(false); }

 private:
  void scheduleTick();
  void tick();
  void finish(bool run);

  Clock& _clock;
  Answer _answer;
  int _remaining;
  bool _answered = false;
  std::function<void(int)> _onTick;
  TimerHandle _timer;
};

}  // namespace kestrin
