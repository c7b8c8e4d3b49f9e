/*
 * Performs HTTP GETs with libcurl. HttpClient::build checks the proxy and creates the state that
 * sessions share; an HttpSession keeps one curl handle, so later requests can reuse its
 * connections. get performs one hop at a time: curl feeds header lines, body bytes and progress
 * ticks to the callbacks of Transfer, which hand the final response to the handler and note why
 * they stopped a transfer. get then turns curl's code and that note into an outcome, or vets a
 * redirect and goes round again. The note matters because curl itself reports a deliberate stop as
 * an error.
 */
#include "api/http_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "api/redact.h"
#include "api/response_checks.h"

namespace api {
namespace {

constexpr long kReceiveBufferBytes = 512 * 1024;
// A redirect's own body is read and thrown away only up to this size.
constexpr size_t kRedirectBodyLimit = 64 * 1024;

// libcurl's global set-up must run once before other use; both build and the session constructor
// come through here, in whichever order.
void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

bool is_redirect_status(long status) {
  // Other 3xx answers, such as 304, count as final responses.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Scheme, host and port (the default one when none is written): credentials belong to this.
std::string url_origin(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle ||
      curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return {};
  std::string origin;
  // An https URL for host H with no port and one with port 443 both give "https|h|443|".
  for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* value = nullptr;
    if (curl_url_get(handle.get(), part, &value, CURLU_DEFAULT_PORT) == CURLUE_OK && value != nullptr) {
      origin += ascii_lower(value);
      curl_free(value);
    }
    origin += '|';
  }
  return origin;
}

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
  return ascii_lower(a) == ascii_lower(b);
}

}  // namespace

std::string proxy_url_without_credentials(std::string_view url) {
  size_t scheme_end = url.find("://");
  size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  size_t authority_end = url.find_first_of("/?#", authority);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  // A plain text search also works on a URL the parser has refused. The last @ before the path is
  // taken, so a password holding an @ goes completely: a:b@c@host:80 becomes host:80.
  size_t at = url.rfind('@', authority_end);
  if (at == std::string_view::npos || at < authority) return std::string(url);
  return std::string(url.substr(0, authority)) + std::string(url.substr(at + 1));
}

struct HttpClient::Share {
  CURLSH* handle = nullptr;
  // One mutex for each kind of shared data; curl calls the two functions from whichever thread
  // runs a transfer. The destructor cleans up the handle while the mutexes still exist.
  std::mutex locks[CURL_LOCK_DATA_LAST];

  Share() {
    handle = curl_share_init();
    if (handle == nullptr) return;
    curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
    // A name looked up or a TLS session set up by one handle can serve the others; connections are
    // not shared.
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Share() {
    if (handle != nullptr) curl_share_cleanup(handle);
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks[data].unlock();
  }
};

HttpClient::HttpClient(HttpClientOptions options)
    : _options(std::move(options)), _share(std::make_unique<Share>()) {
  // The standard variables that name a trusted CA bundle, as curl's own tool reads them.
  _ca_file = env_text("CURL_CA_BUNDLE");
  if (_ca_file.empty()) _ca_file = env_text("SSL_CERT_FILE");
  _ca_path = env_text("SSL_CERT_DIR");
}

HttpClient::~HttpClient() = default;

forge::Result<std::shared_ptr<HttpClient>> HttpClient::build(HttpClientOptions options) {
  ensure_curl_initialised();
  if (options.proxy_url) {
    const std::string& proxy = *options.proxy_url;
    auto invalid = [&](const std::string& reason) {
      return forge::make_error("Invalid proxy URL '" + proxy_url_without_credentials(proxy) + "': " + reason);
    };
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return invalid("out of memory");
    // The flag lets unknown schemes through the parser so that the check below can name them in
    // its message.
    CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, proxy.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK) {
      // A proxy written without a scheme gets a clearer message than the parser's own.
      if (proxy.find("://") == std::string::npos) return invalid("relative URL without a base");
      return invalid(curl_url_strerror(code));
    }
    char* scheme = nullptr;
    std::string scheme_text;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme != nullptr) {
      scheme_text = ascii_lower(scheme);
      curl_free(scheme);
    }
    if (scheme_text != "http" && scheme_text != "https" && scheme_text != "socks4" &&
        scheme_text != "socks4a" && scheme_text != "socks5" && scheme_text != "socks5h") {
      return invalid("unsupported proxy scheme '" + scheme_text + "'");
    }
    char* host = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr || *host == '\0') {
      if (host != nullptr) curl_free(host);
      return invalid("empty host");
    }
    curl_free(host);
  }
  std::shared_ptr<HttpClient> client(new HttpClient(std::move(options)));
  if (client->_share->handle == nullptr)
    return forge::make_error("failed to create the HTTP client's shared state");
  return client;
}

// State of one GET (one perform per redirect hop).
struct HttpSession::Transfer {
  HttpHandler* handler = nullptr;
  std::chrono::milliseconds idle_timeout{};
  // Moved on by headers and wanted body bytes; progress_callback measures the idle time from it.
  std::chrono::steady_clock::time_point last_activity;
  HttpResponse response;
  bool status_seen = false;
  bool headers_done = false;
  bool final_response = false;  // headers done and not a redirect
  BodyDecision decision;
  std::string body;
  size_t discarded = 0;
  // Why one of the callbacks ended the transfer; None means curl ended it by itself.
  enum class Abort { None, Stopped, Idle, Collected, RedirectBody } abort = Abort::None;

  void reset_for_hop() {
    // Each hop starts clean, or the status and headers of a redirect would leak into the next
    // answer. The idle clock restarts too, so the limit also covers connecting and waiting for
    // headers.
    response = HttpResponse{};
    status_seen = headers_done = final_response = false;
    decision = BodyDecision{};
    body.clear();
    discarded = 0;
    abort = Abort::None;
    last_activity = std::chrono::steady_clock::now();
  }

  // Gets one header line per call. A status line opens an answer, an empty line closes it, and the
  // lines between are stored. Returning a number other than the given length would make curl fail
  // the transfer.
  static size_t header_callback(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    size_t length = size * count;
    self->last_activity = std::chrono::steady_clock::now();
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new status line (also after 1xx answers): start this response afresh.
      self->response.headers.clear();
      self->status_seen = true;
      size_t space = line.find(' ');
      std::string_view version = line.substr(0, space);
      // curl writes these versions without a minor number; the added .0 gives them the same form
      // as the older ones.
      if (version == "HTTP/2") {
        self->response.version = "HTTP/2.0";
      } else if (version == "HTTP/3") {
        self->response.version = "HTTP/3.0";
      } else {
        self->response.version = std::string(version);
      }
      self->response.status = 0;
      if (space != std::string_view::npos) {
        std::string_view rest = line.substr(space + 1);
        long status = 0;
        for (size_t i = 0; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i) {
          status = status * 10 + (rest[i] - '0');
        }
        self->response.status = status;
      }
      return length;
    }
    if (line.empty()) {
      // The end of an interim 1xx answer, such as 100: the real status line is still to come, so
      // the handler hears nothing yet.
      if (!self->status_seen || (self->response.status >= 100 && self->response.status < 200)) {
        self->status_seen = false;
        return length;
      }
      self->headers_done = true;
      // A redirect status without a Location header cannot be followed, so it goes to the handler
      // as the final response.
      if (is_redirect_status(self->response.status) && self->response.headers.find("location") != nullptr) {
        return length;
      }
      self->final_response = true;
      self->decision = self->handler->on_response(self->response);
      return length;
    }
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      self->response.headers.add(line.substr(0, colon), trim_whitespace(line.substr(colon + 1)));
    }
    return length;
  }

  static size_t write_callback(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    size_t length = size * count;
    if (!self->final_response) {
      // The body of a redirect: not wanted, but reading a small one keeps the connection.
      self->discarded += length;
      // Past the limit it is cheaper to drop the connection than to read on; get still follows the
      // redirect.
      if (self->discarded > kRedirectBodyLimit) {
        self->abort = Abort::RedirectBody;
        return CURL_WRITEFUNC_ERROR;
      }
      return length;
    }
    if (self->decision.mode == BodyMode::Collect) {
      // The inner min keeps the subtraction from wrapping below zero. With a limit of 100, 90
      // bytes held and 30 arriving, 10 are kept and the transfer ends as Collected.
      size_t room = self->decision.collect_limit - std::min(self->decision.collect_limit, self->body.size());
      self->body.append(data, std::min(room, length));
      self->last_activity = std::chrono::steady_clock::now();
      if (self->body.size() >= self->decision.collect_limit) {
        self->abort = Abort::Collected;
        return CURL_WRITEFUNC_ERROR;
      }
      return length;
    }
    bool keep_going = self->handler->on_body(data, length);
    // Taken after the handler returns, so time it spends blocked is not counted as idle.
    self->last_activity = std::chrono::steady_clock::now();
    if (!keep_going) {
      self->abort = Abort::Stopped;
      return CURL_WRITEFUNC_ERROR;
    }
    return length;
  }

  // curl calls this regularly, even when no bytes arrive, which is how a silent server is noticed.
  // A non-zero return ends the transfer.
  static int progress_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<Transfer*>(user);
    if (self->handler->stop_requested()) {
      self->abort = Abort::Stopped;
      return 1;
    }
    if (std::chrono::steady_clock::now() - self->last_activity >= self->idle_timeout) {
      self->abort = Abort::Idle;
      return 1;
    }
    return 0;
  }
};

HttpSession::HttpSession(std::shared_ptr<HttpClient> client) : _client(std::move(client)) {
  ensure_curl_initialised();
  CURL* easy = curl_easy_init();
  _easy = easy;
  if (easy == nullptr) return;
  const HttpClientOptions& options = _client->options();
  // Keeps curl from using signals for timeouts, which does not work with several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SHARE, _client->_share->handle);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, kTcpKeepAliveSeconds);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, kTcpKeepAliveSeconds);
  // get follows redirects itself, to check each target and drop credentials.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  // A proxy's answer to CONNECT would otherwise reach header_callback and pass for the server's.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Zero turns the progress callback on; without it stop requests and idle time would go unnoticed
  // while no data arrives.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  switch (options.protocol) {
    case HttpProtocol::Http1:
      curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
      break;
    case HttpProtocol::Http2:
      // On clear-text connections this speaks HTTP/2 from the first byte, so a server that knows
      // only HTTP/1.1 fails.
      curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE);
      break;
    case HttpProtocol::Auto:
      break;
  }
  if (options.proxy_url) curl_easy_setopt(easy, CURLOPT_PROXY, options.proxy_url->c_str());
  if (!_client->_ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, _client->_ca_file.c_str());
  if (!_client->_ca_path.empty()) curl_easy_setopt(easy, CURLOPT_CAPATH, _client->_ca_path.c_str());
}

HttpSession::~HttpSession() {
  // Runs before the client member is let go, so the shared state outlives the handle that uses it.
  if (_easy != nullptr) curl_easy_cleanup(static_cast<CURL*>(_easy));
}

std::string send_error_text(const std::string& url, int curl_code, const char* detail) {
  const auto code = static_cast<CURLcode>(curl_code);
  // curl's error buffer says more than the general text for the code, but may be empty.
  std::string reason = detail != nullptr && *detail != '\0' ? std::string(detail) : curl_easy_strerror(code);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  std::string prefix = "error sending request for url (" + redacted_url_for_log(url) + "): ";
  if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY) {
    return prefix + "dns error: failed to lookup address information: " + redact_urls_in_text(reason);
  }
  if (code == CURLE_OPERATION_TIMEDOUT)
    return prefix + "operation timed out (" + redact_urls_in_text(reason) + ")";
  return prefix + redact_urls_in_text(reason);
}

HttpOutcome HttpSession::get(const std::string& url,
                             const std::vector<std::pair<std::string, std::string>>& headers,
                             HttpHandler& handler) {
  HttpOutcome outcome;
  CURL* easy = static_cast<CURL*>(_easy);
  if (easy == nullptr) {
    outcome.error =
        "error sending request for url (" + redacted_url_for_log(url) + "): cannot create a connection";
    return outcome;
  }
  const HttpClientOptions& options = _client->options();
  std::vector<std::pair<std::string, std::string>> sent_headers = headers;
  std::vector<std::string> chain{url};
  std::string current = url;
  // Later targets are compared with the first URL, not the previous hop. Headers once removed stay
  // removed, even if a later hop returns to the first origin.
  const std::string first_origin = url_origin(url);
  Transfer transfer;
  transfer.handler = &handler;
  transfer.idle_timeout = options.idle_timeout;

  while (true) {
    curl_slist* list = nullptr;
    for (const auto& [name, value] : sent_headers) {
      // To curl, a name with a colon and no value means leaving the header out; the semicolon form
      // sends it empty.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      list = curl_slist_append(list, line.c_str());
    }
    char error_buffer[CURL_ERROR_SIZE];
    // curl may leave the buffer untouched, so it has to start as an empty text.
    error_buffer[0] = '\0';
    curl_easy_setopt(easy, CURLOPT_URL, current.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::header_callback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::write_callback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::progress_callback);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    transfer.reset_for_hop();
    CURLcode code = curl_easy_perform(easy);
    // The handle outlives both the list and the buffer, so it must forget them before they go.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(list);

    // Here the handler has seen the response, so failures belong to the body; below this block
    // they belong to the request.
    if (transfer.final_response) {
      outcome.response = std::move(transfer.response);
      outcome.response.url = current;
      outcome.body = std::move(transfer.body);
      // Reaching the collect limit makes curl report a write error, but the caller has all it
      // asked for.
      if (code == CURLE_OK || transfer.abort == Transfer::Abort::Collected) {
        outcome.kind = HttpOutcome::Kind::Finished;
      } else if (transfer.abort == Transfer::Abort::Stopped) {
        outcome.kind = HttpOutcome::Kind::Stopped;
      } else if (transfer.abort == Transfer::Abort::Idle) {
        outcome.kind = HttpOutcome::Kind::IdleTimeout;
        outcome.timeout = true;
        outcome.error = "error reading response body: no bytes received for the idle timeout";
      } else {
        outcome.kind = HttpOutcome::Kind::BodyFailed;
        outcome.timeout = code == CURLE_OPERATION_TIMEDOUT;
        std::string reason = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
        outcome.error = "error reading response body: " + redact_urls_in_text(reason);
      }
      return outcome;
    }
    if (transfer.abort == Transfer::Abort::Stopped) {
      outcome.kind = HttpOutcome::Kind::Stopped;
      return outcome;
    }
    if (transfer.abort == Transfer::Abort::Idle) {
      outcome.kind = HttpOutcome::Kind::SendFailed;
      outcome.timeout = true;
      outcome.error =
          "error sending request for url (" + redacted_url_for_log(current) + "): operation timed out";
      return outcome;
    }
    bool redirect = transfer.headers_done && is_redirect_status(transfer.response.status);
    // The error after an oversized redirect body is our own doing and does not stop the redirect.
    if (!redirect || (code != CURLE_OK && transfer.abort != Transfer::Abort::RedirectBody)) {
      outcome.kind = HttpOutcome::Kind::SendFailed;
      outcome.timeout = code == CURLE_OPERATION_TIMEDOUT;
      // curl can succeed without a final response having come; a receive error then serves as the
      // reason.
      outcome.error = send_error_text(current, code == CURLE_OK ? CURLE_RECV_ERROR : code, error_buffer);
      return outcome;
    }
    char* target_text = nullptr;
    std::string target;
    // curl resolves a relative Location against the current URL. The text belongs to the handle,
    // so it is copied before the next hop.
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target_text) == CURLE_OK && target_text != nullptr) {
      target = target_text;
    }
    if (target.empty()) {
      outcome.kind = HttpOutcome::Kind::SendFailed;
      outcome.error =
          "error following redirect for url (" + redacted_url_for_log(current) + "): invalid Location";
      return outcome;
    }
    // The chain holds every URL visited so far, the first included.
    forge::Status allowed = check_redirect(target, chain, options.allow_local_redirects);
    if (!allowed) {
      outcome.kind = HttpOutcome::Kind::SendFailed;
      outcome.error =
          "error following redirect for url (" + redacted_url_for_log(target) + "): " + allowed.error();
      return outcome;
    }
    if (url_origin(target) != first_origin) {
      // Credentials meant for the first host must not travel to another one, nor to another
      // port or scheme of it (another service, or the same one in clear text).
      std::erase_if(sent_headers, [](const auto& header) {
        return same_text_ignoring_case(header.first, "cookie") ||
               same_text_ignoring_case(header.first, "authorization");
      });
    }
    chain.push_back(target);
    current = target;
  }
}

}  // namespace api
