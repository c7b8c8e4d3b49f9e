#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kestrin {

// The yt-dlp job of one download, stored inside the download record as JSON.
struct YtdlpTask {
  QString pageUrl;
  QString title = QStringLiteral("YouTube");
  QString quality = QStringLiteral("MP4");
  QString formatSelector;
  QString outputExtension = QStringLiteral("mp4");
  bool extractAudio = false;
  qint64 estimatedBytes = 0;  // below 1: no estimate
  std::optional<QString> cookiesBrowser;
  std::optional<QString> cookiesFile;
  QStringList extractorArgs;
  bool downloadSubtitles = false;

  Json toMap() const;
  // A JSON object, or a JSON text holding one. nullopt when it is not one, or when the page
  // address or the format selection is missing or blank. A text member holding another kind of
  // value throws RecordReadError.
  static std::optional<YtdlpTask> fromMap(const Json& value);
  static std::optional<YtdlpTask> fromMap(const QString& jsonText);

  friend bool operator==(const YtdlpTask&, const YtdlpTask&) = default;
};

}  // namespace kestrin
