#pragma once

#include "core/json.h"
#include "download/application/ytdlp_task.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace kestrin {

// One output a video offers: an MP4 of one picture height (or of unknown height), or the MP3
// extract. The cookie source and extractor arguments are those of the read that worked, so the
// download later runs with the same session.
struct YtdlpFormatOption {
  QString webpageUrl;
  QString title;  // cleaned
  QString quality;
  QString formatSelector;
  QString outputExtension;
  bool extractAudio = false;
  qint64 bytes = 0;  // estimate; below 1 when yt-dlp reported no size
  int height = 0;    // 0 for audio and for an MP4 of unknown height
  QString videoCodec;
  std::optional<QString> cookiesBrowser;
  std::optional<QString> cookiesFile;
  QStringList extractorArgs;

  // The cleaned title, " - " and the quality for a video, then "." and the extension.
  QString fileName() const;
  // The download job of this option, subtitles off.
  YtdlpTask toTask() const;

  friend bool operator==(const YtdlpFormatOption&, const YtdlpFormatOption&) = default;
};

// What one video page offers.
struct YtdlpVideoInfo {
  QString webpageUrl;
  QString title;
  QString siteLabel;
  // MP4 options by height, highest first, then by size, the one of unknown height after them;
  // the MP3 option last.
  std::vector<YtdlpFormatOption> formats;
  bool hasSubtitles = false;
  std::optional<qint64> durationSeconds;
  std::optional<QString> thumbnailUrl;
  std::optional<QString> uploader;

  // Reads yt-dlp's JSON of one video. Throws RecordReadError when a member that should be a
  // text is something else.
  static YtdlpVideoInfo fromJson(const Json& object, const std::optional<QString>& cookiesBrowser,
                                 const std::optional<QString>& cookiesFile, const QStringList& extractorArgs,
                                 const QString& fallbackUrl);

  friend bool operator==(const YtdlpVideoInfo&, const YtdlpVideoInfo&) = default;
};

struct YtdlpPlaylistResult {
  std::vector<YtdlpVideoInfo> entries;  // in the order yt-dlp printed them
  bool isEmpty() const { return entries.empty(); }
};

// Makes a title or site name safe as part of a file name: path and shell-hostile characters
// become blanks, white space collapses, at most 120 characters, "Video" when nothing is left.
QString cleanYtdlpFilePart(const QString& text);
inline constexpr int kYtdlpFilePartMaxLength = 120;

// A short site name from an address: the first label of its host without "www", capitalised;
// "yt-dlp" when the address has no host.
QString ytdlpHostLabel(const QString& url);

}  // namespace kestrin
