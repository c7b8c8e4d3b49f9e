#pragma once

// Waiting on the Qt event loop in the host's tests: the shared helpers, and a check for the kind
// of error a future failed with.
#include <kestrin/testing/qt_await.h>

#include <QFuture>

#include <exception>

namespace kestrin::host_testing {

using testing_support::awaitFinished;
using testing_support::failureOf;
using testing_support::kEventLimit;
using testing_support::messageOf;
using testing_support::processUntil;

// True when the finished future failed with an exception of type Error.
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
