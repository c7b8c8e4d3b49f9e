#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace api {

// Response headers in arrival order; names are stored lower-cased, values as received
// (without the trailing line break), so repeated headers keep every value.
class HttpHeaders {
 public:
  void add(std::string_view name, std::string_view value);
  void clear() { _entries.clear(); }
  // The first value under the name (compared without letter case), or nullptr.
  const std::string* find(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const { return _entries; }
  bool empty() const { return _entries.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> _entries;
};

// True when every byte is visible ASCII (0x20..0x7E) or a tab: the only header values that
// are read as text.
bool is_visible_ascii(std::string_view value);

std::string ascii_lower(std::string_view text);
std::string_view trim_whitespace(std::string_view text);

// Unsigned decimal with an optional leading '+', fitting 64 bits; nothing else.
bool parse_u64_decimal(std::string_view text, uint64_t& out);

}  // namespace api
