/*
 * Turns a running byte count into waits that hold a transfer to its rate; clock and wait are
 * replaceable, by default a monotonic timer and a thread sleep.
 */
#include "download/data/http_download_engine_limiter.h"

#include <QElapsedTimer>
#include <chrono>
#include <thread>

namespace kestrin {
namespace {

qint64 steadyMs() {
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return clock.elapsed();
}

}  // namespace

DownloadSpeedLimiter::DownloadSpeedLimiter(qint64 bytesPerSecond, MonotonicMs now, Wait wait)
    : _limit(bytesPerSecond), _now(now ? std::move(now) : MonotonicMs(&steadyMs)), _wait(std::move(wait)) {
  if (!_wait) _wait = [](qint64 ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  _createdAt = _now();
}

void DownloadSpeedLimiter::throttle(qint64 bytes) {
  if (_limit <= 0 || bytes <= 0) return;
  _counted += bytes;
  // At 1000 bytes per second, 1500 bytes are due at 1500 ms; if 200 ms have passed, the wait is
  // 1300 ms.
  const qint64 due = _counted * 1000 / _limit;
  const qint64 elapsed = _now() - _createdAt;
  if (due - elapsed > 0) _wait(due - elapsed);
}

}  // namespace kestrin
