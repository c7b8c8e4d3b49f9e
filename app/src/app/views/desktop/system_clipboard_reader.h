#pragma once

#include "app/desktop/clipboard_reader.h"

namespace kestrin {

// The desktop clipboard's plain text; fails when the app has no clipboard.
class SystemClipboardReader final : public ClipboardReader {
 public:
  QFuture<QString> readText() override;
};

}  // namespace kestrin
