#pragma once

// The torrent functions of the engine bridge and the app-side copies of their wire records.
#include "forge/forge_stream.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrin {

enum class TorrentState { checking, downloading, seeding, paused, error, completed };

struct TorrentAddOptions {
  std::vector<uint32_t> onlyFiles;
  QString outputFolder;
  bool paused = false;
  friend bool operator==(const TorrentAddOptions&, const TorrentAddOptions&) = default;
};

struct TorrentFileSnapshot {
  uint32_t index = 0;
  QString path;
  uint64_t length = 0;
  uint64_t downloadedBytes = 0;
  bool selected = false;
  friend bool operator==(const TorrentFileSnapshot&, const TorrentFileSnapshot&) = default;
};

struct TorrentUpdate {
  QString id;  // empty for a heartbeat that describes no torrent
  QString name;
  QString infoHash;
  TorrentState state = TorrentState::checking;
  uint64_t totalBytes = 0;
  uint64_t downloadedBytes = 0;
  uint64_t downloadRate = 0;
  uint64_t uploadRate = 0;
  uint32_t seeds = 0;
  uint32_t peers = 0;
  double ratio = 0;
  uint64_t eta = 0;
  std::vector<TorrentFileSnapshot> files;
  std::optional<QString> error;
  friend bool operator==(const TorrentUpdate&, const TorrentUpdate&) = default;
};

// Through ForgeLib::instance(), like the download functions: a failure carries exactly the
// engine's text (ForgeEngineError).
QFuture<QString> torrentAddFile(const QByteArray& torrentFile, const TorrentAddOptions& options);
QFuture<QString> torrentAddMagnet(const QString& magnet, const TorrentAddOptions& options);
// Open while the app listens: changed torrents, plus a heartbeat (empty id) after quiet ticks.
ForgeStream<TorrentUpdate> torrentEvents();
QFuture<std::vector<TorrentUpdate>> torrentListSnapshot();
QFuture<void> torrentPause(const QString& id);
QFuture<void> torrentRemove(const QString& id, bool deleteFiles);
QFuture<void> torrentResume(const QString& id);
QFuture<void> torrentSessionInit(const QString& downloadFolder, const QString& sessionFolder);
// Each index is written as its low 32 bits.
QFuture<void> torrentSetFilePriorities(const QString& id, const std::vector<int64_t>& fileIndexes);
QFuture<void> torrentSetRateLimits(uint64_t downloadLimit, uint64_t uploadLimit);

}  // namespace kestrin
