#pragma once

// Wire forms of the engine's records, field by field in their declared order.
#include "api/records.h"
#include "forgecore/wire_codec.h"
#include "torrent/torrent_api.h"

namespace bridge {

void encode(forge::wire::Encoder& out, const api::ForgeDownloadPart& part);
void encode(forge::wire::Encoder& out, const api::ForgeDownloadTask& task);
void encode(forge::wire::Encoder& out, const api::ForgeDownloadProgress& progress);
void encode(forge::wire::Encoder& out, const torrent::TorrentAddOptions& options);
void encode(forge::wire::Encoder& out, const torrent::TorrentFileSnapshot& file);
void encode(forge::wire::Encoder& out, const torrent::TorrentUpdate& update);

api::ForgeDownloadPart decode_download_part(forge::wire::Decoder& in);
api::ForgeDownloadTask decode_download_task(forge::wire::Decoder& in);
api::ForgeDownloadProgress decode_download_progress(forge::wire::Decoder& in);
torrent::TorrentAddOptions decode_torrent_add_options(forge::wire::Decoder& in);
torrent::TorrentFileSnapshot decode_torrent_file_snapshot(forge::wire::Decoder& in);
torrent::TorrentUpdate decode_torrent_update(forge::wire::Decoder& in);

// The smallest encoded size of each record, which bounds a list count before it is reserved.
inline constexpr size_t kMinDownloadPartBytes = 4 + 8 + 8 + 8;
inline constexpr size_t kMinTorrentFileSnapshotBytes = 4 + 4 + 8 + 8 + 1;
inline constexpr size_t kMinTorrentUpdateBytes = 3 * 4 + 4 + 4 * 8 + 2 * 4 + 8 + 8 + 4 + 1;

}  // namespace bridge
