/*
 * Decides whether a server's answer fits the request, how long to wait after throttling, how many
 * streams to open and whether a redirect may be followed. The validators return an empty
 * forge::Status on success and otherwise an error with a message meant to be read. No state is
 * kept between calls; the redirect history comes in as an argument. Redirect checks parse the URL
 * with libcurl, while the stream limits only search its lower-cased text.
 */
#include "api/response_checks.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "api/text_format.h"
#include "forgecore/host_table.h"

namespace api {
namespace {

// Lets a unique_ptr free the URL handle on each early return.
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// libcurl allocates the returned text, so it is copied and then released with curl_free. A missing
// part and a failed lookup both give an empty string, which callers treat as "not there".
std::string url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

// The results are string literals and need no freeing. A code without an entry gives nullptr,
// which must be tested before it is appended to a string.
const char* reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return nullptr;
  }
}

bool ipv4_is_blocked(const in_addr& address) {
  uint32_t ip = ntohl(address.s_addr);
  auto in = [ip](uint32_t net, int bits) { return (ip >> (32 - bits)) == (net >> (32 - bits)); };
  return ip == 0 || in(0x0A000000u, 8) || in(0x7F000000u, 8) || in(0xAC100000u, 12) || in(0xC0A80000u, 16) ||
         in(0xA9FE0000u, 16);
}

}  // namespace

std::string status_with_reason(long status) {
  const char* reason = reason_phrase(status);
  if (reason == nullptr) return std::to_string(status);
  return std::to_string(status) + " " + reason;
}

forge::Status validate_response_status(bool ranged, long status) {
  if (ranged) {
    if (status == 206) return {};
    // A 200 to a ranged request carries the whole file from byte 0, so writing it at the part's
    // offset would corrupt the download. It gets its own message to set it apart from an HTTP
    // failure.
    if (status == 200) return forge::make_error("Server ignored Range request");
    return forge::make_error("HTTP Status " + status_with_reason(status));
  }
  if (status == 200) return {};
  return forge::make_error("HTTP Status " + status_with_reason(status));
}

// Both `start` and `end` are inclusive, as in the header itself. The checks run from form to
// meaning: readable, consistent in itself, equal to the request, then equal to the known total.
forge::Status validate_range_response_headers(const HttpHeaders& headers, uint64_t start, uint64_t end,
                                              uint64_t expected_total) {
  const auto invalid = [] { return forge::make_error("Range response missing valid Content-Range"); };
  const std::string* content_range = headers.find("content-range");
  if (content_range == nullptr || !is_visible_ascii(*content_range)) return invalid();
  std::string text = ascii_lower(trim_whitespace(*content_range));
  // The text is already lower case, so "Bytes 0-9/10" passes too. The 6 below is the length of
  // "bytes ".
  if (text.rfind("bytes ", 0) != 0) return invalid();
  std::string_view rest = std::string_view(text).substr(6);
  size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return invalid();
  // Searching from after the dash fixes the order of the separators. For "100-199/1000" the dash
  // is at 3 and the slash at 7, giving "100", "199" and "1000".
  size_t slash = rest.find('/', dash + 1);
  if (slash == std::string_view::npos) return invalid();
  uint64_t got_start = 0, got_end = 0, got_total = 0;
  if (!parse_u64_decimal(trim_whitespace(rest.substr(0, dash)), got_start) ||
      !parse_u64_decimal(trim_whitespace(rest.substr(dash + 1, slash - dash - 1)), got_end) ||
      !parse_u64_decimal(trim_whitespace(rest.substr(slash + 1)), got_total)) {
    return invalid();
  }
  // The last byte is an inclusive position, so it must be below the total: 0-999/1000 is valid,
  // 0-1000/1000 is not. This also rules out a total of 0.
  if (got_start > got_end || got_end >= got_total) return invalid();
  if (got_start != start || got_end != end) {
    return forge::make_error(
        strprintf("Range response Content-Range mismatch (requested %llu-%llu, got %llu-%llu)",
                  static_cast<unsigned long long>(start), static_cast<unsigned long long>(end),
                  static_cast<unsigned long long>(got_start), static_cast<unsigned long long>(got_end)));
  }
  if (expected_total != 0 && got_total != expected_total) {
    return forge::make_error(strprintf(
        "Range response total size mismatch (metadata %llu, Content-Range %llu)",
        static_cast<unsigned long long>(expected_total), static_cast<unsigned long long>(got_total)));
  }
  // Content-Length is a second opinion only: when absent or unreadable it is skipped, not reported
  // as an error.
  const std::string* content_length = headers.find("content-length");
  uint64_t length = 0;
  if (content_length != nullptr && is_visible_ascii(*content_length) &&
      parse_u64_decimal(*content_length, length)) {
    // Bytes 100-199 make 100 bytes, hence the + 1. The earlier checks established start <= end <
    // total, so neither the subtraction nor the addition can wrap.
    uint64_t requested = end - start + 1;
    if (length != requested) {
      return forge::make_error(strprintf("Range response Content-Length mismatch (requested %llu, got %llu)",
                                         static_cast<unsigned long long>(requested),
                                         static_cast<unsigned long long>(length)));
    }
  }
  return {};
}

// An expected size of 0 means unknown and accepts whatever size was written.
forge::Status validate_final_file_size(uint64_t expected, uint64_t actual) {
  if (expected == 0 || expected == actual) return {};
  return forge::make_error(
      strprintf("Downloaded size did not match expected size (expected %llu, actual %llu)",
                static_cast<unsigned long long>(expected), static_cast<unsigned long long>(actual)));
}

// Retry-After "120" gives 60 and "0" gives 1, so a retry does not follow at once. A date does not
// parse as a number and falls through to the backoff.
uint64_t rate_limit_delay(const std::optional<std::string>& retry_after, uint32_t wait_count) {
  if (retry_after && is_visible_ascii(*retry_after)) {
    uint64_t seconds = 0;
    if (parse_u64_decimal(trim_whitespace(*retry_after), seconds)) {
      if (seconds == 0) return 1;
      return std::min<uint64_t>(seconds, 60);
    }
  }
  // Limiting the count before adding 1 prevents overflow and keeps the shift small. Counts 0, 1
  // and 4 give 2, 4 and 32 seconds; from 5 on, 64 is cut to 60.
  uint32_t exponent = std::min<uint32_t>(wait_count, 5) + 1;
  return std::min<uint64_t>(uint64_t{1} << exponent, 60);
}

bool is_google_drive_url(std::string_view url) {
  static const char* const kHosts[] = {forge::hosts::kGoogleDriveWebHost,
                                       forge::hosts::kGoogleDriveContentHost};
  std::string lower = ascii_lower(url);
  for (const char* host : kHosts) {
    // "://" or "." in front matches the host itself or a subdomain, and the slash behind it marks
    // where the host ends. A longer host that merely begins with the same text does not match.
    std::string h(host);
    if (contains(lower, "://" + h + "/") || contains(lower, "." + h + "/")) return true;
  }
  return false;
}

size_t active_stream_limit(size_t requested, std::string_view url) {
  // Hosts that answer many parallel range requests with throttling or errors.
  // The table is shared with the app's connection policy.
  const auto& kFewStreamHosts = forge::hosts::kFewStreamHostWords;
  size_t cap = 32;
  // Tested before the word table, so the limit of 1 wins even if a table word also occurs in the
  // URL.
  if (is_google_drive_url(url)) {
    cap = 1;
  } else {
    std::string lower = ascii_lower(url);
    for (const char* word : kFewStreamHosts) {
      if (contains(lower, word)) {
        cap = 2;
        break;
      }
    }
  }
  // A request for 0 streams still gets one, or the download could not advance. Otherwise the cap
  // only lowers: 16 requested on a few-stream host gives 2, while 1 stays 1.
  if (requested == 0) return 1;
  return std::min(requested, cap);
}

std::string url_host(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return {};
  std::string text(url);
  // The copy supplies the terminating NUL that a string_view does not promise. The flag lets URLs
  // parse even when libcurl itself has no support for their scheme.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return {};
  std::string host = ascii_lower(url_part(handle.get(), CURLUPART_HOST));
  // libcurl returns IPv6 hosts in brackets: "[::1]" becomes "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

// Refuses whenever it cannot decide: no handle, an unparsable URL or an empty host all count as
// blocked. The host is normalised first, then compared as a name, then as IPv4, then as IPv6.
bool redirect_target_is_blocked(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return true;
  std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return true;
  std::string scheme = ascii_lower(url_part(handle.get(), CURLUPART_SCHEME));
  if (scheme != "http" && scheme != "https") return true;
  std::string host = ascii_lower(url_part(handle.get(), CURLUPART_HOST));
  // inet_pton does not accept brackets, so they must go before the address tests.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // "localhost." and "127.0.0.1." name the same host as without the final dot.
  if (host.size() > 1 && host.back() == '.') host.pop_back();
  if (host.empty()) return true;
  // ".localhost" has 10 characters, so the length test demands something in front of the dot and
  // keeps compare from starting before the text.
  if (host == "localhost" || (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0))
    return true;
  in_addr v4{};
  // Only a result of 1 means the text was an IPv4 address; that answer is final and IPv6 is not
  // tried.
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return ipv4_is_blocked(v4);
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      // ::ffff:a.b.c.d reaches the IPv4 address a.b.c.d.
      in_addr mapped{};
      // The last four bytes of a mapped address are the IPv4 address in network order, the layout
      // ipv4_is_blocked expects.
      std::memcpy(&mapped, &v6.s6_addr[12], sizeof mapped);
      return ipv4_is_blocked(mapped);
    }
    return std::memcmp(&v6, &in6addr_any, sizeof v6) == 0 ||
           std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  }
  return false;
}

forge::Status check_redirect(std::string_view target, const std::vector<std::string>& chain,
                             bool allow_local_targets) {
  // The chain includes the first URL, so 9 entries still allow the ninth redirect and 10 refuse
  // the next one. This limit also ends redirect loops.
  if (chain.size() >= kMaxRedirectChain) return forge::make_error("too many redirects");
  if (redirect_target_is_blocked(target)) {
    bool scheme_ok = false;
    // The exception lifts only the address test: the target must still be http or https and have a
    // host.
    if (allow_local_targets) {
      std::string lower = ascii_lower(target);
      scheme_ok =
          (lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0) && !url_host(target).empty();
    }
    if (!scheme_ok) return forge::make_error("redirect to a disallowed or internal host");
  }
  return {};
}

}  // namespace api
