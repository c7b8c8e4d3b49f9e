/*
 * Builds the command line for yt-dlp, reads its progress lines and settles its output under the
 * target name. The folder snapshot has to be taken before the tool runs, because the two steps
 * that handle files afterwards compare the folder with it and choose only among files that carry
 * the target's stem and are new or changed. Joining companion audio needs both an audio and a
 * video file; renaming acts only while the target name is still free. Progress parsing keeps no
 * state beyond the total that the caller holds.
 */
#include "download/data/http_download_engine_ytdlp.h"

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <cmath>

#include "download/data/media_merger.h"

namespace kestrin {
namespace {

// Uses lstat, so a symbolic link is stamped as itself and not as its target. The change time is
// folded into nanoseconds, which lets a rewrite of equal size still show up. Yields nothing when
// the path cannot be read.
std::optional<YtdlpFolderSnapshot::Stamp> stampOf(const QString& path) {
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
  return YtdlpFolderSnapshot::Stamp{
      static_cast<quint64>(info.st_ino), static_cast<qint64>(info.st_size),
      static_cast<qint64>(info.st_ctim.tv_sec) * 1000000000LL + info.st_ctim.tv_nsec};
}

// A unit without a line of its own, here plain B, keeps the factor 1; 1.5 MiB gives 1572864.
qint64 sizeInBytes(const QString& number, const QString& unit) {
  const double value = number.toDouble();
  const QString lower = unit.toLower();
  double factor = 1.0;
  if (lower == QLatin1String("kib")) factor = 1024.0;
  if (lower == QLatin1String("mib")) factor = 1024.0 * 1024.0;
  if (lower == QLatin1String("gib")) factor = 1024.0 * 1024.0 * 1024.0;
  return std::llround(value * factor);
}

// Single-quotes a value for the shell-like syntax of yt-dlp's option files.
QString quoteOption(const QString& value) {
  QString escaped = value;
  // Closes the quotes, adds the apostrophe inside double quotes and opens them again: a'b becomes
  // 'a'"'"'b'.
  escaped.replace(QLatin1Char('\''), QLatin1String("'\"'\"'"));
  return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

// Base name without its last extension.
QString baseWithoutExtension(const QString& fileName) {
  const int dot = fileName.lastIndexOf(QLatin1Char('.'));
  // A dot at position 0 starts a hidden name, not an extension, so .cache stays whole; clip.en.vtt
  // gives clip.en.
  return dot > 0 ? fileName.left(dot) : fileName;
}

QString targetStem(const QString& destinationPath) {
  return baseWithoutExtension(QFileInfo(destinationPath).fileName());
}

bool isPartial(const QString& path) {
  return path.endsWith(QLatin1String(".part")) || path.endsWith(QLatin1String(".ytdl"));
}

bool belongsToJob(const QFileInfo& file, const QString& stem, const YtdlpFolderSnapshot& before) {
  if (!file.isFile() || file.isSymLink() || isPartial(file.filePath())) return false;
  const QString base = baseWithoutExtension(file.fileName());
  // The added dot keeps neighbours out: for the stem clip, clip.f140.m4a counts but clip2.mp4 does
  // not.
  if (base != stem && !base.startsWith(stem + QLatin1Char('.'))) return false;
  return before.isNewOrChanged(file.filePath());
}

QFileInfoList jobFiles(const QString& destinationPath, const YtdlpFolderSnapshot& before) {
  const QFileInfo target(destinationPath);
  QDir folder = target.dir();
  QFileInfoList files;
  if (!folder.exists()) return files;
  const QString stem = targetStem(destinationPath);
  // Sorted by name, so which file comes first does not depend on the directory's own order.
  for (const QFileInfo& entry :
       folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
    if (belongsToJob(entry, stem, before)) files.append(entry);
  }
  return files;
}

}  // namespace

YtdlpFolderSnapshot YtdlpFolderSnapshot::take(const QString& destinationPath) {
  YtdlpFolderSnapshot snapshot;
  const QDir folder = QFileInfo(destinationPath).dir();
  // With no folder yet the snapshot is empty, so a file found there later counts as new.
  if (!folder.exists()) return snapshot;
  for (const QString& name :
       folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
    if (const auto stamp = stampOf(folder.filePath(name))) snapshot.files.insert(name, *stamp);
  }
  return snapshot;
}

bool YtdlpFolderSnapshot::isNewOrChanged(const QString& filePath) const {
  const auto it = files.constFind(QFileInfo(filePath).fileName());
  if (it == files.constEnd()) return true;
  const auto now = stampOf(filePath);
  // A file that has vanished or cannot be read gives no stamp and counts as unchanged.
  return now && !(*now == *it);
}

QString escapeYtdlpTemplate(const QString& text) {
  QString escaped = text;
  // Percent signs go first, because the replacement for the dollar sign holds one that must stay
  // single: 5% $ becomes 5%% %(kestrin_literal|$)s.
  escaped.replace(QLatin1Char('%'), QLatin1String("%%"));
  // yt-dlp expands environment variables in the template before it fills the fields, and its
  // own "$$" escape does not stop that; a field that is never set, with "$" as its default,
  // puts a literal "$" into the name instead.
  escaped.replace(QLatin1Char('$'), QLatin1String(kYtdlpLiteralDollar));
  return escaped;
}

YtdlpCommand buildYtdlpCommand(const YtdlpJobOptions& options, const QString& destinationPath,
                               const QString& ffmpegPath, const std::optional<QString>& proxyText) {
  YtdlpCommand command;
  QStringList& args = command.arguments;
  const QFileInfo target(destinationPath);
  const QString folder = target.absolutePath();
  args << QStringLiteral("--newline") << QStringLiteral("--no-playlist") << QStringLiteral("--continue")
       << QStringLiteral("--ignore-errors");
  args << QStringLiteral("--paths") << folder;
  // Only the stem is fixed here; yt-dlp fills in the extension, so /d/clip.mp4 asks for
  // /d/clip.%(ext)s and the result may end differently from the target.
  args << QStringLiteral("--output")
       << escapeYtdlpTemplate(QDir(folder).filePath(targetStem(destinationPath))) +
              QStringLiteral(".%(ext)s");
  args << QStringLiteral("--ffmpeg-location") << ffmpegPath;
  if (options.downloadSubtitles) {
    args << QStringLiteral("--write-subs") << QStringLiteral("--write-auto-subs")
         << QStringLiteral("--embed-subs");
  }
  // A cookies file wins over a browser; the two are not passed together.
  if (options.cookiesFile && !options.cookiesFile->trimmed().isEmpty()) {
    args << QStringLiteral("--cookies") << options.cookiesFile->trimmed();
  } else if (options.cookiesBrowser && !options.cookiesBrowser->trimmed().isEmpty()) {
    args << QStringLiteral("--cookies-from-browser") << options.cookiesBrowser->trimmed();
  }
  for (const QString& entry : options.extractorArgs) {
    if (!entry.trimmed().isEmpty()) args << QStringLiteral("--extractor-args") << entry.trimmed();
  }
  if (proxyText && !proxyText->trimmed().isEmpty()) {
    const QString proxy = proxyText->trimmed();
    // The search for @ also catches credentials in an address from which QUrl reads no user info.
    if (QUrl(proxy).userInfo().isEmpty() && !proxy.contains(QLatin1Char('@'))) {
      args << QStringLiteral("--proxy") << proxy;
    } else {
      args << QStringLiteral("--config-locations") << QStringLiteral("-");
      command.standardInput = (QStringLiteral("--proxy ") + quoteOption(proxy) + QLatin1Char('\n')).toUtf8();
    }
  }
  if (options.extractAudio) {
    args << QStringLiteral("--format") << options.formatSelector << QStringLiteral("--extract-audio")
         << QStringLiteral("--audio-format") << options.outputExtension << QStringLiteral("--audio-quality")
         << QStringLiteral("0");
  } else {
    args << QStringLiteral("--format") << options.formatSelector << QStringLiteral("--merge-output-format")
         << options.outputExtension;
  }
  // The double dash ends the options, so a page address starting with a dash is not taken for one.
  args << QStringLiteral("--") << options.pageUrl;
  return command;
}

// Tries the percentage form first, then the form without a total. "[download] 42.0% of 10.00MiB"
// gives 4404019 received of 10485760 and stores that total; a later "[download] 5.00MiB at" gives
// 5242880 with the stored total. Lines of neither form yield nothing.
std::optional<YtdlpProgress> parseYtdlpProgressLine(const QString& line, qint64& knownTotal) {
  static const QRegularExpression percentOf(
      QStringLiteral(
          "\\[download\\]\\s+(\\d+(?:\\.\\d+)?)%\\s+of\\s+~?\\s*(\\d+(?:\\.\\d+)?)\\s*(KiB|MiB|GiB|B)"),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression amountAt(
      QStringLiteral("\\[download\\]\\s+(\\d+(?:\\.\\d+)?)\\s*(KiB|MiB|GiB|B)\\s+at"),
      QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch first = percentOf.match(line);
  if (first.hasMatch()) {
    const qint64 total = sizeInBytes(first.captured(2), first.captured(3));
    // A total of zero is not stored, so one seen earlier survives.
    if (total > 0) {
      knownTotal = total;
      const double percent = first.captured(1).toDouble();
      return YtdlpProgress{std::llround(static_cast<double>(total) * percent / 100.0), total};
    }
  }
  const QRegularExpressionMatch second = amountAt.match(line);
  if (second.hasMatch()) {
    return YtdlpProgress{sizeInBytes(second.captured(1), second.captured(2)),
                         knownTotal > 0 ? knownTotal : 0};
  }
  return std::nullopt;
}

void mergeYtdlpCompanionAudio(const QString& destinationPath, const YtdlpFolderSnapshot& before,
                              MediaMerger& merger) {
  std::optional<QString> audio;
  std::optional<QString> video;
  for (const QFileInfo& file : jobFiles(destinationPath, before)) {
    const QString ext = file.suffix().toLower();
    if (!audio && (ext == QLatin1String("m4a") || ext == QLatin1String("aac"))) audio = file.filePath();
    if (!video && ext == QLatin1String("mp4")) video = file.filePath();
  }
  if (!audio || !video) return;
  // Merges into a separate name beside the target, so an existing target is still intact if the
  // merge throws.
  const QString merged = destinationPath + QStringLiteral(".kestrin-merged.part.mp4");
  merger.mergeMp4(*video, *audio, merged);
  // QFile::rename does not overwrite, so the old target has to go first.
  if (QFile::exists(destinationPath) && !QFile::remove(destinationPath)) {
    throw MediaMergeException(QStringLiteral("Cannot replace ") + destinationPath);
  }
  if (!QFile::rename(merged, destinationPath)) {
    throw MediaMergeException(QStringLiteral("Cannot rename ") + merged + QStringLiteral(" to ") +
                              destinationPath);
  }
  QFile::remove(*audio);
  // The chosen video may have been the target itself; that path now holds the merged file and must
  // stay.
  if (QFileInfo(*video).absoluteFilePath() != QFileInfo(destinationPath).absoluteFilePath())
    QFile::remove(*video);
}

// Takes the first job file, in name order, whose rename succeeds and leaves the others where they
// are.
void normalizeYtdlpOutput(const QString& destinationPath, const YtdlpFolderSnapshot& before) {
  if (QFileInfo::exists(destinationPath)) return;
  for (const QFileInfo& file : jobFiles(destinationPath, before)) {
    if (QFile::rename(file.filePath(), destinationPath)) return;
  }
}

}  // namespace kestrin
