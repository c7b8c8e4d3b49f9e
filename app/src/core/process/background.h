#pragma once

#include <QFuture>
#include <QPromise>
#include <QThread>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace kestrin {

// Runs work on a fresh thread of its own and hands back its result (or its exception) as a
// future, so slow file and process work never holds the UI event loop.
template <class Work>
auto runInBackground(Work work) -> QFuture<std::invoke_result_t<Work>> {
  using T = std::invoke_result_t<Work>;
  auto promise = std::make_shared<QPromise<T>>();
  QFuture<T> future = promise->future();
  promise->start();
  QThread* thread = QThread::create([promise, work = std::move(work)]() mutable {
    try {
      if constexpr (std::is_void_v<T>) {
        work();
      } else {
        promise->addResult(work());
      }
    } catch (...) {
      promise->setException(std::current_exception());
    }
    promise->finish();
  });
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
  return future;
}

}  // namespace kestrin
