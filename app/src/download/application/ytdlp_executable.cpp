/*
 * Looks up the yt-dlp program, directly or as a background task, and replaces the resolver's
 * not-found error with YtdlpNotInstalledException.
 */
#include "download/application/ytdlp_executable.h"

#include "core/process/background.h"

namespace kestrin {

QString YtdlpExecutable::find(const ToolContext& context) {
  try {
    return ReleaseToolResolver::findYtdlp(context);
  } catch (const ReleaseToolNotFoundException&) {
    throw YtdlpNotInstalledException();
  }
}

QFuture<QString> YtdlpExecutable::resolve() {
  return runInBackground([] { return find(); });
}

}  // namespace kestrin
