/*
 * Turns byte counts, URLs, HTTP headers and free text into strings for the log, replacing or
 * dropping parts that may carry credentials. URL handling rests on one function that parses with
 * libcurl and rebuilds the URL; the header and text functions call it and fall back to fixed
 * placeholders when parsing fails. Header values are redacted first and shortened afterwards. The
 * functions keep no state between calls.
 */
#include "api/redact.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "api/text_format.h"

namespace api {
namespace {

constexpr size_t kMaxLoggedHeaderValue = 96;

// Lets unique_ptr release the libcurl handle on each return path, the early ones included.
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Cuts at most `limit` bytes without splitting a UTF-8 sequence.
std::string_view cut_at_char_boundary(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte dropped, and it is in range because the text is longer than the
  // limit. With limit 96 and a three-byte character at bytes 95 to 97, end steps back to 95 and
  // the whole character goes.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

// The exact count always stays in front of the rounded one: 1536 gives "1536 (1.50 KiB)", while
// 1023 gives "1023 B".
std::string bytes_for_log(uint64_t bytes) {
  constexpr double kKiB = 1024.0;
  if (bytes < 1024) return std::to_string(bytes) + " B";
  if (bytes < 1024ull * 1024)
    return strprintf("%llu (%.2f KiB)", static_cast<unsigned long long>(bytes), bytes / kKiB);
  if (bytes < 1024ull * 1024 * 1024) {
    return strprintf("%llu (%.2f MiB)", static_cast<unsigned long long>(bytes), bytes / (kKiB * kKiB));
  }
  return strprintf("%llu (%.2f GiB)", static_cast<unsigned long long>(bytes), bytes / (kKiB * kKiB * kKiB));
}

std::string redacted_url_for_log(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return "<invalid-url>";
  std::string text(url);
  // The flag admits schemes libcurl cannot transfer. A relative reference such as "/a" has no
  // scheme and still fails, giving the placeholder.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return "<invalid-url>";
  }
  curl_url_set(handle.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(handle.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(handle.get(), CURLUPART_OPTIONS, nullptr, 0);
  curl_url_set(handle.get(), CURLUPART_FRAGMENT, nullptr, 0);
  char* query = nullptr;
  // The get succeeds only when a query exists, so a URL without one does not gain a
  // "?__redacted__".
  if (curl_url_get(handle.get(), CURLUPART_QUERY, &query, 0) == CURLUE_OK) {
    curl_free(query);
    curl_url_set(handle.get(), CURLUPART_QUERY, "__redacted__", 0);
  }
  char* out = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || out == nullptr)
    return "<invalid-url>";
  std::string result(out);
  curl_free(out);
  return result;
}

// The name decides first, in any letter case; only then is the value looked at for a URL.
std::string redacted_header_value(std::string_view name, std::string_view value) {
  std::string lower = ascii_lower(name);
  std::string result;
  if (lower == "cookie" || lower == "set-cookie" || lower == "authorization" ||
      lower == "proxy-authorization" || starts_with(lower, "x-goog-") || starts_with(lower, "x-google-")) {
    result = "<redacted>";
  } else if (starts_with(value, "http://") || starts_with(value, "https://")) {
    result = redacted_url_for_log(value);
  } else {
    result = std::string(value);
  }
  // Cutting comes last so that a long URL is parsed whole. The 14-byte marker is added after the
  // cut, so a result can reach 110 bytes.
  if (result.size() > kMaxLoggedHeaderValue) {
    std::string cut(cut_at_char_boundary(result, kMaxLoggedHeaderValue));
    cut += "...<truncated>";
    return cut;
  }
  return result;
}

std::string request_headers_for_log(const std::map<std::string, std::string>& headers) {
  std::vector<std::string> items;
  items.reserve(headers.size());
  for (const auto& [name, value] : headers) items.push_back(name + "=" + redacted_header_value(name, value));
  // The map orders by name alone; sorting the joined text puts "a-b=1" before "a=1", since '-'
  // precedes '='.
  std::sort(items.begin(), items.end());
  std::string out = "{";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  out += "}";
  return out;
}

std::string response_headers_for_log(const HttpHeaders& headers) {
  static const char* const kNames[] = {
      "content-length",      "content-range", "accept-ranges", "content-type",
      "content-disposition", "etag",          "last-modified", "location"};
  std::string out = "{";
  bool first = true;
  for (const char* name : kNames) {
    const std::string* value = headers.find(name);
    if (value == nullptr || !is_visible_ascii(*value)) continue;
    // redacted_header_value recognises only http and https URLs, so a location with another scheme
    // must be redacted here.
    std::string shown = std::string_view(name) == "location" ? redacted_url_for_log(*value) : *value;
    if (!first) out += ", ";
    first = false;
    out += name;
    out += "=";
    out += redacted_header_value(name, shown);
  }
  out += "}";
  return out;
}

std::string redact_urls_in_text(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t found = text.find("://", pos);
    if (found == std::string_view::npos) break;
    // Walk back over the scheme letters.
    size_t start = found;
    // Stopping at pos keeps the scan out of text already copied to the output.
    while (start > pos && (std::isalnum(static_cast<unsigned char>(text[start - 1])) ||
                           text[start - 1] == '+' || text[start - 1] == '-' || text[start - 1] == '.')) {
      --start;
    }
    // A "://" with no scheme before it is copied as is, and pos moves past it so the loop
    // advances.
    if (start == found) {
      out.append(text.substr(pos, found + 3 - pos));
      pos = found + 3;
      continue;
    }
    size_t end = found + 3;
    while (end < text.size()) {
      char c = text[end];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ')' || c == '"' || c == '\'' || c == '>' ||
          c == '<') {
        break;
      }
      ++end;
    }
    out.append(text.substr(pos, start - pos));
    std::string url(text.substr(start, end - start));
    std::string redacted = redacted_url_for_log(url);
    out += redacted == "<invalid-url>" ? "<redacted-url>" : redacted;
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace api
