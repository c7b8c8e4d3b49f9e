#pragma once

#include <QFuture>
#include <QString>

namespace kestrin {

// The clipboard's plain text. The future fails when the clipboard cannot be read.
class ClipboardReader {
 public:
  virtual ~ClipboardReader() = default;
  virtual QFuture<QString> readText() = 0;
};

}  // namespace kestrin
