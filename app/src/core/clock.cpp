/*
 * Supplies the current time and one-shot timers, either from Qt's real clocks and event loop or
 * from a hand-driven state. Both kinds return a TimerHandle whose cancel action copes with the
 * timer, or the whole clock, being gone already. The manual kind keeps its wall time, monotonic
 * time and timers in one shared State.
 */
#include "core/clock.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <utility>

namespace kestrin {

namespace {
const QElapsedTimer& processTimer() {
  static const QElapsedTimer timer = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return timer;
}
}  // namespace

SystemClock::SystemClock() : _context(std::make_unique<QObject>()) {}
SystemClock::~SystemClock() = default;

QDateTime SystemClock::now() const { return QDateTime::currentDateTime(); }

std::chrono::milliseconds SystemClock::monotonic() const {
  return std::chrono::milliseconds(processTimer().elapsed());
}

TimerHandle SystemClock::callAfter(std::chrono::milliseconds delay, std::function<void()> callback) {
  auto* timer = new QTimer(_context.get());
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  // Deletion is deferred, so the lambda and its captures outlive the running cb().
  QObject::connect(timer, &QTimer::timeout, timer, [timer, cb = std::move(callback)] {
    timer->deleteLater();
    cb();
  });
  timer->start(std::max<std::chrono::milliseconds>(delay, std::chrono::milliseconds(0)));
  // Becomes null once the timer is deleted, which makes a late cancel harmless.
  QPointer<QTimer> guard(timer);
  return TimerHandle([guard] {
    if (guard) {
      guard->stop();
      guard->deleteLater();
    }
  });
}

struct ManualClock::State {
  QDateTime wall;
  std::chrono::milliseconds mono{0};
  std::uint64_t nextId = 0;
  // Ordered by due time, then by creation so equal deadlines fire first-come first-served.
  std::map<std::pair<std::chrono::milliseconds, std::uint64_t>, std::function<void()>> timers;
};

ManualClock::ManualClock(QDateTime start) : _s(std::make_shared<State>()) { _s->wall = std::move(start); }
ManualClock::~ManualClock() = default;

QDateTime ManualClock::now() const { return _s->wall; }
std::chrono::milliseconds ManualClock::monotonic() const { return _s->mono; }

TimerHandle ManualClock::callAfter(std::chrono::milliseconds delay, std::function<void()> callback) {
  const auto key = std::make_pair(_s->mono + std::max(delay, std::chrono::milliseconds(0)), _s->nextId++);
  _s->timers.emplace(key, std::move(callback));
  // Weak, so a handle may outlive the clock.
  std::weak_ptr<State> weak = _s;
  return TimerHandle([weak, key] {
    if (auto s = weak.lock()) s->timers.erase(key);
  });
}

// With timers due at 5 and 10 ms, advance(7) from 0 runs the first at 5 and stops at 7. A callback
// that adds a 1 ms timer at 5 sees it fire in the same call.
void ManualClock::advance(std::chrono::milliseconds by) {
  const auto target = _s->mono + by;
  while (!_s->timers.empty() && _s->timers.begin()->first.first <= target) {
    auto it = _s->timers.begin();
    const auto due = it->first.first;
    auto cb = std::move(it->second);
    // Erased before cb() runs, because the callback may add or cancel timers.
    _s->timers.erase(it);
    _s->wall = _s->wall.addMSecs((due - _s->mono).count());
    _s->mono = due;
    cb();
  }
  _s->wall = _s->wall.addMSecs((target - _s->mono).count());
  _s->mono = target;
}

// Leaves monotonic time, and so the timers, untouched.
void ManualClock::setNow(const QDateTime& wallClock) { _s->wall = wallClock; }
std::size_t ManualClock::pendingTimers() const { return _s->timers.size(); }

}  // namespace kestrin
