#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace api {

enum class HttpProtocol { Auto = 0, Http1 = 1, Http2 = 2 };

// "auto", "http1", "http2".
const char* http_protocol_log_name(HttpProtocol protocol);

// The request profile of one download, read from the task's header text.
struct RequestMetadata {
  std::map<std::string, std::string> headers;  // sent with every request, spelt as given
  std::optional<std::string> proxy_url;
  size_t preferred_connection_count = 0;  // reported in the log only
  bool smart_auto = false;
  HttpProtocol http_protocol = HttpProtocol::Auto;
};

// Never fails: text that is not a JSON object of strings gives the defaults. Reserved
// "__kestrin_" keys never become headers; headers whose name is not an HTTP token or whose
// value holds a line break are dropped with a log line, so outside text cannot inject
// request lines.
RequestMetadata parse_request_metadata(std::string_view headers_json);

// True when the name is an HTTP token and the value carries no CR, LF or NUL.
bool is_sendable_header(std::string_view name, std::string_view value);

}  // namespace api
