/*
 * Reads the clipboard at once and returns an already finished future, holding either the text,
 * which may be empty, or a runtime_error when there is no clipboard.
 */
#include "app/views/desktop/system_clipboard_reader.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPromise>

#include <stdexcept>

namespace kestrin {

QFuture<QString> SystemClipboardReader::readText() {
  QPromise<QString> promise;
  promise.start();
  if (QClipboard* clipboard = QGuiApplication::clipboard()) {
    promise.addResult(clipboard->text());
  } else {
    promise.setException(std::make_exception_ptr(std::runtime_error("No clipboard")));
  }
  promise.finish();
  return promise.future();
}

}  // namespace kestrin
