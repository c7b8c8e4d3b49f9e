#include "core/freed_elsewhere.h"

#include <QCoreApplication>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kestrin {

namespace {

// One thread for the life of the application. It stops with the application: what is still
// waiting then is released first, and later releases run where they are made.
class Releaser {
 public:
  // Never destroyed: a value let go of while statics are torn down still finds it.
  static Releaser& instance() {
    static auto* releaser = new Releaser;
    return *releaser;
  }

  void post(std::function<void()> release) {
    {
      std::unique_lock lock(_mutex);
      if (!_stopped && QCoreApplication::instance()) {
        if (!_thread.joinable()) {
          _thread = std::thread([this] { run(); });
          qAddPostRoutine([] { Releaser::instance().stop(); });
        }
        _waiting.push_back(std::move(release));
        _wake.notify_one();
        return;
      }
    }
    release();
  }

 private:
  void run() {
    std::unique_lock lock(_mutex);
    for (;;) {
      _wake.wait(lock, [this] { return _stopping || !_waiting.empty(); });
      if (_waiting.empty()) return;
      auto release = std::move(_waiting.front());
      _waiting.pop_front();
      lock.unlock();
      release();
      release = {};
      lock.lock();
    }
  }

  void stop() {
    {
      std::unique_lock lock(_mutex);
      _stopped = true;
      _stopping = true;
      _wake.notify_one();
    }
    if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id()) _thread.join();
  }

  std::mutex _mutex;
  std::condition_variable _wake;
  std::deque<std::function<void()>> _waiting;
  bool _stopping = false;
  bool _stopped = false;
  std::thread _thread;
};

}  // namespace

void releaseElsewhere(std::function<void()> release) { Releaser::instance().post(std::move(release)); }

}  // namespace kestrin
