#pragma once

// Waiting on the Qt event loop in the host's tests: every wait is for an outcome the code
// reports, bounded only so that a fault fails the test instead of hanging it.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFuture>

#include <chrono>
#include <exception>
#include <functional>
#include <string>

namespace kestrin::host_testing {

inline constexpr std::chrono::milliseconds kEventLimit{30000};

inline bool processUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kEventLimit) {
  QDeadlineTimer deadline(limit);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

template <class T>
bool awaitFinished(const QFuture<T>& future, std::chrono::milliseconds limit = kEventLimit) {
  return processUntil([&future] { return future.isFinished(); }, limit);
}

template <class T>
std::exception_ptr failureOf(QFuture<T> future) {
  try {
    future.waitForFinished();
    return nullptr;
  } catch (...) {
    return std::current_exception();
  }
}

template <class Error, class T>
bool failsWith(const QFuture<T>& future) {
  const auto failure = failureOf(future);
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const Error&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace kestrin::host_testing
