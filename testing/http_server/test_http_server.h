// An HTTP/1.1 server for tests, on 127.0.0.1 with an ephemeral port. It serves registered
// resources (byte ranges, validators, HEAD) and plays the faults a download engine must survive:
// dropped connections, ignored or wrong ranges, error statuses with Retry-After, redirect chains,
// bodies without a length, slow headers, throttled connections and content that changes.
//
// Every public member is thread-safe. The server runs on its own threads (one acceptor, one thread
// per connection), so tests can drive a blocking client from the test thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrin::testing {

// Deterministic content: the byte at an offset depends only on the seed and the offset, so large
// files need not be held in memory and any slice can be checked on its own.
void fill_generated(std::uint64_t seed, std::uint64_t offset, char* out, std::size_t length);
std::string generated_bytes(std::uint64_t seed, std::uint64_t offset, std::size_t length);
// The first offset at which the file differs from generated content of `size` bytes (a length
// difference counts at the shorter length); nullopt when it matches. Reads the file in blocks.
std::optional<std::uint64_t> first_mismatch_with_generated(const std::filesystem::path& file,
                                                           std::uint64_t seed, std::uint64_t size);
// Writes generated content into a file (for peers such as nginx that serve a folder).
void write_generated_file(const std::filesystem::path& file, std::uint64_t seed, std::uint64_t size);

// The bytes of one resource: either literal bytes or generated content of a given size.
class Content {
 public:
  Content();  // empty
  static Content bytes(std::string data);
  static Content generated(std::uint64_t size, std::uint64_t seed = 1);

  std::uint64_t size() const { return _size; }
  void read(std::uint64_t offset, char* out, std::size_t length) const;
  std::string slice(std::uint64_t offset, std::size_t length) const;
  std::string all() const { return slice(0, static_cast<std::size_t>(_size)); }

 private:
  std::shared_ptr<const std::string> _bytes;
  std::uint64_t _size = 0;
  std::uint64_t _seed = 0;
};

// A scripted misbehaviour. It applies to the first `first_requests` matching requests of its
// resource (0 = every one); a request matches when it is a GET (or a HEAD with include_head).
// Several active faults combine.
struct Fault {
  unsigned first_requests = 1;
  bool include_head = false;

  // Answer this status instead (with a short text body), optionally with Retry-After.
  int status = 0;
  std::optional<std::string> retry_after;
  // Answer 416 with "Content-Range: bytes */total" whatever the request asked.
  bool range_not_satisfiable = false;
  // Ignore the Range header: 200 with the whole body.
  bool ignore_range = false;
  // Send a Content-Range that does not match the request (shifted by one byte), or this literal.
  bool wrong_content_range = false;
  std::optional<std::string> content_range;
  // Close the connection after this many body bytes.
  std::optional<std::uint64_t> close_after_body_bytes;
  // Stop sending after this many body bytes and keep the connection open, silent, for
  // stall_for (or until the client hangs up or the server stops); then go on with the body.
  std::optional<std::uint64_t> stall_after_body_bytes;
  std::chrono::milliseconds stall_for{std::chrono::hours(1)};
  // Send this many bytes beyond the selected range (pair with chunked, else the length is wrong).
  std::uint64_t extra_body_bytes = 0;
  // Send the body chunked, without Content-Length.
  bool chunked = false;
  std::chrono::milliseconds delay_before_headers{0};
  std::uint64_t throttle_bytes_per_second = 0;
};

// After `after_requests` requests to the resource (GET and HEAD alike), later requests see new
// bytes and validators, as if the file had been replaced on the server.
struct ContentChange {
  unsigned after_requests = 1;
  Content content;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
};

struct Resource {
  Content content;
  int status = 200;  // anything but 200 is sent as is, without range handling
  std::string content_type = "application/octet-stream";
  std::optional<std::string> etag;           // sent verbatim, quotes included
  std::optional<std::string> last_modified;  // an HTTP-date
  std::optional<std::string> content_disposition;
  std::vector<std::pair<std::string, std::string>> headers;  // extra response headers
  bool allow_head = true;                                    // false: HEAD gets 405
  bool ranges = true;                                        // honour Range and send "Accept-Ranges: bytes"
  bool chunked = false;
  std::uint64_t throttle_bytes_per_second = 0;  // per connection
  std::chrono::milliseconds delay_before_headers{0};
  std::vector<Fault> faults;
  std::optional<ContentChange> change;
};

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent, query included
  std::string path;    // target without query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                   // the request body (POST, PUT)
  std::string peer;                   // "127.0.0.1:port"
  std::uint64_t connection = 0;       // 1, 2, ... in order of acceptance
  int status = 0;                     // what the server answered
  std::uint64_t body_bytes_sent = 0;  // filled in once the answer's body has been written

  // The first value of a header, name compared without letter case.
  std::optional<std::string> header(std::string_view name) const;
};

class TestHttpServer {
 public:
  // Starts listening at once on 127.0.0.1 with a port chosen by the system.
  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  std::uint16_t port() const;
  std::string base_url() const;                  // "http://127.0.0.1:port"
  std::string url(std::string_view path) const;  // base_url() + path ("/" added when missing)

  // Registers (or replaces) the resource answered for a path; the query is not part of the path.
  void add(std::string path, Resource resource);
  void add_bytes(std::string path, std::string body, std::string content_type = "application/octet-stream");
  void add_generated(std::string path, std::uint64_t size, std::uint64_t seed = 1);
  void add_html(std::string path, std::string html);
  // Answers a path with what the handler builds from each request (for fakes of remote APIs).
  // The handler runs on the connection's thread, unlocked, so it may call the server; the faults
  // of the resource it returns apply to that answer. An exception becomes a 500 answer.
  using Handler = std::function<Resource(const RecordedRequest&)>;
  void add_handler(std::string path, Handler handler);
  // A redirect; `location` is sent verbatim, so it may be relative or absolute.
  void add_redirect(std::string path, std::string location, int status = 302);
  // `hops` redirects /prefix/1 -> /prefix/2 -> ... -> /prefix/hops -> final_location; returns
  // the first path. With relative_locations, Location holds the path only.
  std::string add_redirect_chain(std::string_view prefix, unsigned hops, std::string final_location,
                                 bool relative_locations = false, int status = 302);
  void remove(const std::string& path);
  // Adds a fault to a registered resource; its count starts now.
  void inject_fault(const std::string& path, Fault fault);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_for(std::string_view path) const;
  std::size_t request_count() const;
  // Waits until at least `count` requests were logged; false on timeout.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  void clear_requests();

  std::uint64_t connections_accepted() const;
  std::size_t open_connections() const;
  std::size_t peak_open_connections() const;

  // Stops accepting, drops open connections and joins the threads. The destructor calls it.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace kestrin::testing
