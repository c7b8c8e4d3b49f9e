// Placeholder until the torrent session lands: every call answers as it does before a
// session exists.
#include "torrent/torrent_api.h"

namespace torrent {
namespace {
// The same text stands as kNoTorrentSession in bridge_exports_test.cpp, which compares it exactly,
// so the two must change together.
constexpr const char* kNoSession = "Torrent session chưa được khởi tạo";
}

forge::Result<std::string> torrent_add_file(std::vector<uint8_t>, TorrentAddOptions) {
  return forge::make_error(kNoSession);
}
forge::Result<std::string> torrent_add_magnet(std::string, TorrentAddOptions) {
  return forge::make_error(kNoSession);
}
// Reports success but keeps no reference to the sink, so no update is ever sent through it.
forge::Status torrent_events(std::shared_ptr<TorrentUpdateSink>) { return {}; }
std::vector<TorrentUpdate> torrent_list_snapshot() { return {}; }
forge::Status torrent_pause(std::string) { return forge::make_error(kNoSession); }
forge::Status torrent_remove(std::string, bool) { return forge::make_error(kNoSession); }
forge::Status torrent_resume(std::string) { return forge::make_error(kNoSession); }
// Has its own text, because asking for a session to be initialised first would make no sense as
// the answer to that very request.
forge::Status torrent_session_init(std::string, std::string) {
  return forge::make_error("torrent sessions are not available in this build");
}
forge::Status torrent_set_file_priorities(std::string, std::vector<uint32_t>) {
  return forge::make_error(kNoSession);
}
forge::Status torrent_set_rate_limits(uint64_t, uint64_t) { return forge::make_error(kNoSession); }

}  // namespace torrent
