#pragma once

#include <cstdint>

namespace api {

// What a range worker saw that may mean the server wants fewer connections.
enum class NetworkPressure : uint8_t {
  Timeout = 0,       // a request or a body read timed out
  RateLimited = 1,   // HTTP 429
  AccessDenied = 2,  // HTTP 403
  ServerError = 3,   // HTTP 500-599
  HtmlPage = 4,      // a Google Drive URL answered with an HTML page
  OtherError = 5,    // any other request or body error
};

}  // namespace api
