/*
 * Builds the torrent paths from the app's folders. Only the save folder is created here; mkpath
 * accepts an existing folder, so resolving it again does no harm.
 */
#include "torrent/application/torrent_save_dir.h"

#include <QDir>

namespace kestrin::torrent {

QString resolveTorrentSaveDir(const AppFolders& folders) {
  const QString base = folders.downloads.isEmpty() ? folders.applicationSupport : folders.downloads;
  const QString folder = base + QStringLiteral("/Kestrin/Torrent");
  QDir().mkpath(folder);
  return folder;
}

QString torrentSessionDir(const AppFolders& folders) {
  return folders.applicationSupport + QStringLiteral("/torrent_session");
}

}  // namespace kestrin::torrent
