#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace kestrin::test {

inline QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "kestrin_settings_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication instance(argc, argv);
  return instance;
}

// Runs the event loop until `done` is true; the deadline only guards against a hang.
inline bool runUntil(const std::function<bool()>& done, int deadlineMs = 15000) {
  app();
  if (done()) return true;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  poll.start(1);
  QTimer::singleShot(deadlineMs, &loop, &QEventLoop::quit);
  loop.exec();
  return done();
}

}  // namespace kestrin::test
