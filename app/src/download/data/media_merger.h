#pragma once

#include <QString>
#include <stdexcept>

#include "download/application/release_tool_resolver.h"

namespace kestrin {

class MediaMergeException : public std::runtime_error {
 public:
  explicit MediaMergeException(const QString& message)
      : std::runtime_error(message.toStdString()), _message(message) {}
  QString message() const { return _message; }

 private:
  QString _message;
};

// Joins a video and an audio stream into one MP4. Blocking: called from job threads.
class MediaMerger {
 public:
  virtual ~MediaMerger() = default;
  virtual void mergeMp4(const QString& videoPath, const QString& audioPath, const QString& outputPath) = 0;
};

// Rewraps an MPEG-TS stream as MP4 without re-encoding. Blocking: called from job threads.
class HlsMediaRemuxer {
 public:
  virtual ~HlsMediaRemuxer() = default;
  virtual void remuxTsToMp4(const QString& tsPath, const QString& outputPath) = 0;
};

// Both run ffmpeg, found through the context's tool lookup.
class ProcessMediaMerger : public MediaMerger {
 public:
  explicit ProcessMediaMerger(ToolContext context = ToolContext::current()) : _context(std::move(context)) {}
  void mergeMp4(const QString& videoPath, const QString& audioPath, const QString& outputPath) override;

 private:
  ToolContext _context;
};

class ProcessHlsMediaRemuxer : public HlsMediaRemuxer {
 public:
  explicit ProcessHlsMediaRemuxer(ToolContext context = ToolContext::current())
      : _context(std::move(context)) {}
  void remuxTsToMp4(const QString& tsPath, const QString& outputPath) override;

 private:
  ToolContext _context;
};

}  // namespace kestrin
