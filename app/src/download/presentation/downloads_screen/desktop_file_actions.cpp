/*
 * Serves the downloads screen's clipboard and file requests on the spot. Opening a file finishes
 * before the call returns, so its future is already complete, and a refusal arrives as an outcome
 * with a reason rather than as a failed future.
 */
#include "download/presentation/downloads_screen/desktop_file_actions.h"

#include "download/application/reveal_in_folder.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPromise>
#include <QUrl>

namespace kestrin {

void DesktopFileActions::setClipboardText(const QString& text) {
  if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

QFuture<FileOpenOutcome> DesktopFileActions::openFile(const QString& path) {
  FileOpenOutcome outcome;
  if (!QFileInfo::exists(path)) {
    outcome.reason = QStringLiteral("the file does not exist");
  } else if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
    outcome.reason = QStringLiteral("no application opens this file");
  } else {
    outcome.success = true;
  }
  QPromise<FileOpenOutcome> promise;
  promise.start();
  promise.addResult(outcome);
  promise.finish();
  return promise.future();
}

// The qualified name reaches the free function; unqualified, the call would find this method and
// recurse.
QFuture<ChildProcessResult> DesktopFileActions::openContainingFolder(const QString& path) {
  return kestrin::openContainingFolder(path);
}

}  // namespace kestrin
