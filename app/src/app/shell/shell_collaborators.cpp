#include "app/shell/shell_collaborators.h"

#include <QPromise>

namespace kestrin {

QFuture<void> IdleMenuBarCommandSink::handleMenuBarCommand(MenuBarCommand) {
  QPromise<void> done;
  done.start();
  done.finish();
  return done.future();
}

}  // namespace kestrin
