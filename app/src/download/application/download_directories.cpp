/*
 * Works out where downloads go: the last extension of a file name gives a category, the category
 * gives a subfolder of the product folder, and a chain of lookups gives the root above it. The
 * resolver asks the host first, whose answer arrives through a future, then the platform, then the
 * documents folder and last the temporary folder. A lookup function may be empty, which counts as
 * having no answer. Paths are only put together as text here; no folder is created or checked.
 */
#include "download/application/download_directories.h"

#include <QDir>
#include <QPromise>
#include <QStandardPaths>

#include <array>

namespace kestrin {

namespace {

// Extensions are written in lower case and without the dot, because detectDownloadCategory lowers
// only the file name's side before comparing.
struct CategoryExtensions {
  DownloadCategory category;
  std::initializer_list<const char*> extensions;
};

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// Rows are searched in order, so an extension listed twice would belong to the earlier row.
const std::array<CategoryExtensions, 6>& categoryTable() {
  static const std::array<CategoryExtensions, 6> table{{
      {DownloadCategory::videos,
       {"mp4", "mkv", "mov", "avi", "webm", "flv", "m4v", "ts", "3gp", "wmv", "mpg", "mpeg", "m3u8", "mpd",
        "ogv"}},
      {DownloadCategory::music, {"mp3", "m4a", "aac", "flac", "wav", "ogg", "opus", "wma", "aiff", "alac"}},
      {DownloadCategory::pictures,
       {"jpg", "jpeg", "png", "gif", "webp", "bmp", "heic", "svg", "tiff", "avif", "ico"}},
      {DownloadCategory::documents,
       {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "csv", "epub", "rtf", "odt", "ods", "odp",
        "md", "json", "xml"}},
      {DownloadCategory::compressed,
       {"zip", "rar", "7z", "tar", "gz", "bz2", "xz", "tgz", "tbz", "zst", "cab", "iso"}},
      {DownloadCategory::programs,
       {"exe", "msi", "dmg", "pkg", "app", "deb", "rpm", "apk", "appimage", "bin", "run"}},
  }};
  return table;
}

// Avoids a doubled separator: both "/d" and "/d/" joined with "Temp" give "/d/Temp".
QString joinPath(const QString& folder, const QString& name) {
  if (folder.endsWith(QLatin1Char('/'))) return folder + name;
  return folder + QLatin1Char('/') + name;
}

// Gives an already finished future, so callers treat known and awaited answers alike. The result
// has to be added before finish, as a finished promise takes no more.
QFuture<QString> readyText(const QString& text) {
  QPromise<QString> promise;
  promise.start();
  promise.addResult(text);
  promise.finish();
  return promise.future();
}

}  // namespace

QString downloadCategoryFolderName(DownloadCategory category) {
  switch (category) {
    case DownloadCategory::videos:
      return QStringLiteral("Videos");
    case DownloadCategory::music:
      return QStringLiteral("Music");
    case DownloadCategory::pictures:
      return QStringLiteral("Pictures");
    case DownloadCategory::documents:
      return QStringLiteral("Documents");
    case DownloadCategory::compressed:
      return QStringLiteral("Compressed");
    case DownloadCategory::programs:
      return QStringLiteral("Programs");
    // Leaves the switch to share the final return, which also catches a value outside the enum.
    case DownloadCategory::other:
      break;
  }
  return QStringLiteral("Other");
}

// "clip.MP4" gives videos and "a.tar.gz" gives compressed, since only "gz" is looked at. "name."
// has an empty extension, which matches no row and gives other.
DownloadCategory detectDownloadCategory(const QString& fileName) {
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return DownloadCategory::other;
  const QString extension = fileName.mid(dot + 1).toLower();
  for (const auto& row : categoryTable()) {
    for (const char* candidate : row.extensions)
      if (extension == QLatin1String(candidate)) return row.category;
  }
  return DownloadCategory::other;
}

QString categorySubdirectory(const QString& root, DownloadCategory category) {
  return joinPath(joinPath(root, QLatin1String(kProductFolderName)), downloadCategoryFolderName(category));
}

DownloadDirectoryResolver::Lookups DownloadDirectoryResolver::standardLookups(
    std::function<QFuture<std::optional<QString>>()> hostDownloadsDirectory) {
  // The local lookups are stored as functions, so their paths are asked for when a folder is
  // resolved, not here.
  return Lookups{
      .hostDownloadsDirectory = std::move(hostDownloadsDirectory),
      .platformDownloadsDirectory =
          [] { return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation); },
      .documentsDirectory =
          [] { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); },
      .temporaryDirectory = [] { return QDir::tempPath(); },
  };
}

DownloadDirectoryResolver::DownloadDirectoryResolver(Lookups lookups) : _lookups(std::move(lookups)) {}

QString DownloadDirectoryResolver::fallback() const {
  try {
    const QString documents = _lookups.documentsDirectory ? _lookups.documentsDirectory() : QString();
    // Tested before joining, because an empty folder would turn into "/Kestrin" at the file system
    // root.
    if (!documents.isEmpty()) return joinPath(documents, QLatin1String(kProductFolderName));
  } catch (...) {
  }
  return _lookups.temporaryDirectory ? _lookups.temporaryDirectory() : QDir::tempPath();
}

QFuture<QString> DownloadDirectoryResolver::resolve() const {
  // Holds copies of the lookups and the resolver, as the continuation may run after the resolver
  // is gone.
  const auto afterHost = [lookups = _lookups, self = *this](const std::optional<QString>& host) {
    // Trimming serves only the blank test; the host's text is returned as given.
    if (host && !host->trimmed().isEmpty()) return *host;
    try {
      const QString platform =
          lookups.platformDownloadsDirectory ? lookups.platformDownloadsDirectory() : QString();
      if (!platform.isEmpty()) return platform;
    } catch (...) {
    }
    return self.fallback();
  };
  if (!_lookups.hostDownloadsDirectory) return readyText(afterHost(std::nullopt));
  QFuture<std::optional<QString>> host;
  try {
    host = _lookups.hostDownloadsDirectory();
  } catch (...) {
    // Covers a lookup that throws while being called. onFailed below sees only failures carried by
    // the future.
    return readyText(afterHost(std::nullopt));
  }
  // The host fails quietly: a missing handler, an error or a blank answer falls through.
  return host.then([afterHost](const std::optional<QString>& answer) { return afterHost(answer); })
      .onFailed([afterHost] { return afterHost(std::nullopt); });
}

QFuture<QString> DownloadDirectoryResolver::temporaryDirectory(const std::optional<QString>& base) const {
  const auto temp = [](const QString& root) {
    return joinPath(joinPath(root, QLatin1String(kProductFolderName)), QLatin1String(kTemporaryFolderName));
  };
  // Unlike the host's answer, a given base is used trimmed: " /d " gives "/d/Kestrin/Temp".
  if (base && !base->trimmed().isEmpty()) return readyText(temp(base->trimmed()));
  return resolve().then([temp](const QString& root) { return temp(root); });
}

}  // namespace kestrin
