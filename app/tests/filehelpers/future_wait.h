#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>
#include <QTimer>

namespace kestrin::testing {

inline QCoreApplication& testApp() {
  static int argc = 1;
  static char name[] = "kestrin-test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Spins the event loop until the future is done (a safety bound only: tests are told, never
// timed), then hands back its outcome; a stored exception is rethrown.
template <class T>
void spinUntilFinished(const QFuture<T>& future, int boundMs = 300000) {
  testApp();
  if (future.isFinished()) return;
  QEventLoop loop;
  QFutureWatcher<T> watcher;
  QObject::connect(&watcher, &QFutureWatcher<T>::finished, &loop, &QEventLoop::quit);
  watcher.setFuture(future);
  QTimer::singleShot(boundMs, &loop, &QEventLoop::quit);
  if (!future.isFinished()) loop.exec();
}

template <class T>
T awaitResult(QFuture<T> future) {
  spinUntilFinished(future);
  return future.result();
}

inline void awaitDone(QFuture<void> future) {
  spinUntilFinished(future);
  future.waitForFinished();
}

}  // namespace kestrin::testing
