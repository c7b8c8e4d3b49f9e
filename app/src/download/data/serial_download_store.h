#pragma once

#include "download/data/download_repository.h"

#include <QFuture>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrin {

// The history store behind one writer thread. Operations run strictly in the order they were
// submitted, so a progress row that nobody waits for can never land after, and overwrite, a
// newer status written later; and no SQLite call ever holds the UI thread.
class SerialDownloadStore {
 public:
  explicit SerialDownloadStore(std::unique_ptr<DownloadRepository> repository);
  // Finishes every submitted operation, then stops the thread.
  ~SerialDownloadStore();
  SerialDownloadStore(const SerialDownloadStore&) = delete;
  SerialDownloadStore& operator=(const SerialDownloadStore&) = delete;

  QFuture<std::vector<DownloadItem>> fetchAll();
  QFuture<DownloadHistory> read();
  QFuture<void> upsert(const DownloadItem& item);
  QFuture<void> upsertAll(std::vector<DownloadItem> items);
  QFuture<void> remove(const QString& id);
  // Completes once everything submitted before it has been written.
  QFuture<void> flush();

 private:
  template <class T, class Work>
  QFuture<T> enqueue(Work work);
  void submit(std::function<void()> job);
  void work();

  std::unique_ptr<DownloadRepository> _repository;
  std::mutex _mutex;
  std::condition_variable _wake;
  std::deque<std::function<void()>> _jobs;
  bool _stopping = false;
  std::thread _thread;
};

}  // namespace kestrin
