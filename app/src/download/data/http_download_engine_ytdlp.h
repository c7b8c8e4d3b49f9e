#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrin {

class MediaMerger;

// What one yt-dlp download job asks for (taken from the item's yt-dlp task).
struct YtdlpJobOptions {
  QString pageUrl;
  QString formatSelector;
  QString outputExtension;
  bool extractAudio = false;
  bool downloadSubtitles = false;
  std::optional<QString> cookiesFile;
  std::optional<QString> cookiesBrowser;
  QStringList extractorArgs;
};

struct YtdlpCommand {
  QStringList arguments;
  // Options yt-dlp reads from standard input ("--config-locations -"): a proxy address with a
  // password never goes on the command line, where every local user could read it.
  std::optional<QByteArray> standardInput;
};

// The line yt-dlp prints when it reads options from standard input; not worth showing a user.
inline constexpr const char* kYtdlpStdinBanner = "Reading options from STDIN";
// How many of yt-dlp's last non-empty output lines a failure reports.
inline constexpr int kYtdlpRememberedLines = 8;

inline constexpr const char* kYtdlpLiteralDollar = "%(kestrin_literal|$)s";

// Escapes text for yt-dlp's output template, where "%" starts a field and "$" a variable.
QString escapeYtdlpTemplate(const QString& text);

YtdlpCommand buildYtdlpCommand(const YtdlpJobOptions& options, const QString& destinationPath,
                               const QString& ffmpegPath, const std::optional<QString>& proxyText);

struct YtdlpProgress {
  qint64 receivedBytes = 0;
  qint64 totalBytes = 0;
};

// Reads one standard-output line; knownTotal carries the last total seen between lines.
std::optional<YtdlpProgress> parseYtdlpProgressLine(const QString& line, qint64& knownTotal);

// The files of the target folder as they were when a job started (identity, size and change
// time of each), so that afterwards only what the job wrote counts as its output.
struct YtdlpFolderSnapshot {
  struct Stamp {
    quint64 inode = 0;
    qint64 size = 0;
    qint64 changedNs = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };
  QMap<QString, Stamp> files;

  static YtdlpFolderSnapshot take(const QString& destinationPath);
  // True when the file did not exist at the snapshot or has changed since.
  bool isNewOrChanged(const QString& filePath) const;
};

// After a video download: joins a separate audio file that yt-dlp left beside the video.
// Only files of this job count: the target's own stem, new or changed since the snapshot.
void mergeYtdlpCompanionAudio(const QString& destinationPath, const YtdlpFolderSnapshot& before,
                              MediaMerger& merger);

// Renames the job's output to the target name when yt-dlp chose another extension. Only files
// of this job count, as above: a user's other files in the folder are never touched.
void normalizeYtdlpOutput(const QString& destinationPath, const YtdlpFolderSnapshot& before);

}  // namespace kestrin
