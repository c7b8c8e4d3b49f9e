#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "api/http_headers.h"

namespace api {

// Texts for the engine's log lines. Nothing secret may reach a log: URL queries, fragments and
// user information are removed, and the values of credential headers are replaced.

// "1023 B", "1536 (1.50 KiB)", "1048576 (1.00 MiB)", "... GiB".
std::string bytes_for_log(uint64_t bytes);

// The URL without user information and fragment, its query replaced by "__redacted__";
// "<invalid-url>" for a text that is not a URL.
std::string redacted_url_for_log(std::string_view url);

// "<redacted>" for cookies, authorization and Google credential headers; URL values redacted
// as above; anything longer than 96 bytes cut at a character boundary.
std::string redacted_header_value(std::string_view name, std::string_view value);

// "{a=1, b=2}" sorted by text, values redacted.
std::string request_headers_for_log(const std::map<std::string, std::string>& headers);

// The few response headers worth a log line, in a fixed order, values redacted.
std::string response_headers_for_log(const HttpHeaders& headers);

// Replaces every URL found in a free text (an HTTP client's error message) by its redacted
// form, so errors can be logged and reported without leaking queries or credentials.
std::string redact_urls_in_text(std::string_view text);

}  // namespace api
