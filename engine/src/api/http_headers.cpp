/*
 * Stores header entries under lower-cased names and offers strict text checks and number parsing
 * that do not depend on the locale.
 */
#include "api/http_headers.h"

#include <cstdint>

namespace api {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_whitespace(std::string_view text) {
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool parse_u64_decimal(std::string_view text, uint64_t& out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so value * 10 + digit cannot wrap: UINT64_MAX ends in 5, so after
    // 1844674407370955161 a digit 5 passes and a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  // Written only on success; the earlier returns leave `out` as it was.
  out = value;
  return true;
}

bool is_visible_ascii(std::string_view value) {
  for (unsigned char c : value) {
    if (c == '\t') continue;
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

void HttpHeaders::add(std::string_view name, std::string_view value) {
  _entries.emplace_back(ascii_lower(name), std::string(value));
}

// The pointer leads into the stored entry, so a later add() or clear() can invalidate it.
const std::string* HttpHeaders::find(std::string_view name) const {
  std::string lower = ascii_lower(name);
  for (const auto& entry : _entries) {
    if (entry.first == lower) return &entry.second;
  }
  return nullptr;
}

}  // namespace api
