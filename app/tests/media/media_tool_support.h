#pragma once

#include <gtest/gtest.h>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include "core/process/child_process.h"
#include "download/application/release_tool_resolver.h"

namespace kestrin::testing {

// Runs a real tool for a fixture and fails the test when it does not succeed.
inline ChildProcessResult runTool(const QString& program, const QStringList& arguments) {
  ChildProcessRequest request;
  request.program = program;
  request.arguments = arguments;
  request.timeout = std::chrono::milliseconds(120000);
  ChildProcessResult result = runChildProcess(request);
  EXPECT_EQ(result.exitCode, 0) << program.toStdString() << ": " << result.standardError.toStdString();
  return result;
}

inline QString ffmpegPath() { return ReleaseToolResolver::findFfmpeg(); }
inline QString ffprobePath() {
  for (const QString& candidate :
       ReleaseToolResolver::candidatesFor(ToolContext::current(), {QStringLiteral("ffprobe")})) {
    if (QFileInfo(candidate).isFile()) return candidate;
  }
  return QStringLiteral("ffprobe-not-found");
}

// A few seconds of a synthetic picture and tone, made by ffmpeg's own test sources.
inline void makeVideoOnly(const QString& out, double seconds) {
  runTool(ffmpegPath(), {"-y", "-v", "error", "-f", "lavfi", "-i",
                         QStringLiteral("testsrc=size=160x120:rate=25:duration=%1").arg(seconds), "-c:v",
                         "mpeg4", "-f", "mp4", out});
}
inline void makeAudioOnly(const QString& out, double seconds) {
  runTool(ffmpegPath(), {"-y", "-v", "error", "-f", "lavfi", "-i",
                         QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds),
                         "-c:a", "aac", "-f", "mp4", out});
}

struct ProbedStreams {
  double duration = 0;
  QStringList codecTypes;
  QString formatName;
};

inline ProbedStreams probe(const QString& file) {
  ProbedStreams probed;
  const ChildProcessResult result =
      runTool(ffprobePath(), {"-v", "error", "-show_entries", "format=duration,format_name:stream=codec_type",
                              "-of", "default=noprint_wrappers=1", file});
  for (const QString& line : QString::fromUtf8(result.standardOutput).split(QLatin1Char('\n'))) {
    if (line.startsWith(QLatin1String("duration="))) probed.duration = line.mid(9).toDouble();
    if (line.startsWith(QLatin1String("codec_type="))) probed.codecTypes.append(line.mid(11));
    if (line.startsWith(QLatin1String("format_name="))) probed.formatName = line.mid(12);
  }
  return probed;
}

}  // namespace kestrin::testing
