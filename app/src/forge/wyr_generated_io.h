#pragma once

// Wire forms of the app-side records, field by field in the engine's order. Built on the
// engine's own codec (forgecore/wire_codec.h), so both sides write the same bytes.
#include "forge/api.h"
#include "forge/torrent.h"
#include "forgecore/wire_codec.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace kestrin::wyr {

void sse_encode(forge::wire::Encoder& out, const QString& text);
void sse_encode(forge::wire::Encoder& out, const ForgeDownloadPart& part);
void sse_encode(forge::wire::Encoder& out, const ForgeDownloadTask& task);
void sse_encode(forge::wire::Encoder& out, const TorrentAddOptions& options);
// A .torrent file; each byte as is.
void sse_encode_bytes(forge::wire::Encoder& out, const QByteArray& bytes);
// Each value reduced to its low 32 bits.
void sse_encode_u32_list(forge::wire::Encoder& out, const std::vector<int64_t>& values);
// A stream sink: the decimal text of the port number.
void sse_encode_sink(forge::wire::Encoder& out, int64_t port);

// Decoders mark the decoder failed on malformed input; the caller checks it at the end.
QString sse_decode_string(forge::wire::Decoder& in);
ForgeDownloadPart sse_decode_download_part(forge::wire::Decoder& in);
ForgeDownloadProgress sse_decode_download_progress(forge::wire::Decoder& in);
TorrentState sse_decode_torrent_state(forge::wire::Decoder& in);
TorrentFileSnapshot sse_decode_torrent_file_snapshot(forge::wire::Decoder& in);
TorrentUpdate sse_decode_torrent_update(forge::wire::Decoder& in);
std::vector<TorrentUpdate> sse_decode_torrent_update_list(forge::wire::Decoder& in);

// The engine's side of the same records, for tests that play the engine: progress items and
// torrent updates as the engine posts them.
void sse_encode(forge::wire::Encoder& out, const ForgeDownloadProgress& progress);
void sse_encode(forge::wire::Encoder& out, const TorrentUpdate& update);

}  // namespace kestrin::wyr
