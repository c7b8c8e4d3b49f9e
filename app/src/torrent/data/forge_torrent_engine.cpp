/*
 * Translates between the app's torrent types and those of the engine bridge, which share some
 * names but live in different namespaces. Commands pass straight to the bridge's functions, with
 * add options packed first. Reports come back through mapUpdate, whether listed once by
 * listSnapshot or streamed by events, so both give the controller the same kind of item. The class
 * holds no state of its own.
 */
#include "torrent/data/forge_torrent_engine.h"

#include <limits>
#include <utility>

namespace kestrin::torrent {

namespace {

// Matched by name, so the two enums need not keep the same order. A value outside the listed ones
// falls through the switch and shows as error.
TorrentState mapState(kestrin::TorrentState state) {
  switch (state) {
    case kestrin::TorrentState::checking:
      return TorrentState::checking;
    case kestrin::TorrentState::downloading:
      return TorrentState::downloading;
    case kestrin::TorrentState::seeding:
      return TorrentState::seeding;
    case kestrin::TorrentState::paused:
      return TorrentState::paused;
    case kestrin::TorrentState::error:
      return TorrentState::error;
    case kestrin::TorrentState::completed:
      return TorrentState::completed;
  }
  return TorrentState::error;
}

kestrin::TorrentAddOptions addOptions(const std::vector<int64_t>& onlyFiles, bool paused) {
  kestrin::TorrentAddOptions options;
  options.onlyFiles.reserve(onlyFiles.size());
  for (int64_t index : onlyFiles) options.onlyFiles.push_back(static_cast<uint32_t>(index));
  options.paused = paused;
  return options;  // an empty output folder: the session's default save folder
}

}  // namespace

int64_t saturateToInt64(uint64_t value) {
  // The comparison stays unsigned, before any cast: 9223372036854775808 is one above the limit and
  // gives 9223372036854775807, while 5000 passes unchanged.
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return value > kMax ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(value);
}

TorrentItem mapUpdate(const kestrin::TorrentUpdate& update) {
  TorrentItem item{
      .id = update.id,
      .name = update.name,
      .infoHash = update.infoHash,
      .state = mapState(update.state),
      .totalBytes = saturateToInt64(update.totalBytes),
      .downloadedBytes = saturateToInt64(update.downloadedBytes),
      .downloadRate = saturateToInt64(update.downloadRate),
      .uploadRate = saturateToInt64(update.uploadRate),
      .seeds = update.seeds,
      .peers = update.peers,
      .ratio = update.ratio,
      .eta = saturateToInt64(update.eta),
      .errorMessage = update.error,
  };
  // Each report builds a fresh vector, so two reports with the same files are equal by content but
  // do not share a list; the controller restores the sharing in onUpdate.
  std::vector<TorrentFile> files;
  files.reserve(update.files.size());
  for (const auto& file : update.files) {
    files.push_back(TorrentFile{.index = file.index,
                                .path = file.path,
                                .length = saturateToInt64(file.length),
                                .downloadedBytes = saturateToInt64(file.downloadedBytes),
                                .selected = file.selected});
  }
  item.files = std::move(files);
  return item;
}

QFuture<void> ForgeTorrentEngine::init(const QString& saveDir, const QString& sessionDir) {
  return torrentSessionInit(saveDir, sessionDir);
}

QFuture<QString> ForgeTorrentEngine::addMagnet(const QString& magnet, const std::vector<int64_t>& onlyFiles,
                                               bool paused) {
  return torrentAddMagnet(magnet, addOptions(onlyFiles, paused));
}

QFuture<QString> ForgeTorrentEngine::addFile(const QByteArray& torrentFile,
                                             const std::vector<int64_t>& onlyFiles, bool paused) {
  return torrentAddFile(torrentFile, addOptions(onlyFiles, paused));
}

QFuture<void> ForgeTorrentEngine::remove(const QString& id, bool deleteFiles) {
  return torrentRemove(id, deleteFiles);
}

QFuture<void> ForgeTorrentEngine::pause(const QString& id) { return torrentPause(id); }

QFuture<void> ForgeTorrentEngine::resume(const QString& id) { return torrentResume(id); }

QFuture<void> ForgeTorrentEngine::setFilePriorities(const QString& id,
                                                    const std::vector<int64_t>& fileIndices) {
  return torrentSetFilePriorities(id, fileIndices);
}

QFuture<void> ForgeTorrentEngine::setRateLimits(uint64_t downloadBps, uint64_t uploadBps) {
  return torrentSetRateLimits(downloadBps, uploadBps);
}

// The conversion runs once the bridge's future has its result. If that future fails, the lambda is
// skipped and the exception passes on to the returned future.
QFuture<std::vector<TorrentItem>> ForgeTorrentEngine::listSnapshot() {
  return torrentListSnapshot().then([](const std::vector<kestrin::TorrentUpdate>& updates) {
    std::vector<TorrentItem> items;
    items.reserve(updates.size());
    for (const auto& update : updates) items.push_back(mapUpdate(update));
    return items;
  });
}

// Either callback may be empty, hence the checks before each call. The returned Subscription
// carries its own copy of the stream's handle, which it needs to cancel after this function's
// locals are gone.
Subscription ForgeTorrentEngine::events(OnUpdate onUpdate, OnError onError) {
  auto stream = torrentEvents();
  auto subscription = stream.listen(
      [onUpdate = std::move(onUpdate)](const kestrin::TorrentUpdate& update) {
        if (onUpdate) onUpdate(TorrentUpdateDto{mapUpdate(update)});
      },
      [onError = std::move(onError)](std::exception_ptr error) {
        if (onError) onError(error);
      });
  return Subscription([subscription] { subscription.cancel(); });
}

}  // namespace kestrin::torrent
