/*
 * Works out the folder paths, either from the system's standard locations or below a given root;
 * it creates none of them.
 */
#include "core/app_folders.h"

#include <QDir>
#include <QStandardPaths>

namespace kestrin {

QString AppFolders::preferencesFile() const {
  return QDir(config).filePath(QStringLiteral("preferences.json"));
}

AppFolders AppFolders::standard() {
  AppFolders f;
  f.config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  f.applicationSupport = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  // Databases share the support folder here, and under() keeps the same pairing.
  f.databases = f.applicationSupport;
  f.downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  // writableLocation returns an empty string when it cannot determine a place, hence the fallback
  // in the home folder.
  if (f.downloads.isEmpty()) f.downloads = QDir::home().filePath(QStringLiteral("Downloads"));
  return f;
}

AppFolders AppFolders::under(const QString& root) {
  const QDir r(root);
  return AppFolders{r.filePath(QStringLiteral("config")), r.filePath(QStringLiteral("support")),
                    r.filePath(QStringLiteral("support")), r.filePath(QStringLiteral("Downloads"))};
}

}  // namespace kestrin
