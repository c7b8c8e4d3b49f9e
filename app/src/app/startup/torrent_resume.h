#pragma once

#include "core/app_folders.h"
#include "core/preferences_store.h"

#include <QFuture>
#include <QString>

#include <cstdint>
#include <functional>

class QObject;

namespace kestrin {

// The engine keeps its torrents' resume state here, under the application-support folder.
inline constexpr const char* kTorrentSessionFolderName = "torrent_session";

// What resuming the torrent session at start-up uses, so that it can run without an engine.
struct TorrentResumeSteps {
  // The application-support folder; may throw when the platform gives none.
  std::function<QString()> applicationSupportFolder;
  // The folder new torrents download into.
  std::function<QFuture<QString>()> resolveTorrentSaveDir;
  std::function<QFuture<void>(const QString& downloadFolder, const QString& sessionFolder)> sessionInit;
  std::function<QFuture<void>(uint64_t downloadLimit, uint64_t uploadLimit)> setRateLimits;
  // The stored limits; a mistyped value throws, as every read of this store does.
  PreferencesStore* preferences = nullptr;
  // One line of the debug output.
  std::function<void(const QString& line)> log;

  // The bound engine bridge, the app's folders and its preferences.
  static TorrentResumeSteps engine(const AppFolders& folders, PreferencesStore& preferences);
};

// True when the session folder exists and lists at least one entry; a folder that cannot be
// listed counts as empty.
bool hasPersistedTorrents(const QString& sessionFolder);

// Starts the engine's torrent session on the persisted state when earlier torrents left any,
// then applies the stored rate limits; otherwise leaves the session for its first use. Never
// fails: any error is logged as "Torrent session init skipped/failed: " and the app starts
// without the session. Continues on context's event loop.
QFuture<void> resumePersistedTorrents(QObject* context, TorrentResumeSteps steps);

}  // namespace kestrin
