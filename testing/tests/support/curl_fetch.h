// A blocking libcurl client for tests of the test kit itself.
#pragma once

#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::testing {

// Performs one blocking HTTP transfer per call on a fresh curl handle. fetch turns the options
// into curl settings, lets two callbacks fill the body and header map during the transfer, then
// copies status, timings and error text into the result. Options left at their defaults mostly
// leave curl's own behaviour alone. An HTTP error status such as 404 still gives CURLE_OK, so
// callers check code and status separately.
struct FetchOptions {
  std::string range;  // "0-99" sets Range: bytes=0-99 through curl
  bool head = false;
  bool follow = false;
  long max_redirects = 9;
  std::vector<std::string> headers;  // "Name: value"
  std::string proxy;
  std::string ca_file;
  bool http2 = false;
  long timeout_ms = 30000;
  long low_speed_seconds = 0;  // give up after this long without a byte
  std::optional<std::string> post_body;
  long expect_100_timeout_ms = 0;  // 0 = curl's default
};

struct FetchResult {
  CURLcode code = CURLE_OK;
  long status = 0;
  long http_version = 0;
  long redirects = 0;
  double seconds = 0;
  double start_transfer_seconds = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-cased names, last response only
  std::string error;

  // The lookup is exact, so name must be given in lower case.
  bool has_header(const std::string& name) const { return headers.count(name) != 0; }
  // Gives an empty string for a missing header as well as an empty one; has_header tells them
  // apart.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

inline FetchResult fetch(const std::string& url, const FetchOptions& options = {}) {
  FetchResult result;
  CURL* curl = curl_easy_init();
  // Zeroed so that an empty buffer after the transfer means curl wrote no message. It must outlive
  // the handle.
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.timeout_ms);
  // "*" bypasses every proxy, including those from environment variables. With a proxy set, ""
  // overrides no_proxy so that even local addresses go through it.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, options.proxy.empty() ? "*" : "");
  if (!options.proxy.empty()) curl_easy_setopt(curl, CURLOPT_PROXY, options.proxy.c_str());
  if (options.low_speed_seconds > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.low_speed_seconds);
  }
  if (!options.range.empty()) curl_easy_setopt(curl, CURLOPT_RANGE, options.range.c_str());
  if (options.head) curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  // An optional, so a present but empty body still sends a POST.
  if (options.post_body) {
    // curl keeps only the pointer; options outlives the transfer. The explicit size lets the body
    // contain NUL bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.post_body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(options.post_body->size()));
  }
  if (options.expect_100_timeout_ms > 0) {
    curl_easy_setopt(curl, CURLOPT_EXPECT_100_TIMEOUT_MS, options.expect_100_timeout_ms);
  }
  if (options.follow) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.max_redirects);
  }
  if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
  // Asks for HTTP/2 over TLS only; plain http URLs stay on HTTP/1.1.
  if (options.http2) curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
  curl_slist* list = nullptr;
  for (const auto& h : options.headers) list = curl_slist_append(list, h.c_str());
  if (list) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);

  using Writer = size_t (*)(char*, size_t, size_t, void*);
  // curl_easy_setopt is variadic, so the lambda must first become a plain function pointer.
  // Returning anything but size * n would abort the transfer.
  Writer body_writer = [](char* data, size_t size, size_t n, void* user) -> size_t {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
  };
  Writer header_writer = [](char* data, size_t size, size_t n, void* user) -> size_t {
    auto* headers = static_cast<std::map<std::string, std::string>*>(user);
    std::string line(data, size * n);
    if (line.rfind("HTTP/", 0) == 0) headers->clear();  // a new response (after a redirect)
    // "ETag: x\r\n" is stored as "etag" -> "x". Lines without a colon, like the blank one ending
    // the headers, are skipped; a repeated name keeps its last value.
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ')) value.erase(value.begin());
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
      (*headers)[name] = value;
    }
    return size * n;
  };
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, body_writer);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header_writer);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.headers);

  result.code = curl_easy_perform(curl);
  result.error = error[0] ? error : curl_easy_strerror(result.code);
  // These reads need the live handle, so they come before cleanup. Status stays 0 if no response
  // arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &result.http_version);
  curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &result.redirects);
  curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME, &result.seconds);
  curl_easy_getinfo(curl, CURLINFO_STARTTRANSFER_TIME, &result.start_transfer_seconds);
  // curl doesn't copy the header list, so it can be freed only after the transfer.
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return result;
}

}  // namespace kestrin::testing
