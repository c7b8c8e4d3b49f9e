/*
 * Answers menu-bar commands and dropped torrent files with futures that are already finished, so
 * callers waiting on them continue although nothing was done.
 */
#include "app/shell/shell_collaborators.h"

#include <QPromise>

namespace kestrin {

namespace {

QFuture<void> doneNow() {
  QPromise<void> done;
  // Both calls are needed: a QPromise destroyed unfinished cancels its future.
  done.start();
  done.finish();
  return done.future();
}

}  // namespace

QFuture<void> IdleMenuBarCommandSink::handleMenuBarCommand(MenuBarCommand) { return doneNow(); }

QFuture<void> IdleTorrentFileIntake::addTorrentFile(const QByteArray&) { return doneNow(); }

}  // namespace kestrin
