/*
 * Converts download and torrent records to and from their wire form. No field names are written,
 * so the order and width of the calls are the format: each decode function must read exactly as
 * its encode counterpart writes, and a change to one needs the same change in the other. Records
 * that hold lists pass the element's own function to the list call, so parts and files have one
 * format wherever they appear. Decode functions return a record even after a failure; the caller
 * learns of it from the decoder's ok().
 */
#include "bridge/records_codec.h"

namespace bridge {

using forge::wire::Decoder;
using forge::wire::Encoder;

namespace {
// Covers checking = 0 to completed = 5. A state added to the enum needs a higher count here, or
// decoding refuses it.
constexpr int32_t kTorrentStateCount = 6;
}

// The fixed fields take 4 + 8 + 8 + 8 = 28 bytes, the value of kMinDownloadPartBytes; a field
// added or removed here changes that constant too.
void encode(Encoder& out, const api::ForgeDownloadPart& part) {
  out.put_i32(part.index);
  out.put_u64(part.start_byte);
  out.put_u64(part.end_byte);
  out.put_u64(part.downloaded_bytes);
}

void encode(Encoder& out, const api::ForgeDownloadTask& task) {
  out.put_string(task.id);
  out.put_string(task.url);
  out.put_string(task.destination_path);
  out.put_string(task.temp_path);
  out.put_u64(task.total_bytes);
  out.put_bool(task.supports_resume);
  // The lambda selects the overload for parts, which the overloaded name alone could not do, and
  // writes into the same encoder, so the parts land between the fields around them.
  out.put_list(task.parts, [&out](const api::ForgeDownloadPart& p) { encode(out, p); });
  out.put_u64(task.speed_limit_bytes_per_second);
  out.put_string(task.headers_json);
}

void encode(Encoder& out, const api::ForgeDownloadProgress& progress) {
  out.put_string(progress.id);
  out.put_string(progress.status);
  out.put_u64(progress.received_bytes);
  out.put_u64(progress.network_received_bytes);
  out.put_u64(progress.total_bytes);
  out.put_list(progress.parts, [&out](const api::ForgeDownloadPart& p) { encode(out, p); });
  out.put_optional_string(progress.error_message);
}

void encode(Encoder& out, const torrent::TorrentAddOptions& options) {
  out.put_u32_list(options.only_files);
  out.put_string(options.output_folder);
  out.put_bool(options.paused);
}

void encode(Encoder& out, const torrent::TorrentFileSnapshot& file) {
  out.put_u32(file.index);
  out.put_string(file.path);
  out.put_u64(file.length);
  out.put_u64(file.downloaded_bytes);
  out.put_bool(file.selected);
}

void encode(Encoder& out, const torrent::TorrentUpdate& update) {
  out.put_string(update.id);
  out.put_string(update.name);
  out.put_string(update.info_hash);
  // The state travels as its number, for example 3 for paused, so renumbering the enum changes the
  // wire form.
  out.put_i32(static_cast<int32_t>(update.state));
  out.put_u64(update.total_bytes);
  out.put_u64(update.downloaded_bytes);
  out.put_u64(update.download_rate);
  out.put_u64(update.upload_rate);
  out.put_u32(update.seeds);
  out.put_u32(update.peers);
  out.put_f64(update.ratio);
  out.put_u64(update.eta);
  out.put_list(update.files, [&out](const torrent::TorrentFileSnapshot& f) { encode(out, f); });
  out.put_optional_string(update.error);
}

api::ForgeDownloadPart decode_download_part(Decoder& in) {
  api::ForgeDownloadPart part;
  part.index = in.read_i32();
  part.start_byte = in.read_u64();
  part.end_byte = in.read_u64();
  part.downloaded_bytes = in.read_u64();
  return part;
}

api::ForgeDownloadTask decode_download_task(Decoder& in) {
  api::ForgeDownloadTask task;
  task.id = in.read_string();
  task.url = in.read_string();
  task.destination_path = in.read_string();
  task.temp_path = in.read_string();
  task.total_bytes = in.read_u64();
  task.supports_resume = in.read_bool();
  // The minimum size bounds the count before memory is reserved: with 56 bytes left, at most 2
  // parts of 28 bytes can follow.
  task.parts = in.read_list<api::ForgeDownloadPart>(kMinDownloadPartBytes, decode_download_part);
  task.speed_limit_bytes_per_second = in.read_u64();
  task.headers_json = in.read_string();
  return task;
}

api::ForgeDownloadProgress decode_download_progress(Decoder& in) {
  api::ForgeDownloadProgress progress;
  progress.id = in.read_string();
  progress.status = in.read_string();
  progress.received_bytes = in.read_u64();
  progress.network_received_bytes = in.read_u64();
  progress.total_bytes = in.read_u64();
  progress.parts = in.read_list<api::ForgeDownloadPart>(kMinDownloadPartBytes, decode_download_part);
  progress.error_message = in.read_optional_string();
  return progress;
}

torrent::TorrentAddOptions decode_torrent_add_options(Decoder& in) {
  torrent::TorrentAddOptions options;
  options.only_files = in.read_u32_list();
  options.output_folder = in.read_string();
  options.paused = in.read_bool();
  return options;
}

torrent::TorrentFileSnapshot decode_torrent_file_snapshot(Decoder& in) {
  torrent::TorrentFileSnapshot file;
  file.index = in.read_u32();
  file.path = in.read_string();
  file.length = in.read_u64();
  file.downloaded_bytes = in.read_u64();
  file.selected = in.read_bool();
  return file;
}

torrent::TorrentUpdate decode_torrent_update(Decoder& in) {
  torrent::TorrentUpdate update;
  update.id = in.read_string();
  update.name = in.read_string();
  update.info_hash = in.read_string();
  const int32_t state = in.read_i32();
  // Checked before the cast, so that 5 becomes completed while 6 or -1 fails the decoder. Asking
  // ok() first keeps an earlier read failure from being reported as a bad state.
  if (in.ok() && (state < 0 || state >= kTorrentStateCount)) {
    in.fail("TorrentState index " + std::to_string(state) + " is out of range");
  }
  // After a failure the state is only a filler that keeps the enum within its declared values. It
  // must not be taken for a decoded state.
  update.state = in.ok() ? static_cast<torrent::TorrentState>(state) : torrent::TorrentState::checking;
  update.total_bytes = in.read_u64();
  update.downloaded_bytes = in.read_u64();
  update.download_rate = in.read_u64();
  update.upload_rate = in.read_u64();
  update.seeds = in.read_u32();
  update.peers = in.read_u32();
  update.ratio = in.read_f64();
  update.eta = in.read_u64();
  // A file takes at least 4 + 4 + 8 + 8 + 1 = 25 bytes, where the second 4 is the length of an
  // empty path.
  update.files =
      in.read_list<torrent::TorrentFileSnapshot>(kMinTorrentFileSnapshotBytes, decode_torrent_file_snapshot);
  update.error = in.read_optional_string();
  return update;
}

}  // namespace bridge
