#pragma once

// How long the event loop went without turning while a test drove the window: a timer ticks as
// often as the loop lets it, and the longest gap between two ticks is what a user would have
// felt as a frozen window. Work the test itself runs between two turns counts too.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

namespace kestrin::testing_support {

class StallMeter {
 public:
  StallMeter() {
    _timer.setInterval(std::chrono::milliseconds(2));
    QObject::connect(&_timer, &QTimer::timeout, &_timer, [this] { tick(); });
    _clock.start();
    _last = 0;
    _timer.start();
  }

  // The longest gap so far, up to now.
  std::chrono::milliseconds longest() {
    tick();
    return std::chrono::milliseconds(_longest);
  }
  // Starts counting afresh, for a phase of its own.
  void reset() {
    _last = _clock.elapsed();
    _longest = 0;
  }

 private:
  void tick() {
    const qint64 now = _clock.elapsed();
    if (now - _last > _longest) _longest = now - _last;
    _last = now;
  }

  QTimer _timer;
  QElapsedTimer _clock;
  qint64 _last = 0;
  qint64 _longest = 0;
};

}  // namespace kestrin::testing_support
