/*
 * Counts down in one-second steps and gives a single answer, each tick booking the next until
 * then.
 */
#include "app/desktop/after_downloads_countdown.h"

#include <chrono>

namespace kestrin {

AfterDownloadsCountdown::AfterDownloadsCountdown(Clock& clock, Answer answer, int seconds)
    : _clock(clock), _answer(std::move(answer)), _remaining(seconds) {}

void AfterDownloadsCountdown::start() {
  if (_answered) return;
  scheduleTick();
}

void AfterDownloadsCountdown::scheduleTick() {
  _timer = _clock.callAfter(std::chrono::seconds(1), [this] { tick(); });
}

void AfterDownloadsCountdown::tick() {
  if (_answered) return;
  --_remaining;
  if (_remaining < 1) {
    finish(true);
    return;
  }
  // Booked before the callback, so an answer given inside it cancels this timer too.
  scheduleTick();
  if (_onTick) _onTick(_remaining);
}

void AfterDownloadsCountdown::finish(bool run) {
  if (_answered) return;
  // Set first, so a callback that answers again returns at once.
  _answered = true;
  _timer.cancel();
  if (_answer) _answer(run);
}

}  // namespace kestrin
