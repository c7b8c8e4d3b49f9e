#pragma once

// Waiting on the Qt event loop: every wait is for an outcome the code reports, bounded only so
// that a fault fails the test instead of hanging it.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFuture>

#include <exception>
#include <string>

namespace kestrin::file_manager_testing {

inline constexpr int kEventLimitMs = 60000;

template <class T>
bool awaitFinished(const QFuture<T>& future) {
  QDeadlineTimer deadline(kEventLimitMs);
  while (!future.isFinished()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

template <class T>
bool processUntil(const T& done) {
  QDeadlineTimer deadline(kEventLimitMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

}  // namespace kestrin::file_manager_testing
