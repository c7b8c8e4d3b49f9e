/*
 * Cleans and checks text from users, torrents and peers, and puts file selections into a standard
 * form. Trimming and the conversion to valid UTF-8 both rest on one strict decoder, which reports
 * a bad sequence as length 0 and leaves each caller to decide what that means: trimming stops
 * there, the conversion writes a replacement character. The magnet check trims its link first and
 * then looks at its parameters. Nothing here keeps state between calls.
 */
#include "torrent/torrent_text.h"

#include <algorithm>

namespace torrent {
namespace {

// Decodes one UTF-8 sequence at `pos`; returns its length, or 0 when it is not valid
// (overlong forms, surrogates and values above U+10FFFF are not valid).
size_t decode_utf8(std::string_view s, size_t pos, char32_t& out) {
  // `pos` must lie inside the text, as the first byte is read before any length check.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  size_t len = 0;
  char32_t cp = 0;
  // The smallest value that needs this many bytes. It exposes overlong forms: C0 AF decodes to
  // 0x2F, which is below 0x80 and is refused.
  char32_t min = 0;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (pos + len > s.size()) return 0;
  for (size_t i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E3 80 80 starts as 3, becomes 0xC0 and ends as 0x3000,
    // the ideographic space.
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the white-space character that ends at `end`, 0 when there is none.
size_t space_ending_at(std::string_view s, size_t end) {
  // Three bytes suffice, because the highest white-space character, U+3000, takes three. The
  // decoded length must equal `len`, so the sequence has to finish exactly at `end`.
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    char32_t c = 0;
    if (decode_utf8(s, end - len, c) == len) return is_unicode_space(c) ? len : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    const size_t len = decode_utf8(text, begin, c);
    if (len == 0 || !is_unicode_space(c)) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    const size_t len = space_ending_at(text, end);
    if (len == 0) break;
    end -= len;
  }
  // The result points into the caller's text and is valid only as long as that text is. Text made
  // up of white space alone gives an empty view.
  return text.substr(begin, end - begin);
}

// Matching is case-sensitive, and the topic may be any of the parameters: in
// "magnet:?dn=a&xt=urn:btih:..." the second one passes. What follows "urn:bt" is not examined.
bool magnet_link_passes_check(std::string_view magnet) {
  constexpr std::string_view kScheme = "magnet:?";
  constexpr std::string_view kTopic = "xt=urn:bt";
  const std::string_view link = trim_unicode_space(magnet);
  if (link.size() < kScheme.size() || link.substr(0, kScheme.size()) != kScheme) return false;
  std::string_view rest = link.substr(kScheme.size());
  while (true) {
    const size_t amp = rest.find('&');
    const std::string_view part = rest.substr(0, amp);
    if (part.size() >= kTopic.size() && part.substr(0, kTopic.size()) == kTopic) return true;
    if (amp == std::string_view::npos) return false;
    rest.remove_prefix(amp + 1);
  }
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t c = 0;
    const size_t len = decode_utf8(bytes, pos, c);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Moves on by a single byte, so valid text right after a bad byte survives: C3 28 becomes
      // U+FFFD followed by "(".
      ++pos;
    } else {
      out.append(bytes.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

std::vector<uint32_t> normalize_selected_files(const std::vector<uint32_t>& indexes, uint32_t file_count) {
  std::vector<uint32_t> selection;
  if (indexes.empty()) {
    selection.reserve(file_count);
    for (uint32_t i = 0; i < file_count; ++i) selection.push_back(i);
    return selection;
  }
  // Out-of-range indexes are dropped silently: {5, 1, 1} with three files gives {1}, and {5} alone
  // gives an empty selection, not every file.
  for (uint32_t index : indexes) {
    if (index < file_count) selection.push_back(index);
  }
  std::sort(selection.begin(), selection.end());
  selection.erase(std::unique(selection.begin(), selection.end()), selection.end());
  return selection;
}

}  // namespace torrent
