#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "api/control.h"

namespace control_test {

// What a stream sink received, and whether its last owner let it go (the end of the stream).
struct SinkLog {
  std::mutex mutex;
  std::vector<api::ForgeDownloadProgress> items;
  bool ended = false;
  std::vector<api::ForgeDownloadProgress> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return items;
  }
  bool has_ended() {
    std::lock_guard<std::mutex> lock(mutex);
    return ended;
  }
};

class RecordingSink final : public api::ProgressSink {
 public:
  explicit RecordingSink(std::shared_ptr<SinkLog> log) : _log(std::move(log)) {}
  ~RecordingSink() override {
    std::lock_guard<std::mutex> lock(_log->mutex);
    _log->ended = true;
  }
  bool add(const api::ForgeDownloadProgress& item) override {
    std::lock_guard<std::mutex> lock(_log->mutex);
    EXPECT_FALSE(_log->ended);
    _log->items.push_back(item);
    return true;
  }

 private:
  std::shared_ptr<SinkLog> _log;
};

// A one-way signal between threads.
class Signal {
 public:
  void raise() {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _raised = true;
    }
    _changed.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait(lock, [this] { return _raised; });
  }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  bool _raised = false;
};

// An orchestrator stand-in that reports it started, keeps its controls for the test to look at,
// and runs until it is released. Shared with the run, which may outlive the test's scope.
struct HeldRun : std::enable_shared_from_this<HeldRun> {
  Signal started;
  Signal release;
  api::DownloadControls controls;
  std::string final_status = "completed";

  api::detail::DownloadRunner runner() {
    return [self = shared_from_this()](api::ForgeDownloadTask task,
                                       std::shared_ptr<api::ProgressEmitter> emitter,
                                       api::DownloadControls given) -> forge::Status {
      self->controls = given;
      self->started.raise();
      self->release.wait();
      api::ForgeDownloadProgress last;
      last.id = task.id;
      last.status = given.cancel_requested->load()  ? "cancelled"
                    : given.pause_requested->load() ? "paused"
                                                    : self->final_status;
      emitter->emit(last);
      return {};
    };
  }
};

inline api::ForgeDownloadTask make_task(const std::string& id, uint64_t total = 0) {
  api::ForgeDownloadTask task;
  task.id = id;
  task.url = "http://127.0.0.1:1/f";
  task.total_bytes = total;
  return task;
}

}  // namespace control_test
