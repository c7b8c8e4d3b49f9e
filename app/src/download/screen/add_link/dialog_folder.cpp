/*
 * Settles the add-download dialog's starting folder, waiting on the resolver only when the
 * configured folder is blank.
 */
#include "download/screen/add_link/dialog_folder.h"

namespace kestrin {

Async<std::optional<QString>> dialogDefaultFolder(QObject* context, std::optional<QString> configured,
                                                  std::shared_ptr<DownloadDirectoryResolver> directories) {
  const QString chosen = configured.value_or(QString()).trimmed();
  if (!chosen.isEmpty()) co_return chosen;
  if (!directories) co_return std::nullopt;
  auto resolving = directories->resolve();
  std::optional<QString> folder;
  try {
    folder = co_await awaitOn(context, resolving);
  } catch (...) {
    // A failed lookup becomes no folder, the same result as a blank answer, instead of an
    // exception in the caller.
    folder.reset();
  }
  if (!folder || folder->trimmed().isEmpty()) co_return std::nullopt;
  co_return folder;
}

}  // namespace kestrin
