#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torrent {

// Drops the characters Unicode classes as white space from both ends of a UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

// The cheap syntactic test a link must pass before the session library sees it.
bool magnet_link_passes_check(std::string_view magnet);

// Any byte sequence as valid UTF-8, invalid sequences replaced by U+FFFD. The wire refuses
// invalid UTF-8, so every text that comes from a torrent or a peer goes through this.
std::string lossy_utf8(std::string_view bytes);

// The wanted files of a selection: every file when `indexes` is empty; otherwise the
// indexes below `file_count`, ascending, without repeats.
std::vector<uint32_t> normalize_selected_files(const std::vector<uint32_t>& indexes, uint32_t file_count);

}  // namespace torrent
