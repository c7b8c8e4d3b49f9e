/*
 * Picks a file's category from its MIME type, then falls back to the extension when the type
 * matches no rule. The checks run in order and the first match wins, so a recognised type
 * overrides whatever the name says.
 */
#include "download/domain/managed_file.h"

#include <QStringList>

namespace kestrin {

FileCategory fileCategoryFor(const QString& mimeType, const QString& fileName) {
  const QString mime = mimeType.toLower();
  if (mime == QLatin1String("application/vnd.android.package-archive")) return FileCategory::apk;
  if (mime.startsWith(QLatin1String("video/"))) return FileCategory::video;
  if (mime.startsWith(QLatin1String("audio/"))) return FileCategory::audio;
  if (mime.startsWith(QLatin1String("image/"))) return FileCategory::image;
  if (mime == QLatin1String("application/pdf") || mime == QLatin1String("text/plain"))
    return FileCategory::document;
  // Office types are matched by a fragment, so "application/msword" and "application/vnd.ms-excel"
  // both count as documents.
  for (const char* word : {"word", "excel", "spreadsheet", "presentation"}) {
    if (mime.contains(QLatin1String(word))) return FileCategory::document;
  }
  static const QStringList archiveTypes = {
      QStringLiteral("application/zip"), QStringLiteral("application/x-rar-compressed"),
      QStringLiteral("application/x-7z-compressed"), QStringLiteral("application/gzip"),
      QStringLiteral("application/x-tar")};
  if (archiveTypes.contains(mime)) return FileCategory::archive;

  // The part after the last dot counts: "a.tar.gz" gives "gz", found under archive. A name without
  // a dot, or ending in one, leaves ext empty and skips the table.
  const int dot = fileName.lastIndexOf(QLatin1Char('.'));
  const QString ext = dot >= 0 ? fileName.mid(dot + 1).toLower() : QString();
  struct Rule {
    FileCategory category;
    QStringList extensions;
  };
  // Static, so the lists are built on the first call that gets this far and then reused.
  static const QList<Rule> rules = {
      {FileCategory::apk, {QStringLiteral("apk")}},
      {FileCategory::video, {"mp4", "mkv", "mov", "avi", "webm", "flv", "m4v", "ts", "3gp"}},
      {FileCategory::audio, {"mp3", "m4a", "aac", "flac", "wav", "ogg", "opus", "wma"}},
      {FileCategory::image, {"jpg", "jpeg", "png", "gif", "webp", "bmp", "heic", "svg"}},
      {FileCategory::document, {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "csv", "epub"}},
      {FileCategory::archive, {"zip", "rar", "7z", "tar", "gz", "bz2", "xz"}},
  };
  if (!ext.isEmpty()) {
    for (const Rule& rule : rules) {
      if (rule.extensions.contains(ext)) return rule.category;
    }
  }
  return FileCategory::other;
}

}  // namespace kestrin
