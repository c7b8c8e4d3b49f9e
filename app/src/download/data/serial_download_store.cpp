/*
 * Hands each repository call to one worker thread through a locked queue and gives the caller a
 * future for its result. The public calls wrap their work as jobs, submit appends them, and work
 * takes them off the front one at a time. The queue and the stop flag are shared under the mutex.
 */
#include "download/data/serial_download_store.h"

#include <QPromise>

#include <type_traits>

namespace kestrin {

// The thread is the last member, so it starts after the queue, mutex and flag it uses exist.
SerialDownloadStore::SerialDownloadStore(std::unique_ptr<DownloadRepository> repository)
    : _repository(std::move(repository)), _thread([this] { work(); }) {}

SerialDownloadStore::~SerialDownloadStore() {
  {
    std::lock_guard lock(_mutex);
    _stopping = true;
  }
  _wake.notify_one();
  // The members are destroyed after this, so the worker has to be gone first.
  _thread.join();
}

void SerialDownloadStore::submit(std::function<void()> job) {
  {
    std::lock_guard lock(_mutex);
    _jobs.push_back(std::move(job));
  }
  _wake.notify_one();
}

void SerialDownloadStore::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(_mutex);
      _wake.wait(lock, [this] { return _stopping || !_jobs.empty(); });
      if (_jobs.empty()) return;  // stopping, and everything submitted is done
      job = std::move(_jobs.front());
      _jobs.pop_front();
    }
    // Runs without the lock, so a slow write does not block submit.
    job();
  }
}

template <class T, class Work>
QFuture<T> SerialDownloadStore::enqueue(Work work) {
  // Shared because std::function needs a copyable callable and QPromise can only be moved.
  auto promise = std::make_shared<QPromise<T>>();
  promise->start();
  submit([promise, work = std::move(work)]() mutable {
    try {
      if constexpr (std::is_void_v<T>) {
        work();
      } else {
        promise->addResult(work());
      }
    } catch (...) {
      // Passes the error to the future; if it escaped the thread, it would end the program.
      promise->setException(std::current_exception());
    }
    promise->finish();
  });
  return promise->future();
}

QFuture<std::vector<DownloadItem>> SerialDownloadStore::fetchAll() {
  return enqueue<std::vector<DownloadItem>>([this] { return _repository->fetchAll(); });
}

QFuture<DownloadHistory> SerialDownloadStore::read() {
  return enqueue<DownloadHistory>([this] { return _repository->read(); });
}

QFuture<void> SerialDownloadStore::upsert(const DownloadItem& item) {
  // Captures a copy, since the job may run after the caller's item is gone.
  return enqueue<void>([this, item] { _repository->upsert(item); });
}

QFuture<void> SerialDownloadStore::upsertAll(std::vector<DownloadItem> items) {
  return enqueue<void>([this, items = std::move(items)] { _repository->upsertAll(items); });
}

QFuture<void> SerialDownloadStore::remove(const QString& id) {
  return enqueue<void>([this, id] { _repository->remove(id); });
}

QFuture<void> SerialDownloadStore::flush() {
  return enqueue<void>([] {});
}

}  // namespace kestrin
