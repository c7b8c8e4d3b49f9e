// The torrent operations the bridge calls (ids 10 to 19). Each hands over to its inner
// operation; only the magnet add first checks the link.

#include <string_view>

#include "torrent/torrent_api.h"
#include "torrent/torrent_imp.h"
#include "torrent/torrent_text.h"

namespace torrent {

forge::Result<std::string> torrent_add_file(std::vector<uint8_t> bytes, TorrentAddOptions options) {
  return imp::add_file(bytes, options);
}

forge::Result<std::string> torrent_add_magnet(std::string magnet, TorrentAddOptions options) {
  if (!magnet_link_passes_check(magnet)) return forge::make_error("Liên kết magnet không hợp lệ");
  // The session library refuses white space around a link that the check accepts, so it
  // gets the link as the check saw it.
  return imp::add_magnet(std::string(trim_unicode_space(magnet)), options);
}

forge::Status torrent_events(std::shared_ptr<TorrentUpdateSink> sink) { return imp::events(std::move(sink)); }

std::vector<TorrentUpdate> torrent_list_snapshot() { return imp::list_snapshot(); }

forge::Status torrent_pause(std::string id) { return imp::pause(id); }

forge::Status torrent_remove(std::string id, bool delete_files) { return imp::remove(id, delete_files); }

forge::Status torrent_resume(std::string id) { return imp::resume(id); }

forge::Status torrent_session_init(std::string download_folder, std::string session_folder) {
  return imp::session_init(download_folder, session_folder);
}

forge::Status torrent_set_file_priorities(std::string id, std::vector<uint32_t> files) {
  return imp::set_file_priorities(id, files);
}

forge::Status torrent_set_rate_limits(uint64_t download_bps, uint64_t upload_bps) {
  return imp::set_rate_limits(download_bps, upload_bps);
}

}  // namespace torrent
