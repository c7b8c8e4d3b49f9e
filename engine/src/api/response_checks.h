#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http_headers.h"
#include "common/result.h"

namespace api {

// Redirect chains are refused once this many URLs have been requested (9 redirects followed).
constexpr size_t kMaxRedirectChain = 10;

// "404 Not Found"; the code alone when it has no standard reason phrase.
std::string status_with_reason(long status);

// 206 for ranged requests, 200 for unranged ones; otherwise "Server ignored Range request"
// or "HTTP Status {code reason}".
forge::Status validate_response_status(bool ranged, long status);

// Checks Content-Range (and Content-Length when readable) against the requested range and
// the expected total (0 = unknown).
forge::Status validate_range_response_headers(const HttpHeaders& headers, uint64_t start, uint64_t end,
                                              uint64_t expected_total);

forge::Status validate_final_file_size(uint64_t expected, uint64_t actual);

// Seconds to wait after an HTTP 429: the numeric Retry-After clamped to 1..60, else
// 2^(n+1) s capped at 60 for the worker's n-th wait.
uint64_t rate_limit_delay(const std::optional<std::string>& retry_after, uint32_t wait_count);

bool is_google_drive_url(std::string_view url);

// The planned maximum of concurrent streams for a host: 1 for Google Drive, 2 for a few
// hosts known to throttle parallel fetches, 32 otherwise; at least 1.
size_t active_stream_limit(size_t requested, std::string_view url);

// True when a redirect target must not be followed: not http(s), no host, or a local,
// loopback, link-local or private address.
bool redirect_target_is_blocked(std::string_view url);

// The redirect guard: `chain` holds the URLs requested so far, the first one included.
// `allow_local_targets` exists only for tests that redirect between loopback addresses.
forge::Status check_redirect(std::string_view target, const std::vector<std::string>& chain,
                             bool allow_local_targets = false);

// Lower-cased host of a URL (IPv6 without brackets), empty when it has none.
std::string url_host(std::string_view url);

}  // namespace api
