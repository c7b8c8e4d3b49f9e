/*
 * Turns a JSON object of header texts into a RequestMetadata in two passes. The first pass refuses
 * the whole object when one value is not a string; the second sends each key either to a setting
 * or to the header map. Keys are matched in lower case, while kept headers retain their own
 * spelling. A header reaches the map only after is_sendable_header accepts both its name and its
 * value.
 */
#include "api/request_profile.h"

#include <nlohmann/json.hpp>

#include "api/engine_log.h"
#include "api/http_headers.h"
#include "api/text_format.h"

namespace api {
namespace {

// Must stay lower case, because it is compared with the lower-cased key.
constexpr std::string_view kReservedPrefix = "__kestrin_";

// No trimming here: "TRUE" gives true, " true" gives false.
bool parse_smart_auto(const std::string& value) { return value == "1" || ascii_lower(value) == "true"; }

// Trimming and lower-casing come first, so " HTTP/1.1 " gives Http1. An unlisted word such as "h3"
// gives Auto, the same as an absent key.
HttpProtocol parse_protocol(const std::string& value) {
  std::string word = ascii_lower(trim_whitespace(value));
  if (word == "1" || word == "h1" || word == "1.1" || word == "http1" || word == "http/1.1")
    return HttpProtocol::Http1;
  if (word == "2" || word == "h2" || word == "2.0" || word == "http2" || word == "http/2")
    return HttpProtocol::Http2;
  return HttpProtocol::Auto;
}

// Text that does not parse, or a number too large for size_t, gives 0, which is also the field's
// default.
size_t parse_count(const std::string& value) {
  uint64_t parsed = 0;
  if (!parse_u64_decimal(value, parsed)) return 0;
  if (parsed > static_cast<uint64_t>(SIZE_MAX)) return 0;
  return static_cast<size_t>(parsed);
}

// Space, colon, control characters and bytes from 0x80 up fall through to false. Taking unsigned
// char keeps those high bytes from becoming negative.
bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

const char* http_protocol_log_name(HttpProtocol protocol) {
  switch (protocol) {
    case HttpProtocol::Http1:
      return "http1";
    case HttpProtocol::Http2:
      return "http2";
    case HttpProtocol::Auto:
      break;
  }
  return "auto";
}

bool is_sendable_header(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!is_token_char(c)) return false;
  }
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

RequestMetadata parse_request_metadata(std::string_view headers_json) {
  RequestMetadata metadata;
  // With exceptions off, malformed text yields a discarded value, which is not an object and so
  // returns the defaults below.
  nlohmann::json parsed = nlohmann::json::parse(headers_json, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return metadata;
  // Checked before anything is stored, so {"a":"x","b":1} gives plain defaults and not a profile
  // holding only "a".
  for (const auto& item : parsed.items()) {
    if (!item.value().is_string()) return metadata;
  }
  for (const auto& item : parsed.items()) {
    const std::string& key = item.key();
    std::string value = item.value().get<std::string>();
    std::string lower = ascii_lower(key);
    if (lower == "__kestrin_proxy_url") {
      std::string_view trimmed = trim_whitespace(value);
      if (!trimmed.empty()) metadata.proxy_url = std::string(trimmed);
    } else if (lower == "__kestrin_smart_auto") {
      metadata.smart_auto = parse_smart_auto(value);
    } else if (lower == "__kestrin_http_protocol") {
      metadata.http_protocol = parse_protocol(value);
    } else if (lower == "__kestrin_preferred_connection_count") {
      metadata.preferred_connection_count = parse_count(value);
    } else if (lower.size() >= kReservedPrefix.size() &&
               lower.compare(0, kReservedPrefix.size(), kReservedPrefix) == 0) {
      // Unknown reserved keys end here without a log line. This branch must precede the header
      // test: underscores are token characters, so such a key would otherwise be sent.
      continue;
    } else if (!is_sendable_header(key, value)) {
      // Testing the name with an empty value tells which half failed. The name is logged only when
      // it is a token; otherwise just its length is, so a line break in it cannot split the log
      // line.
      if (is_sendable_header(key, "")) {
        log_line("[Forge] Dropped request header '" + key + "': its value contains a line break or NUL");
      } else {
        log_line("[Forge] Dropped request header with an invalid name (" + std::to_string(key.size()) +
                 " bytes)");
      }
    } else {
      metadata.headers.emplace(key, std::move(value));
    }
  }
  return metadata;
}

}  // namespace api
