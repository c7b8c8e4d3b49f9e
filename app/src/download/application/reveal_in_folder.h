#pragma once

#include "core/process/child_process.h"

#include <QFuture>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace kestrin {

// Past this the desktop's file manager counts as absent and the folder is opened instead.
inline constexpr std::chrono::milliseconds kFileManagerCallTimeout{5000};

// A program and its argument vector; the program is looked up on PATH and started directly.
struct DesktopRevealCommand {
  QString executable;
  QStringList arguments;

  friend bool operator==(const DesktopRevealCommand&, const DesktopRevealCommand&) = default;
};

// The parts of revealing a file that touch the desktop, so tests can stand in for them. All of
// them are called off the UI thread and may block.
struct RevealInFolderServices {
  // Asks the desktop's file manager to show the folder of a file and select it (a file:// URI);
  // true when it accepted.
  std::function<bool(const QString& fileUri)> showItems;
  // The absolute path of a program found on PATH, empty when there is none.
  std::function<QString(const QString& program)> findExecutable;
  std::function<ChildProcessResult(const ChildProcessRequest&)> runProcess;

  // The session bus's file manager, PATH and real child processes.
  static RevealInFolderServices desktop();
};

// Opens the path's parent folder with xdg-open. The folder is absolute, so that one whose name
// starts with "-" is never read as an option. A backslash is an ordinary file-name character here
// and never separates folders.
DesktopRevealCommand buildOpenContainingFolderCommand(const QString& path);

bool isOpenContainingFolderResultSuccessful(const ChildProcessResult& result);

// Shows the file in the desktop's file manager, or failing that opens its folder. Completes with
// the outcome and never fails: a missing folder or a tool that cannot run shows only in the
// result. When the file manager showed the file, the result is that of a run that exited with 0.
QFuture<ChildProcessResult> openContainingFolder(const QString& path);
QFuture<ChildProcessResult> openContainingFolder(const QString& path, RevealInFolderServices services);

// The file manager's ShowItems call on the session bus; false when there is no bus, no such
// service, an error reply or no reply within the timeout. Blocks; call it off the UI thread.
bool showItemsInFileManager(const QString& fileUri,
                            std::chrono::milliseconds timeout = kFileManagerCallTimeout);

}  // namespace kestrin
