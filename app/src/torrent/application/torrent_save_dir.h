#pragma once

#include "core/app_folders.h"

#include <QString>

namespace kestrin::torrent {

// The Downloads folder (else the application-support folder) + "/Kestrin/Torrent", created on
// the way; a folder that cannot be made still yields its path, and the engine reports the
// problem when a torrent is added.
QString resolveTorrentSaveDir(const AppFolders& folders);

// The application-support folder + "/torrent_session": where the engine persists its torrents.
QString torrentSessionDir(const AppFolders& folders);

}  // namespace kestrin::torrent
