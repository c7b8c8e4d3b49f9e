/*
 * Runs ffmpeg as a child process for two jobs: joining a video with an audio file, and rewrapping
 * a transport stream as MP4. Both build an argument list and share one runner, which turns a
 * failed run into an exception.
 */
#include "download/data/media_merger.h"

#include "core/process/child_process.h"
#include "download/application/ffmpeg_executable.h"

namespace kestrin {
namespace {

// A join of local files; far longer than any real merge, short enough that a stuck ffmpeg
// cannot hold a job for ever.
constexpr std::chrono::milliseconds kFfmpegTimeout{6 * 60 * 60 * 1000};

void runFfmpeg(const ToolContext& context, const QStringList& arguments, const QString& fallbackMessage) {
  ChildProcessRequest request;
  request.program = FfmpegExecutable::find(context);
  request.arguments = arguments;
  request.timeout = kFfmpegTimeout;
  const ChildProcessResult result = runChildProcess(request);
  // Exit code 0 alone is not enough: the process must also have started and ended within the time
  // limit.
  if (result.started && !result.timedOut && result.exitCode == 0) return;
  // The tool's own error text comes first, then the process error, then the caller's fallback.
  QString message = QString::fromUtf8(result.standardError).trimmed();
  if (message.isEmpty()) message = result.errorText.trimmed();
  throw MediaMergeException(message.isEmpty() ? fallbackMessage : message);
}

}  // namespace

void ProcessMediaMerger::mergeMp4(const QString& videoPath, const QString& audioPath,
                                  const QString& outputPath) {
  // -y replaces an existing output without asking, -c copy avoids re-encoding, and +faststart puts
  // the index ahead of the media data.
  runFfmpeg(_context,
            {QStringLiteral("-y"), QStringLiteral("-i"), videoPath, QStringLiteral("-i"), audioPath,
             QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-movflags"),
             QStringLiteral("+faststart"), outputPath},
            QStringLiteral("FFmpeg merge failed"));
}

void ProcessHlsMediaRemuxer::remuxTsToMp4(const QString& tsPath, const QString& outputPath) {
  runFfmpeg(_context,
            {QStringLiteral("-y"), QStringLiteral("-i"), tsPath, QStringLiteral("-c"), QStringLiteral("copy"),
             QStringLiteral("-movflags"), QStringLiteral("+faststart"), outputPath},
            QStringLiteral("FFmpeg HLS remux failed"));
}

}  // namespace kestrin
