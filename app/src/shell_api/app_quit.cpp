#include "shell_api/app_quit.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QMetaObject>
#include <QTimer>

namespace kestrin {

void requestQuit(int exitCode) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  // exit() rather than quit(): quit() first asks every window to close, and the main window
  // answers a close by asking the app what to do, which would bring the request straight back.
  QMetaObject::invokeMethod(
      app, [exitCode] { QCoreApplication::exit(exitCode); }, Qt::QueuedConnection);
}

bool waitOnOwnLoop(const QFuture<void>& work, std::chrono::milliseconds limit) {
  if (work.isFinished()) return true;
  QEventLoop loop;
  QFutureWatcher<void> watcher;
  QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  watcher.setFuture(work);
  if (!work.isFinished()) loop.exec();
  return work.isFinished();
}

}  // namespace kestrin
