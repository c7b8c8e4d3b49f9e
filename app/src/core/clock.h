#pragma once

#include <QDateTime>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

class QObject;

namespace kestrin {

// One pending timer; cancels itself when destroyed.
class TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(std::function<void()> cancel) : _cancel(std::move(cancel)) {}
  TimerHandle(const TimerHandle&) = delete;
  TimerHandle& operator=(const TimerHandle&) = delete;
  TimerHandle(TimerHandle&& o) noexcept : _cancel(std::exchange(o._cancel, {})) {}
  TimerHandle& operator=(TimerHandle&& o) noexcept {
    if (this != &o) {
      cancel();
      _cancel = std::exchange(o._cancel, {});
    }
    return *this;
  }
  ~TimerHandle() { cancel(); }
  void cancel() {
    if (auto c = std::exchange(_cancel, {})) c();
  }

 private:
  std::function<void()> _cancel;
};

// Where the app's time comes from: wall-clock for records, a monotonic reading for throttles
// and single-shot timers for retries and schedules. Tests drive a ManualClock instead.
class Clock {
 public:
  virtual ~Clock() = default;
  // Current local wall-clock time.
  virtual QDateTime now() const = 0;
  // Monotonic time since an arbitrary start; never goes back.
  virtual std::chrono::milliseconds monotonic() const = 0;
  // Calls callback once after delay on the event loop; destroying the handle cancels it.
  [[nodiscard]] virtual TimerHandle callAfter(std::chrono::milliseconds delay,
                                              std::function<void()> callback) = 0;
};

class SystemClock final : public Clock {
 public:
  SystemClock();
  ~SystemClock() override;
  QDateTime now() const override;
  std::chrono::milliseconds monotonic() const override;
  TimerHandle callAfter(std::chrono::milliseconds delay, std::function<void()> callback) override;

 private:
  std::unique_ptr<QObject> _context;
};

// A clock that only moves when told to; due timers fire inside advance(), in due order.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 1, 15), QTime(9, 30, 0)));
  ~ManualClock() override;
  QDateTime now() const override;
  std::chrono::milliseconds monotonic() const override;
  TimerHandle callAfter(std::chrono::milliseconds delay, std::function<void()> callback) override;

  void advance(std::chrono::milliseconds by);
  void setNow(const QDateTime& wallClock);
  std::size_t pendingTimers() const;

 private:
  struct State;
  std::shared_ptr<State> _s;
};

}  // namespace kestrin
