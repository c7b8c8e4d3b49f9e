#pragma once

#include "download/screen/downloads_screen_actions.h"

namespace kestrin {

// The desktop as the downloads screen uses it: the clipboard, the default application of a
// file (given as a file URL, never through a command line) and the file manager.
class DesktopFileActions final : public DownloadsScreenDesktop {
 public:
  void setClipboardText(const QString& text) override;
  QFuture<FileOpenOutcome> openFile(const QString& path) override;
  QFuture<ChildProcessResult> openContainingFolder(const QString& path) override;
};

}  // namespace kestrin
