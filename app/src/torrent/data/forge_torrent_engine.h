#pragma once

#include "forge/torrent.h"
#include "torrent/data/torrent_engine.h"

#include <cstdint>

namespace kestrin::torrent {

// Unsigned engine counters as the app's signed ones; a value above the signed maximum becomes
// the maximum instead of wrapping to a negative size.
int64_t saturateToInt64(uint64_t value);

// One engine report as the app's item. Strings pass unchanged.
TorrentItem mapUpdate(const kestrin::TorrentUpdate& update);

// The torrent service of the engine library, through the bridge.
class ForgeTorrentEngine final : public TorrentEngine {
 public:
  QFuture<void> init(const QString& saveDir, const QString& sessionDir) override;
  QFuture<QString> addMagnet(const QString& magnet, const std::vector<int64_t>& onlyFiles,
                             bool paused) override;
  QFuture<QString> addFile(const QByteArray& torrentFile, const std::vector<int64_t>& onlyFiles,
                           bool paused) override;
  QFuture<void> remove(const QString& id, bool deleteFiles) override;
  QFuture<void> pause(const QString& id) override;
  QFuture<void> resume(const QString& id) override;
  QFuture<void> setFilePriorities(const QString& id, const std::vector<int64_t>& fileIndices) override;
  QFuture<void> setRateLimits(uint64_t downloadBps, uint64_t uploadBps) override;
  QFuture<std::vector<TorrentItem>> listSnapshot() override;
  Subscription events(OnUpdate onUpdate, OnError onError = {}) override;
};

}  // namespace kestrin::torrent
