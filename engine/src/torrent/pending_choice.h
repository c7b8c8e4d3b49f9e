#pragma once

// The file choice of a magnet still waiting for its metadata, kept in the same file as the rest
// of its saved state: libtorrent's resume entry with two keys of our own, which libtorrent's
// reader passes over, so the file stays one that libtorrent can read as it is.

#include <libtorrent/add_torrent_params.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace torrent::imp {

// The keys of the choice in the saved entry.
inline constexpr const char* kOnlyFilesKey = "forgecore-only-files";
inline constexpr const char* kChosenFilesKey = "forgecore-chosen-files";

struct PendingChoice {
  // The add's own filter: 0-based file positions, empty for every file.
  std::vector<uint32_t> only_files;
  // As set_file_priorities got them; once set, it wins over only_files.
  std::optional<std::vector<uint32_t>> chosen_files;

  // Whether the torrent must wait for its file list before it may request pieces.
  bool limits_files() const { return chosen_files.has_value() || !only_files.empty(); }
};

// The bytes of the saved state: `params` as libtorrent writes them, with the choice added.
std::vector<char> pending_state_buf(const lt::add_torrent_params& params, const PendingChoice& choice);

// The choice saved in `buf`, a file that libtorrent has already read. A value of the wrong
// shape is left out with a warning that names `source`; a file without the keys, as older
// runs wrote them, gives no choice.
PendingChoice read_pending_choice(const std::vector<char>& buf, const std::string& source);

}  // namespace torrent::imp
