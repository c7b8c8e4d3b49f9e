/*
 * Turns the app's records into the engine's wire bytes and back, writing one value after another
 * without field names. Order is therefore the format: the encoder and decoder of a record must
 * list the same fields in the same sequence. Larger records are built from the smaller functions,
 * so a torrent update reads its state and its files through their own decoders. Bad input is
 * recorded in the Decoder while the functions still return a value, so a result means something
 * only once the caller has checked the decoder.
 */
#include "forge/wyr_generated_io.h"

namespace kestrin::wyr {

using forge::wire::Decoder;
using forge::wire::Encoder;

namespace {
// The smallest encoded size of one list item, handed to read_list below. A part is a 4-byte index
// and three 8-byte numbers, 28 bytes; a change to its fields must change this sum too.
constexpr size_t kMinDownloadPartBytes = 4 + 8 + 8 + 8;
constexpr size_t kMinTorrentFileSnapshotBytes = 4 + 4 + 8 + 8 + 1;
// Texts and the file list count 4 bytes each, as if empty, and an absent error counts 1: 12 + 4 +
// 32 + 8 + 8 + 8 + 4 + 1 = 77. A larger figure would overstate the shortest valid update.
constexpr size_t kMinTorrentUpdateBytes = 3 * 4 + 4 + 4 * 8 + 2 * 4 + 8 + 8 + 4 + 1;
constexpr int32_t kTorrentStateCount = 6;
}  // namespace

void sse_encode(Encoder& out, const QString& text) { out.put_string(text.toStdString()); }

void sse_encode(Encoder& out, const ForgeDownloadPart& part) {
  out.put_i32(part.index);
  out.put_u64(part.startByte);
  out.put_u64(part.endByte);
  out.put_u64(part.downloadedBytes);
}

void sse_encode(Encoder& out, const ForgeDownloadTask& task) {
  sse_encode(out, task.id);
  sse_encode(out, task.url);
  sse_encode(out, task.destinationPath);
  sse_encode(out, task.tempPath);
  out.put_u64(task.totalBytes);
  out.put_bool(task.supportsResume);
  out.put_list(task.parts, [&out](const ForgeDownloadPart& p) { sse_encode(out, p); });
  out.put_u64(task.speedLimitBytesPerSecond);
  sse_encode(out, task.headersJson);
}

void sse_encode(Encoder& out, const TorrentAddOptions& options) {
  out.put_u32_list(options.onlyFiles);
  sse_encode(out, options.outputFolder);
  out.put_bool(options.paused);
}

void sse_encode_bytes(Encoder& out, const QByteArray& bytes) {
  // The conversion to uint8_t keeps the bit pattern where char is signed: a char of -1 goes out as
  // 255.
  out.put_byte_list(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void sse_encode_u32_list(Encoder& out, const std::vector<int64_t>& values) {
  std::vector<uint32_t> reduced;
  reduced.reserve(values.size());
  // For example, 4294967297 goes out as 1 and -1 as 4294967295.
  for (int64_t v : values) reduced.push_back(static_cast<uint32_t>(static_cast<uint64_t>(v)));
  out.put_u32_list(reduced);
}

void sse_encode_sink(Encoder& out, int64_t port) { out.put_string(std::to_string(port)); }

QString sse_decode_string(Decoder& in) { return QString::fromStdString(in.read_string()); }

ForgeDownloadPart sse_decode_download_part(Decoder& in) {
  ForgeDownloadPart part;
  part.index = in.read_i32();
  part.startByte = in.read_u64();
  part.endByte = in.read_u64();
  part.downloadedBytes = in.read_u64();
  return part;
}

ForgeDownloadProgress sse_decode_download_progress(Decoder& in) {
  ForgeDownloadProgress p;
  p.id = sse_decode_string(in);
  p.status = sse_decode_string(in);
  p.receivedBytes = in.read_u64();
  p.networkReceivedBytes = in.read_u64();
  p.totalBytes = in.read_u64();
  p.parts = in.read_list<ForgeDownloadPart>(kMinDownloadPartBytes, sse_decode_download_part);
  if (auto text = in.read_optional_string()) p.errorMessage = QString::fromStdString(*text);
  return p;
}

TorrentState sse_decode_torrent_state(Decoder& in) {
  const int32_t index = in.read_i32();
  // A failed read has already marked the decoder, so its index is not judged and no second failure
  // is reported.
  if (!in.ok()) return TorrentState::checking;
  // Checked before the cast, so a number without a state never reaches a record: index 6 fails
  // with a message naming 0..5.
  if (index < 0 || index >= kTorrentStateCount) {
    in.fail("TorrentState index " + std::to_string(index) + " is outside 0.." +
            std::to_string(kTorrentStateCount - 1));
    return TorrentState::checking;
  }
  return static_cast<TorrentState>(index);
}

TorrentFileSnapshot sse_decode_torrent_file_snapshot(Decoder& in) {
  TorrentFileSnapshot f;
  f.index = in.read_u32();
  f.path = sse_decode_string(in);
  f.length = in.read_u64();
  f.downloadedBytes = in.read_u64();
  f.selected = in.read_bool();
  return f;
}

TorrentUpdate sse_decode_torrent_update(Decoder& in) {
  TorrentUpdate u;
  u.id = sse_decode_string(in);
  u.name = sse_decode_string(in);
  u.infoHash = sse_decode_string(in);
  u.state = sse_decode_torrent_state(in);
  u.totalBytes = in.read_u64();
  u.downloadedBytes = in.read_u64();
  u.downloadRate = in.read_u64();
  u.uploadRate = in.read_u64();
  u.seeds = in.read_u32();
  u.peers = in.read_u32();
  u.ratio = in.read_f64();
  u.eta = in.read_u64();
  u.files = in.read_list<TorrentFileSnapshot>(kMinTorrentFileSnapshotBytes, sse_decode_torrent_file_snapshot);
  // Absent leaves error unset, while a text that is present but empty sets it to an empty string.
  if (auto text = in.read_optional_string()) u.error = QString::fromStdString(*text);
  return u;
}

std::vector<TorrentUpdate> sse_decode_torrent_update_list(Decoder& in) {
  return in.read_list<TorrentUpdate>(kMinTorrentUpdateBytes, sse_decode_torrent_update);
}

void sse_encode(Encoder& out, const ForgeDownloadProgress& p) {
  sse_encode(out, p.id);
  sse_encode(out, p.status);
  out.put_u64(p.receivedBytes);
  out.put_u64(p.networkReceivedBytes);
  out.put_u64(p.totalBytes);
  out.put_list(p.parts, [&out](const ForgeDownloadPart& part) { sse_encode(out, part); });
  // The flag is written even when there is no message, because the decoder reads it before
  // deciding whether a text follows.
  out.put_bool(p.errorMessage.has_value());
  if (p.errorMessage) sse_encode(out, *p.errorMessage);
}

void sse_encode(Encoder& out, const TorrentUpdate& u) {
  sse_encode(out, u.id);
  sse_encode(out, u.name);
  sse_encode(out, u.infoHash);
  out.put_i32(static_cast<int32_t>(u.state));
  out.put_u64(u.totalBytes);
  out.put_u64(u.downloadedBytes);
  out.put_u64(u.downloadRate);
  out.put_u64(u.uploadRate);
  out.put_u32(u.seeds);
  out.put_u32(u.peers);
  out.put_f64(u.ratio);
  out.put_u64(u.eta);
  out.put_list(u.files, [&out](const TorrentFileSnapshot& f) {
    out.put_u32(f.index);
    sse_encode(out, f.path);
    out.put_u64(f.length);
    out.put_u64(f.downloadedBytes);
    out.put_bool(f.selected);
  });
  out.put_bool(u.error.has_value());
  if (u.error) sse_encode(out, *u.error);
}

}  // namespace kestrin::wyr
