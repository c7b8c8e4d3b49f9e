#pragma once

// The native torrent service as the controller sees it. One implementation talks to the engine
// bridge; tests script their own.
#include "core/state_notifier.h"
#include "torrent/domain/torrent_item.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

namespace kestrin::torrent {

class TorrentEngine {
 public:
  using OnUpdate = std::function<void(const TorrentUpdateDto&)>;
  using OnError = std::function<void(std::exception_ptr)>;

  virtual ~TorrentEngine() = default;

  virtual QFuture<void> init(const QString& saveDir, const QString& sessionDir) = 0;
  virtual QFuture<QString> addMagnet(const QString& magnet, const std::vector<int64_t>& onlyFiles,
                                     bool paused) = 0;
  virtual QFuture<QString> addFile(const QByteArray& torrentFile, const std::vector<int64_t>& onlyFiles,
                                   bool paused) = 0;
  virtual QFuture<void> remove(const QString& id, bool deleteFiles) = 0;
  virtual QFuture<void> pause(const QString& id) = 0;
  virtual QFuture<void> resume(const QString& id) = 0;
  virtual QFuture<void> setFilePriorities(const QString& id, const std::vector<int64_t>& fileIndices) = 0;
  virtual QFuture<void> setRateLimits(uint64_t downloadBps, uint64_t uploadBps) = 0;
  virtual QFuture<std::vector<TorrentItem>> listSnapshot() = 0;
  // Updates arrive on the caller's event loop until the subscription ends; ending it closes the
  // engine's stream, which stops its ticker.
  [[nodiscard]] virtual Subscription events(OnUpdate onUpdate, OnError onError = {}) = 0;
};

}  // namespace kestrin::torrent
