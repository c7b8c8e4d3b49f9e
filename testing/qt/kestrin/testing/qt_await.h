#pragma once

// Waiting on the Qt event loop in tests of every deliverable: every wait is for an event the code reports,
// bounded by a generous limit so that a fault fails the test instead of hanging it.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>
#include <QTimer>

#include <chrono>
#include <functional>

namespace kestrin::testing_support {

inline constexpr std::chrono::milliseconds kEventLimit{60000};

// Runs the event loop until the condition holds; false when the limit passed first.
inline bool processUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kEventLimit) {
  QDeadlineTimer deadline(limit);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

// Runs the event loop until the future finished; false when the limit passed first.
template <class T>
bool awaitFinished(const QFuture<T>& future, std::chrono::milliseconds limit = kEventLimit) {
  return processUntil([&future] { return future.isFinished(); }, limit);
}

// The exception a finished future failed with, or nullptr.
template <class T>
std::exception_ptr failureOf(QFuture<T> future) {
  try {
    future.waitForFinished();
    return nullptr;
  } catch (...) {
    return std::current_exception();
  }
}

// what() of a failure, empty for none.
inline std::string messageOf(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace kestrin::testing_support
