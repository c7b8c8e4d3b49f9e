#pragma once

#include <QFuture>
#include <QString>

#include "download/application/release_tool_resolver.h"

namespace kestrin {

class FfmpegExecutable {
 public:
  // Fails with MediaMergeException carrying the missing-tool message when ffmpeg is not found.
  static QFuture<QString> resolve();
  static QString find(const ToolContext& context = ToolContext::current());
};

}  // namespace kestrin
