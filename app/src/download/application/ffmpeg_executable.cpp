/*
 * Finds ffmpeg through ReleaseToolResolver, directly or in the background, and rethrows a
 * not-found error as MediaMergeException so callers handle one error type.
 */
#include "download/application/ffmpeg_executable.h"

#include "core/process/background.h"
#include "download/data/media_merger.h"

namespace kestrin {

QString FfmpegExecutable::find(const ToolContext& context) {
  try {
    return ReleaseToolResolver::findFfmpeg(context);
  } catch (const ReleaseToolNotFoundException& error) {
    throw MediaMergeException(error.message());
  }
}

QFuture<QString> FfmpegExecutable::resolve() {
  return runInBackground([] { return find(); });
}

}  // namespace kestrin
