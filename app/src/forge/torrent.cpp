/*
 * Gives the app plain functions for the engine's torrent calls. Each one fetches the process-wide
 * API object and passes its arguments on unchanged, so encoding, dispatch and reply decoding
 * happen there. Commands come back as futures, while torrentEvents() returns a stream that buffers
 * until someone listens.
 */
#include "forge/torrent.h"

#include "forge/wyr_generated.h"

namespace kestrin {

QFuture<QString> torrentAddFile(const QByteArray& torrentFile, const TorrentAddOptions& options) {
  return ForgeLib::instance().api().crateTorrentTorrentAddFile(torrentFile, options);
}
QFuture<QString> torrentAddMagnet(const QString& magnet, const TorrentAddOptions& options) {
  return ForgeLib::instance().api().crateTorrentTorrentAddMagnet(magnet, options);
}
ForgeStream<TorrentUpdate> torrentEvents() { return ForgeLib::instance().api().crateTorrentTorrentEvents(); }
// An error reply to this call surfaces as ForgeDecodeError with its payload in hex, because the
// API object registers no error text for it; a panic still arrives as ForgePanicError.
QFuture<std::vector<TorrentUpdate>> torrentListSnapshot() {
  return ForgeLib::instance().api().crateTorrentTorrentListSnapshot();
}
QFuture<void> torrentPause(const QString& id) {
  return ForgeLib::instance().api().crateTorrentTorrentPause(id);
}
QFuture<void> torrentRemove(const QString& id, bool deleteFiles) {
  return ForgeLib::instance().api().crateTorrentTorrentRemove(id, deleteFiles);
}
QFuture<void> torrentResume(const QString& id) {
  return ForgeLib::instance().api().crateTorrentTorrentResume(id);
}
QFuture<void> torrentSessionInit(const QString& downloadFolder, const QString& sessionFolder) {
  return ForgeLib::instance().api().crateTorrentTorrentSessionInit(downloadFolder, sessionFolder);
}
QFuture<void> torrentSetFilePriorities(const QString& id, const std::vector<int64_t>& fileIndexes) {
  return ForgeLib::instance().api().crateTorrentTorrentSetFilePriorities(id, fileIndexes);
}
QFuture<void> torrentSetRateLimits(uint64_t downloadLimit, uint64_t uploadLimit) {
  return ForgeLib::instance().api().crateTorrentTorrentSetRateLimits(downloadLimit, uploadLimit);
}

}  // namespace kestrin
