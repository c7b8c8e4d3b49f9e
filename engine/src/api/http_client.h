#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/http_headers.h"
#include "api/request_profile.h"
#include "common/result.h"

namespace api {

constexpr long kConnectTimeoutSeconds = 15;
constexpr long kTcpKeepAliveSeconds = 60;
constexpr long kStreamIdleTimeoutSeconds = 60;

struct HttpClientOptions {
  HttpProtocol protocol = HttpProtocol::Auto;
  std::optional<std::string> proxy_url;
  // No bytes for this long ends an attempt (before the response as well as inside the body).
  std::chrono::milliseconds idle_timeout{kStreamIdleTimeoutSeconds * 1000};
  // Only for tests whose servers all live on loopback: lets the redirect guard follow
  // redirects to local addresses. Product code never sets it.
  bool allow_local_redirects = false;
};

// The client's message for a request that got no response. Name-resolution failures read
// "... dns error: failed to lookup address information: ...", which callers look for.
std::string send_error_text(const std::string& url, int curl_code, const char* detail);

// The proxy URL without user name and password, for error texts and logs.
std::string proxy_url_without_credentials(std::string_view url);

// The client of one download, shared by all its range workers. It holds the settings and
// the caches (DNS, TLS sessions) that the workers' connections share.
class HttpClient {
 public:
  // Fails with "Invalid proxy URL '...': reason" for an unusable proxy.
  static forge::Result<std::shared_ptr<HttpClient>> build(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpClientOptions& options() const { return _options; }

 private:
  friend class HttpSession;
  explicit HttpClient(HttpClientOptions options);
  struct Share;
  HttpClientOptions _options;
  std::unique_ptr<Share> _share;
  std::string _ca_file;
  std::string _ca_path;
};

struct HttpResponse {
  long status = 0;
  std::string version;  // "HTTP/1.1", "HTTP/2.0"
  HttpHeaders headers;
  std::string url;  // the URL that answered, after redirects
};

enum class BodyMode {
  Stream,   // every chunk goes to the handler
  Collect,  // up to a limit is kept in the outcome's body, then the transfer stops
};

struct BodyDecision {
  BodyMode mode = BodyMode::Stream;
  size_t collect_limit = 0;
};

// Callbacks of one request; all run on the thread that called `perform`.
class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  // The final (non-redirect) response has arrived.
  virtual BodyDecision on_response(const HttpResponse& response) = 0;
  // One chunk of a streamed body. Returning false stops the transfer (outcome Stopped).
  virtual bool on_body(const char* data, size_t length) = 0;
  // Polled while the transfer runs, also while no bytes arrive; true stops it.
  virtual bool stop_requested() { return false; }
};

struct HttpOutcome {
  enum class Kind {
    SendFailed,   // no response: connection, TLS, proxy, DNS, redirect refusal
    Finished,     // the body ended cleanly (or the collect limit was reached)
    BodyFailed,   // the body broke off with an error
    IdleTimeout,  // no bytes for the idle timeout after the response arrived
    Stopped,      // the handler stopped it
  };
  Kind kind = Kind::SendFailed;
  bool timeout = false;  // the failure was a timeout
  std::string error;     // the client's message, URLs redacted
  HttpResponse response;
  std::string body;  // collected body
};

// One connection of one range worker: a reusable easy handle that keeps its connection
// alive between requests. Not thread-safe; a worker owns its session.
class HttpSession {
 public:
  explicit HttpSession(std::shared_ptr<HttpClient> client);
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // GET of `url` with the headers in order, following redirects through the guard. Cookie
  // and Authorization headers are not sent on after a redirect to another host.
  HttpOutcome get(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                  HttpHandler& handler);

 private:
  struct Transfer;
  std::shared_ptr<HttpClient> _client;
  void* _easy = nullptr;
};

}  // namespace api
