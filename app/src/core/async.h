#pragma once

// Coroutines on the UI event loop. Controller operations are long sequences of waits (a store
// write, an engine pause, a run that settles, a timer); written as coroutines they read in the
// order they happen. Every resumption is posted to the event loop of a context object, so a wait
// never re-enters its caller, and nothing resumes once that context is gone: an owner that is
// destroyed mid-operation simply leaves the operation unfinished.
//
// g++ 12 destroys some temporaries of a co_await expression twice (a lambda with captures, a
// braced record): build the awaited future in a statement of its own, then await the variable.
#include "core/clock.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kestrin {

// A future ended as cancelled without a value to hand back.
class AsyncCancelled : public std::runtime_error {
 public:
  AsyncCancelled() : std::runtime_error("The operation was cancelled") {}
};

namespace async_detail {

template <class T>
struct PromiseBase {
  QPromise<T> promise;
  void return_value(T value) {
    promise.addResult(std::move(value));
    promise.finish();
  }
};

template <>
struct PromiseBase<void> {
  QPromise<void> promise;
  void return_void() { promise.finish(); }
};

inline void post(QObject* context, std::function<void()> work) {
  QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

}  // namespace async_detail

// A coroutine that starts at once and completes a QFuture with its result or exception. The
// frame frees itself at the end; the future is the only handle, so dropping it is fine.
template <class T = void>
class Async {
 public:
  struct promise_type : async_detail::PromiseBase<T> {
    Async get_return_object() {
      this->promise.start();
      return Async(this->promise.future());
    }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void unhandled_exception() {
      this->promise.setException(std::current_exception());
      this->promise.finish();
    }
  };

  QFuture<T> future() const { return _future; }
  operator QFuture<T>() const { return _future; }  // NOLINT: an Async is its future

 private:
  explicit Async(QFuture<T> future) : _future(std::move(future)) {}
  QFuture<T> _future;
};

// co_await awaitOn(context, future): resumes on context's event loop once the future finished;
// gives its value or rethrows its exception.
template <class T>
class FutureAwaiter {
 public:
  FutureAwaiter(QObject* context, QFuture<T> future) : _context(context), _future(std::move(future)) {}

  bool await_ready() const { return _future.isFinished(); }
  void await_suspend(std::coroutine_handle<> handle) {
    // The watcher reports finished through the event loop, also for a future that finished
    // meanwhile; it belongs to the context, so it dies (and never resumes) with it.
    auto* watcher = new QFutureWatcher<T>(_context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, handle] {
      watcher->deleteLater();
      handle.resume();
    });
    watcher->setFuture(_future);
  }
  T await_resume() {
    _future.waitForFinished();  // rethrows a stored exception
    if constexpr (!std::is_void_v<T>) {
      if (_future.resultCount() == 0) throw AsyncCancelled();
      return _future.result();
    } else {
      if (_future.isCanceled()) throw AsyncCancelled();
    }
  }

 private:
  QObject* _context;
  QFuture<T> _future;
};

template <class T>
FutureAwaiter<T> awaitOn(QObject* context, QFuture<T> future) {
  return FutureAwaiter<T>(context, std::move(future));
}
template <class T>
FutureAwaiter<T> awaitOn(QObject* context, const Async<T>& task) {
  return FutureAwaiter<T>(context, task.future());
}

// A one-shot signal that any number of coroutines wait for; fired at most once.
class AsyncEvent {
 public:
  AsyncEvent() : _s(std::make_shared<State>()) {}

  bool isSet() const { return _s->set; }
  void set() {
    if (_s->set) return;
    _s->set = true;
    auto callbacks = std::exchange(_s->callbacks, {});
    for (auto& cb : callbacks) cb();
  }
  // Runs callback once the event is set (at once when it already is).
  void onSet(std::function<void()> callback) const {
    if (_s->set) {
      callback();
    } else {
      _s->callbacks.push_back(std::move(callback));
    }
  }

 private:
  struct State {
    bool set = false;
    std::vector<std::function<void()>> callbacks;
  };
  std::shared_ptr<State> _s;
};

// co_await waitFor(context, event, clock, limit): true when the event was set, false when the
// limit passed first. Without a limit it waits for the event alone.
class EventAwaiter {
 public:
  EventAwaiter(QObject* context, AsyncEvent event, Clock* clock,
               std::optional<std::chrono::milliseconds> limit)
      : _context(context), _event(std::move(event)), _clock(clock), _limit(limit) {}

  bool await_ready() const { return _event.isSet(); }
  void await_suspend(std::coroutine_handle<> handle) {
    auto race = std::make_shared<Race>();
    race->handle = handle;
    QPointer<QObject> context(_context);
    auto finishWith = [race, context](bool set) {
      if (race->done) return;
      race->done = true;
      race->set = set;
      race->timer.cancel();
      if (context) async_detail::post(context, [race] { race->handle.resume(); });
    };
    _race = race;
    if (_limit) race->timer = _clock->callAfter(*_limit, [finishWith] { finishWith(false); });
    _event.onSet([finishWith] { finishWith(true); });
  }
  bool await_resume() const { return _race ? _race->set : true; }

 private:
  struct Race {
    bool done = false;
    bool set = false;
    std::coroutine_handle<> handle;
    TimerHandle timer;
  };
  QObject* _context;
  AsyncEvent _event;
  Clock* _clock;
  std::optional<std::chrono::milliseconds> _limit;
  std::shared_ptr<Race> _race;
};

inline EventAwaiter waitFor(QObject* context, AsyncEvent event) {
  return EventAwaiter(context, std::move(event), nullptr, std::nullopt);
}
inline EventAwaiter waitFor(QObject* context, AsyncEvent event, Clock& clock,
                            std::chrono::milliseconds limit) {
  return EventAwaiter(context, std::move(event), &clock, limit);
}

// Completes once context's event loop has handled what was queued before it, timers included:
// a long run awaits it to let the window paint and answer in between. Resumed from a posted
// event alone, the run would go on before the window's timers and idle work ever ran.
inline QFuture<void> nextTurn(QObject* context) {
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  QFuture<void> future = promise->future();
  QTimer::singleShot(0, context, [promise] { promise->finish(); });
  return future;
}

// An already finished future, for operations that have nothing to wait for.
inline QFuture<void> readyFuture() {
  QPromise<void> promise;
  promise.start();
  promise.finish();
  return promise.future();
}

}  // namespace kestrin
