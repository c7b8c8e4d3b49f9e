/*
 * Runs jobs on a fixed set of threads that share one queue. run_on_bridge_worker queues a job and
 * returns without waiting for it; its first call also creates the pool and its threads. Jobs are
 * taken in posting order but may finish in another, since several can run at once.
 */
#include "bridge/worker_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace bridge {
namespace {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned count) {
    for (unsigned i = 0; i < count; ++i) _threads.emplace_back([this] { work(); });
    for (auto& t : _threads) t.detach();
  }

  void post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _jobs.push_back(std::move(job));
    }
    _ready.notify_one();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(_mutex);
        // The condition covers spurious wake-ups and jobs queued before this worker began to wait.
        _ready.wait(lock, [this] { return !_jobs.empty(); });
        job = std::move(_jobs.front());
        _jobs.pop_front();
      }
      // Runs outside the lock, so other workers can take jobs meanwhile. An exception escaping
      // here would end the process.
      job();  // jobs catch their own failures
    }
  }

  std::mutex _mutex;
  std::condition_variable _ready;
  std::deque<std::function<void()>> _jobs;
  std::vector<std::thread> _threads;
};

WorkerPool& pool() {
  // Leaked on purpose: workers may still be running while the process exits.
  static auto* instance = new WorkerPool(bridge_worker_count());
  return *instance;
}

}  // namespace

unsigned bridge_worker_count() {
  const unsigned count = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the number is unknown; without a worker, queued jobs
  // would wait forever.
  return count == 0 ? 1 : count;
}

void run_on_bridge_worker(std::function<void()> job) { pool().post(std::move(job)); }

}  // namespace bridge
