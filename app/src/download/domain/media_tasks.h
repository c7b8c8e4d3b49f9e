#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace kestrin {

// An HLS playlist job.
struct HlsDownloadTask {
  QString playlistUrl;
  QString title = QStringLiteral("HLS Video");
  QString quality = QStringLiteral("HLS");
  bool preferMp4 = true;  // convert the joined stream to MP4
  QString source = QStringLiteral("HLS");
  std::optional<QString> referer;

  Json toMap() const;
  // nullopt for text that is not JSON, a value that is not an object, or a missing or blank
  // playlist address; a text member of another kind throws RecordReadError.
  static std::optional<HlsDownloadTask> fromMap(const Json& value);
  static std::optional<HlsDownloadTask> fromMap(const QString& jsonText);

  friend bool operator==(const HlsDownloadTask&, const HlsDownloadTask&) = default;
};

// Separate video and audio streams joined into one file.
struct MediaMergeTask {
  QString title = QStringLiteral("Video");
  QString quality = QStringLiteral("MP4");
  QString source = QStringLiteral("Video");
  QString videoUrl;
  std::optional<QString> audioUrl;
  qint64 videoBytes = 0;  // 0: size unknown
  qint64 audioBytes = 0;
  QString mimeType = QStringLiteral("video/mp4");
  std::optional<QString> referer;

  Json toMap() const;
  // Same rules as HlsDownloadTask::fromMap, keyed on the video address.
  static std::optional<MediaMergeTask> fromMap(const Json& value);
  static std::optional<MediaMergeTask> fromMap(const QString& jsonText);

  friend bool operator==(const MediaMergeTask&, const MediaMergeTask&) = default;
};

}  // namespace kestrin
