/*
 * Answers HTTP/1.1 requests on a loopback port with blocking sockets and one thread per
 * connection, and can spoil the answers on purpose. The accept loop hands each socket to a
 * connection thread, which parses requests one after another and passes each to serve; serve takes
 * a copied plan from the registry, logs the request and then sends without holding the lock. One
 * mutex guards the registry, the request log and the connection tables. Stopping sets a flag,
 * shuts the sockets down to wake blocked threads, and joins the accept thread before the others.
 * Generated bodies are computed from a seed and an offset, so large ones need no storage and a
 * received file can be checked against the same formula.
 */
#include "test_http_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kestrin::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Each step can be undone modulo 2^64 (the multipliers are odd), so two different inputs cannot
// give the same word. Changing a constant changes the generated content.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// Depends on nothing but the seed and the index, so any part of a body can be computed without the
// part before it.
std::uint64_t word_at(std::uint64_t seed, std::uint64_t word_index) {
  return mix(word_index ^ (seed * 0xD6E8FEB86659FD93ULL));
}

// Folds ASCII letters only and ignores the locale; other bytes pass unchanged.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Strips spaces and tabs but not line ends; text made only of blanks becomes empty.
std::string trim(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  return std::string(text.substr(b, e - b));
}

// Accepts plain decimal digits and nothing else: "12x" stops early, "-1" does not start, and a
// value above 2^64-1 overflows, so all three give nullopt.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// The selected byte span of a ranged answer, or the reason there is none.
struct RangeChoice {
  // Both ends are inclusive and carry meaning only for Partial.
  enum class Kind { Whole, Partial, Unsatisfiable } kind = Kind::Whole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// Reads one "bytes=a-b", "bytes=a-" or "bytes=-n"; anything else (several ranges included) is
// ignored, which HTTP allows a server to do.
RangeChoice choose_range(std::string_view header, std::uint64_t total) {
  // Returned for a header that is ignored, which leads to a full answer. With a total of 1000,
  // "bytes=-300" gives 700-999, "bytes=990-2000" gives 990-999, and "bytes=1000-" is
  // unsatisfiable.
  RangeChoice whole;
  std::string value = trim(header);
  if (lower(value).rfind("bytes=", 0) != 0) return whole;
  std::string range = trim(std::string_view(value).substr(6));
  if (range.find(',') != std::string::npos) return whole;
  auto dash = range.find('-');
  if (dash == std::string::npos) return whole;
  std::string a = trim(std::string_view(range).substr(0, dash));
  std::string b = trim(std::string_view(range).substr(dash + 1));
  RangeChoice out;
  out.kind = RangeChoice::Kind::Partial;
  // Suffix form: the number counts bytes from the end. A bare "bytes=-" also comes here and is
  // ignored, because parse_u64 refuses empty text.
  if (a.empty()) {
    auto n = parse_u64(b);
    if (!n) return whole;
    if (*n == 0 || total == 0) return {RangeChoice::Kind::Unsatisfiable};
    // The min keeps the subtraction from wrapping when the suffix is longer than the content: 500
    // bytes asked of 100 starts at 0.
    out.first = total - std::min(*n, total);
    out.last = total - 1;
    return out;
  }
  auto first = parse_u64(a);
  if (!first) return whole;
  std::optional<std::uint64_t> last;
  if (!b.empty()) {
    last = parse_u64(b);
    // Checked before the comparison with the total, so a reversed range such as "9-5" is ignored
    // even when 9 lies past the end.
    if (!last || *last < *first) return whole;
  }
  // Also catches empty content, so total - 1 below cannot wrap.
  if (*first >= total) return {RangeChoice::Kind::Unsatisfiable};
  out.first = *first;
  out.last = last ? std::min(*last, total - 1) : total - 1;
  return out;
}

// Beast returns a text in angle brackets for codes it does not know; those give an empty reason
// and the status line then ends after the number.
std::string reason_for(int status) {
  auto reason = http::obsolete_reason(static_cast<http::status>(status));
  if (reason.empty() || reason.front() == '<') return {};
  return std::string(reason);
}

}  // namespace

// Gives the same bytes however a span is split into calls. For offset 5 and length 10, the first
// pass takes the last 3 bytes of word 0 and the second takes the first 7 bytes of word 1. Words
// are copied in the machine's own byte order.
void fill_generated(std::uint64_t seed, std::uint64_t offset, char* out, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    std::uint64_t pos = offset + done;
    std::uint64_t word = word_at(seed, pos / 8);
    unsigned shift = static_cast<unsigned>(pos % 8);
    // Whole aligned words go straight to the output; only the ragged start and end need the byte
    // copy below.
    if (shift == 0 && length - done >= 8) {
      std::memcpy(out + done, &word, 8);
      done += 8;
      continue;
    }
    unsigned char bytes[8];
    std::memcpy(bytes, &word, 8);
    std::size_t take = std::min<std::size_t>(8 - shift, length - done);
    std::memcpy(out + done, bytes + shift, take);
    done += take;
  }
}

std::string generated_bytes(std::uint64_t seed, std::uint64_t offset, std::size_t length) {
  std::string out(length, '\0');
  fill_generated(seed, offset, out.data(), length);
  return out;
}

// Returns the offset of the first difference, or nullopt when content and length both match. A
// file that cannot be opened counts as differing at 0, a matching but short one at its own length,
// and one that is too long at size.
std::optional<std::uint64_t> first_mismatch_with_generated(const std::filesystem::path& file,
                                                           std::uint64_t seed, std::uint64_t size) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return 0;
  constexpr std::size_t kBlock = 1 << 20;
  std::string got(kBlock, '\0');
  std::string want(kBlock, '\0');
  std::uint64_t offset = 0;
  for (;;) {
    in.read(got.data(), kBlock);
    // A short read at the end of the file sets the fail state, but gcount still tells how many
    // bytes arrived.
    auto n = static_cast<std::size_t>(in.gcount());
    // The offset grows by at most this amount per pass, so it stays within size and the
    // subtraction does not wrap.
    std::size_t expected = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - offset));
    fill_generated(seed, offset, want.data(), expected);
    std::size_t common = std::min(n, expected);
    for (std::size_t i = 0; i < common; ++i) {
      if (got[i] != want[i]) return offset + i;
    }
    // Covers both directions. With size 10, a file of 7 good bytes returns 7, and one of 12
    // returns 10 because common stops at the expected length.
    if (n != expected) return offset + common;
    offset += n;
    if (offset == size) {
      // The blocks so far ended exactly at size, which says nothing about bytes after it when size
      // is a multiple of the block. One more read decides.
      char extra;
      if (in.read(&extra, 1) && in.gcount() == 1) return size;
      return std::nullopt;
    }
  }
}

// Replaces an existing file; a size of 0 leaves it empty.
void write_generated_file(const std::filesystem::path& file, std::uint64_t seed, std::uint64_t size) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + file.string());
  constexpr std::size_t kBlock = 1 << 20;
  std::string block(kBlock, '\0');
  for (std::uint64_t offset = 0; offset < size;) {
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - offset));
    fill_generated(seed, offset, block.data(), n);
    out.write(block.data(), static_cast<std::streamsize>(n));
    offset += n;
  }
  // A failed write leaves the stream in its error state, so this one check also covers the writes
  // in the loop.
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

// An empty string rather than a null pointer, because null marks generated content.
Content::Content() : _bytes(std::make_shared<const std::string>()) {}

Content Content::bytes(std::string data) {
  Content c;
  // The size must be taken before the string is moved away on the next line.
  c._size = data.size();
  c._bytes = std::make_shared<const std::string>(std::move(data));
  return c;
}

Content Content::generated(std::uint64_t size, std::uint64_t seed) {
  Content c;
  // Clearing the pointer is what makes read compute the bytes from the seed.
  c._bytes.reset();
  c._size = size;
  c._seed = seed;
  return c;
}

void Content::read(std::uint64_t offset, char* out, std::size_t length) const {
  // Written with a subtraction because offset + length could wrap and slip past the check. Reading
  // zero bytes at the very end is allowed.
  if (offset > _size || length > _size - offset) throw std::out_of_range("content read");
  if (_bytes) {
    std::memcpy(out, _bytes->data() + offset, length);
  } else {
    fill_generated(_seed, offset, out, length);
  }
}

std::string Content::slice(std::uint64_t offset, std::size_t length) const {
  std::string out(length, '\0');
  read(offset, out.data(), length);
  return out;
}

// Names match without regard to ASCII case, and the first of several equal headers wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  std::string wanted = lower(name);
  for (const auto& [k, v] : headers) {
    if (lower(k) == wanted) return v;
  }
  return std::nullopt;
}

namespace {

// What is registered under one path: a fixed resource or a handler, and the handler wins when set.
// fault_hits runs parallel to resource.faults and counts how often each fault was applied.
struct Entry {
  Resource resource;
  TestHttpServer::Handler handler;
  std::vector<unsigned> fault_hits;
  unsigned requests = 0;
};

// Everything one answer needs, taken from the registry under its lock and then served without it.
struct Plan {
  // Stays false for an unknown path, which serve turns into a 404.
  bool found = false;
  Resource resource;
  // Kept apart from resource.content because a scheduled change can put other bytes in its place.
  Content content;
  Fault merged;  // combination of the faults active for this request
  bool any_fault = false;
};

// Folds one more active fault into the sum, field by field: flags are or-ed, the first status,
// Content-Range and stall win, the earliest cut and slowest throttle win, and the largest delay
// and extra length win. Cuts after 500 and after 200 bytes merge to 200.
void merge_fault(Fault& into, const Fault& f) {
  if (f.status != 0 && into.status == 0) {
    into.status = f.status;
    // Travels with the status it belongs to, so a Retry-After in a fault without a status has no
    // effect.
    into.retry_after = f.retry_after;
  }
  into.range_not_satisfiable |= f.range_not_satisfiable;
  into.ignore_range |= f.ignore_range;
  into.wrong_content_range |= f.wrong_content_range;
  if (f.content_range && !into.content_range) into.content_range = f.content_range;
  if (f.close_after_body_bytes) {
    into.close_after_body_bytes = into.close_after_body_bytes
                                      ? std::min(*into.close_after_body_bytes, *f.close_after_body_bytes)
                                      : *f.close_after_body_bytes;
  }
  if (f.stall_after_body_bytes && !into.stall_after_body_bytes) {
    into.stall_after_body_bytes = f.stall_after_body_bytes;
    // The duration must come from the same fault as the offset, or a pause would mix two settings.
    into.stall_for = f.stall_for;
  }
  into.extra_body_bytes = std::max(into.extra_body_bytes, f.extra_body_bytes);
  into.chunked |= f.chunked;
  into.delay_before_headers = std::max(into.delay_before_headers, f.delay_before_headers);
  // Zero means no throttle, so a plain minimum would let an unset value win.
  if (f.throttle_bytes_per_second != 0 &&
      (into.throttle_bytes_per_second == 0 || f.throttle_bytes_per_second < into.throttle_bytes_per_second)) {
    into.throttle_bytes_per_second = f.throttle_bytes_per_second;
  }
}

}  // namespace

struct TestHttpServer::Impl {
  // Needed to construct the sockets; nothing runs it, because all the calls are blocking ones.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  // Written once before the accept thread starts, which is why it is read without the lock.
  std::uint16_t port = 0;
  std::thread accept_thread;

  mutable std::mutex mutex;  // everything below
  mutable std::condition_variable log_changed;
  std::condition_variable wake_sleepers;
  // Goes to true once and is not set back, so a stopped server cannot be started again.
  bool stopping = false;
  std::map<std::string, Entry, std::less<>> resources;
  std::vector<RecordedRequest> log;
  std::size_t log_offset = 0;  // requests dropped by clear_requests(); positions stay unique
  // Raw descriptors of sockets owned by the connection threads, kept so that stop() can interrupt
  // their blocking calls.
  std::map<std::uint64_t, int> open_fds;
  std::map<std::uint64_t, std::thread> threads;
  // Ids of threads that have left their loop. A thread cannot join itself, so it leaves its id
  // here for the accept loop.
  std::vector<std::uint64_t> finished;
  // Doubles as the source of connection ids, which therefore start at 1 and are not reused.
  std::uint64_t accepted = 0;
  std::size_t peak_open = 0;

  void accept_loop();
  void run_connection(std::uint64_t id, tcp::socket socket);
  // Serves one request; false when the connection must close afterwards.
  bool serve(tcp::socket& socket, const http::request<http::string_body>& req, std::uint64_t id,
             const std::string& peer);
  Plan plan_for(const RecordedRequest& request, bool is_head);
  // Logs the request; returns its position so the bytes sent can be filled in later.
  std::size_t record(RecordedRequest r);
  void note_body_sent(std::size_t position, std::uint64_t bytes);
  // Waits without sending until `deadline`; false when the peer hung up or the server stops.
  bool stall(tcp::socket& socket, std::chrono::steady_clock::time_point deadline);
  // Sleeps until `deadline`; false when the server is stopping.
  bool sleep_until(std::chrono::steady_clock::time_point deadline);
  void reap_finished();
};

// Takes the threads out under the lock but joins them without it, since a listed thread may still
// be closing its socket and others should not wait for that.
void TestHttpServer::Impl::reap_finished() {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(mutex);
    for (auto id : finished) {
      auto it = threads.find(id);
      if (it != threads.end()) {
        done.push_back(std::move(it->second));
        threads.erase(it);
      }
    }
    finished.clear();
  }
  for (auto& t : done) t.join();
}

void TestHttpServer::Impl::accept_loop() {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket(io);
    acceptor.accept(socket, ec);
    // Runs each time accept returns, so a finished thread stays unjoined until the next connection
    // arrives or the server stops.
    reap_finished();
    std::unique_lock lock(mutex);
    // Tested before the error, because stop() makes accept fail. A connection that slipped in at
    // that moment is closed as its socket goes out of scope.
    if (stopping) return;
    if (ec) {
      lock.unlock();
      // Keeps a lasting accept error, such as running out of descriptors, from turning the loop
      // into a busy one.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    std::uint64_t id = ++accepted;
    open_fds[id] = socket.native_handle();
    peak_open = std::max(peak_open, open_fds.size());
    // The lock is still held, so even a connection that ends at once cannot list its id as
    // finished before its thread is in the map.
    threads[id] =
        std::thread([this, id, s = std::move(socket)]() mutable { run_connection(id, std::move(s)); });
  }
}

void TestHttpServer::Impl::run_connection(std::uint64_t id, tcp::socket socket) {
  boost::system::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  std::string peer;
  auto remote = socket.remote_endpoint(ec);
  if (!ec) peer = remote.address().to_string() + ":" + std::to_string(remote.port());

  // Lives across requests: a read may pull in the start of the next pipelined request, and those
  // bytes must be there for the next parser.
  boost::beast::flat_buffer buffer;
  for (;;) {
    // A Beast parser handles a single message, so each request needs a fresh one.
    http::request_parser<http::string_body> parser;
    parser.header_limit(64 * 1024);
    parser.body_limit(16 * 1024 * 1024);
    // The header is read on its own so that Expect can be answered before the body is awaited.
    http::read_header(socket, buffer, parser, ec);
    if (!ec && !parser.is_done()) {
      // Clients that ask first would otherwise wait a while before sending the body.
      auto expect = parser.get().find(http::field::expect);
      if (expect != parser.get().end() && lower(std::string(expect->value())) == "100-continue") {
        static const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::write(socket, asio::buffer(go_on), ec);
      }
    }
    if (!ec && !parser.is_done()) http::read(socket, buffer, parser, ec);
    if (ec) {
      // These errors mean the peer left or stop() shut the socket, so nobody waits for an answer.
      // Others, such as malformed input or a body over the limit, get a 400 before the connection
      // closes.
      bool clean = ec == http::error::end_of_stream || ec == asio::error::connection_reset ||
                   ec == asio::error::eof || ec == asio::error::operation_aborted ||
                   ec == asio::error::bad_descriptor || ec == asio::error::shut_down;
      if (!clean) {
        static const std::string bad =
            "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        boost::system::error_code ignored;
        asio::write(socket, asio::buffer(bad), ignored);
      }
      break;
    }
    const auto& req = parser.get();
    if (!serve(socket, req, id, peer) || !req.keep_alive()) break;
  }
  {
    // The descriptor must leave the table before the socket is closed. Otherwise the system could
    // reuse its number and stop() would shut down an unrelated socket.
    std::lock_guard lock(mutex);
    open_fds.erase(id);
    finished.push_back(id);
  }
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

// Decides what a request gets and advances the path's counters in the same locked step, so
// parallel requests cannot both take the last use of a fault.
Plan TestHttpServer::Impl::plan_for(const RecordedRequest& request, bool is_head) {
  Plan plan;
  std::unique_lock lock(mutex);
  auto it = resources.find(request.path);
  if (it == resources.end()) return plan;
  Entry& entry = it->second;
  if (entry.handler) {
    // Copied and called without the lock, so a handler can call the server's own methods, and its
    // entry can be replaced while it runs.
    auto handler = entry.handler;
    ++entry.requests;
    lock.unlock();
    plan.found = true;
    try {
      plan.resource = handler(request);
    } catch (const std::exception& e) {
      // A thrown exception becomes a 500 with its text in the body; the fresh Resource drops
      // anything set earlier.
      plan.resource = Resource{};
      plan.resource.status = 500;
      plan.resource.content_type = "text/plain; charset=utf-8";
      plan.resource.content = Content::bytes(std::string("handler failed: ") + e.what() + "\n");
    }
    plan.content = plan.resource.content;
    // The handler builds its faults anew for each request, so no hits are counted here and
    // first_requests is not consulted.
    for (const Fault& f : plan.resource.faults) {
      if (is_head && !f.include_head) continue;
      merge_fault(plan.merged, f);
      plan.any_fault = true;
    }
    return plan;
  }
  plan.found = true;
  plan.resource = entry.resource;
  plan.content = entry.resource.content;
  // The number of earlier requests, HEAD included. With after_requests at 2, the first two see the
  // old content and the third sees the new content and validators.
  unsigned seen = entry.requests++;
  if (entry.resource.change && seen >= entry.resource.change->after_requests) {
    plan.content = entry.resource.change->content;
    plan.resource.etag = entry.resource.change->etag;
    plan.resource.last_modified = entry.resource.change->last_modified;
  }
  entry.fault_hits.resize(entry.resource.faults.size(), 0);
  for (std::size_t i = 0; i < entry.resource.faults.size(); ++i) {
    const Fault& f = entry.resource.faults[i];
    // Skipped before counting, so a HEAD that a fault does not cover uses up none of its hits.
    if (is_head && !f.include_head) continue;
    // Zero means no limit. A value of 2 applies the fault to the first two requests it covers and
    // leaves it out after that.
    if (f.first_requests != 0 && entry.fault_hits[i] >= f.first_requests) continue;
    ++entry.fault_hits[i];
    merge_fault(plan.merged, f);
    plan.any_fault = true;
  }
  return plan;
}

std::size_t TestHttpServer::Impl::record(RecordedRequest r) {
  std::lock_guard lock(mutex);
  log.push_back(std::move(r));
  log_changed.notify_all();
  // Counts from the server's start, not from the last clear: after 5 dropped entries the next
  // request gets position 5.
  return log_offset + log.size() - 1;
}

void TestHttpServer::Impl::note_body_sent(std::size_t position, std::uint64_t bytes) {
  std::lock_guard lock(mutex);
  // The entry is gone when clear_requests() ran while the answer was being sent.
  if (position >= log_offset && position - log_offset < log.size()) {
    // Replaces the value, so callers pass the running total and may correct it downwards after a
    // failed write.
    log[position - log_offset].body_bytes_sent = bytes;
  }
}

// Polls in slices of at most 20 ms so that stopping is noticed soon. The poll asks for a hang-up
// and not for readable data, so a pipelined next request does not end the pause.
bool TestHttpServer::Impl::stall(tcp::socket& socket, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return true;
    {
      std::lock_guard lock(mutex);
      if (stopping) return false;
    }
    auto wait = std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(20));
    pollfd p{socket.native_handle(), POLLRDHUP, 0};
    // Rounded up, because a remainder under one millisecond would become 0 and make the loop spin.
    int rc = ::poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
    if (rc > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return false;
  }
}

// Unlike stall it does not watch the peer. The predicate covers spurious wake-ups and a stop that
// came before the wait began.
bool TestHttpServer::Impl::sleep_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex);
  wake_sleepers.wait_until(lock, deadline, [&] { return stopping; });
  return !stopping;
}

// Works in a fixed order: plan, choose status and headers, log, delay, send the head, then send
// the body in blocks. A true result promises that the answer was sent whole, so the next one can
// follow on the same socket.
bool TestHttpServer::Impl::serve(tcp::socket& socket, const http::request<http::string_body>& req,
                                 std::uint64_t id, const std::string& peer) {
  RecordedRequest rec;
  rec.method = std::string(req.method_string());
  rec.target = std::string(req.target());
  // Cuts the query, so "/a?x=1" is looked up as "/a"; without a '?' the whole target is kept.
  // Percent escapes are not decoded.
  rec.path = rec.target.substr(0, rec.target.find('?'));
  for (const auto& field : req) {
    rec.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  rec.body = req.body();
  rec.peer = peer;
  rec.connection = id;

  const bool is_head = req.method() == http::verb::head;
  Plan plan = plan_for(rec, is_head);
  const Resource& res = plan.resource;
  const Fault& fault = plan.merged;

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  Content body_source;
  std::uint64_t body_first = 0;
  std::uint64_t body_length = 0;

  auto text_answer = [&](int code, std::string text) {
    status = code;
    headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    body_source = Content::bytes(std::move(text));
    body_first = 0;
    body_length = body_source.size();
  };

  // The order sets precedence: an unknown path beats everything, a refused HEAD beats a status
  // fault, and the other faults shape a normal answer only.
  if (!plan.found) {
    text_answer(404, "not found\n");
  } else if (is_head && !res.allow_head) {
    text_answer(405, "HEAD not allowed\n");
    headers.emplace_back("Allow", "GET");
  } else if (fault.status != 0) {
    text_answer(fault.status, "status " + std::to_string(fault.status) + "\n");
    if (fault.retry_after) headers.emplace_back("Retry-After", *fault.retry_after);
  } else {
    const std::uint64_t total = plan.content.size();
    status = res.status;
    body_source = plan.content;
    body_first = 0;
    body_length = total;
    headers.emplace_back("Content-Type", res.content_type);
    if (res.etag) headers.emplace_back("ETag", *res.etag);
    if (res.last_modified) headers.emplace_back("Last-Modified", *res.last_modified);
    if (res.content_disposition) {
      headers.emplace_back("Content-Disposition", *res.content_disposition);
    }
    if (res.status == 200 && res.ranges) headers.emplace_back("Accept-Ranges", "bytes");

    auto range_header = req.find(http::field::range);
    bool ranged_request = range_header != req.end();
    // Ranges apply only to resources with status 200, so a redirect or error body is sent whole
    // whatever the client asks.
    bool use_range = res.status == 200 && res.ranges && ranged_request && !fault.ignore_range;
    if (use_range) {
      auto if_range = req.find(http::field::if_range);
      if (if_range != req.end()) {
        std::string v(if_range->value());
        // An exact text match with either validator. After the content has changed, a resuming
        // client fails this and gets the whole new body instead of a tail that does not fit its
        // old part.
        bool matches = (res.etag && v == *res.etag) || (res.last_modified && v == *res.last_modified);
        if (!matches) use_range = false;
      }
    }
    RangeChoice choice;
    if (use_range) choice = choose_range(std::string(range_header->value()), total);
    // Applies even when no Range header was sent.
    if (fault.range_not_satisfiable) choice.kind = RangeChoice::Kind::Unsatisfiable;

    if (choice.kind == RangeChoice::Kind::Unsatisfiable) {
      // The resource's Content-Type and validators were already added; without this the 416 would
      // carry two content types.
      headers.clear();
      text_answer(416, "range not satisfiable\n");
      headers.emplace_back("Content-Range", "bytes */" + std::to_string(total));
    } else if (choice.kind == RangeChoice::Kind::Partial) {
      status = 206;
      body_first = choice.first;
      // Both ends are inclusive, so 0-99 is 100 bytes.
      body_length = choice.last - choice.first + 1;
      std::uint64_t shown_first = choice.first;
      std::uint64_t shown_last = choice.last;
      std::uint64_t shown_total = total;
      // Only the header lies; the body keeps the right bytes and length. With a total of 1000,
      // 0-99 is shown as 1-100, 900-999 as 899-998, and the full 0-999 keeps its ends but claims a
      // total of 1001.
      if (fault.wrong_content_range) {
        if (shown_last + 1 < total) {
          ++shown_first;
          ++shown_last;
        } else if (shown_first > 0) {
          --shown_first;
          --shown_last;
        } else {
          ++shown_total;
        }
      }
      headers.emplace_back("Content-Range", fault.content_range ? *fault.content_range
                                                                : "bytes " + std::to_string(shown_first) +
                                                                      "-" + std::to_string(shown_last) + "/" +
                                                                      std::to_string(shown_total));
    }
  }
  // Added to whatever answer was chosen, status faults and 416 included, and placed after the
  // existing headers without replacing any.
  for (const auto& h : res.headers) headers.push_back(h);

  const bool chunked = res.chunked || fault.chunked;
  // The extra bytes are part of the announced length: 100 bytes plus 10 extra is sent with
  // Content-Length 110, while Content-Range keeps the true span.
  const std::uint64_t send_length = body_length + fault.extra_body_bytes;
  const bool will_close = !req.keep_alive() || fault.close_after_body_bytes.has_value();
  std::uint64_t throttle = res.throttle_bytes_per_second;
  if (fault.throttle_bytes_per_second != 0 && (throttle == 0 || fault.throttle_bytes_per_second < throttle)) {
    throttle = fault.throttle_bytes_per_second;
  }

  rec.status = status;
  // Logged before the delay and the first byte, so a client that holds any part of the answer
  // finds its request in the log.
  const std::size_t log_position = record(rec);

  auto delay = std::max(res.delay_before_headers, fault.delay_before_headers);
  if (delay.count() > 0 && !sleep_until(std::chrono::steady_clock::now() + delay)) return false;

  std::string head = "HTTP/1.1 " + std::to_string(status);
  std::string reason = reason_for(status);
  if (!reason.empty()) head += " " + reason;
  head += "\r\nServer: kestrin-test\r\n";
  for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
  if (chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else {
    head += "Content-Length: " + std::to_string(send_length) + "\r\n";
  }
  if (will_close) head += "Connection: close\r\n";
  head += "\r\n";

  boost::system::error_code ec;
  asio::write(socket, asio::buffer(head), ec);
  if (ec) return false;
  // The head is the same as for a GET, length included, but no body follows.
  if (is_head) return !will_close;

  std::uint64_t limit = send_length;
  bool cut = false;
  // A cut at or beyond the full length leaves the body whole; the connection then just closes
  // after it.
  if (fault.close_after_body_bytes && *fault.close_after_body_bytes < limit) {
    limit = *fault.close_after_body_bytes;
    cut = true;
  }

  // A throttled answer goes out in about twentieths of a second: 100000 bytes per second gives
  // blocks of 5000. The lower bound of 1 keeps very slow rates moving, since 10 / 20 is 0.
  const std::size_t block =
      throttle != 0 ? static_cast<std::size_t>(std::clamp<std::uint64_t>(throttle / 20, 1, 64 * 1024))
                    : 256 * 1024;
  std::string data(block, '\0');
  auto started = std::chrono::steady_clock::now();
  std::uint64_t sent = 0;
  bool stalled = false;

  const std::uint64_t source_size = body_source.size();
  while (sent < limit) {
    // Happens once per answer. An offset at or past the limit is not reached inside the loop, so
    // no pause occurs.
    if (fault.stall_after_body_bytes && !stalled && sent >= *fault.stall_after_body_bytes) {
      stalled = true;
      if (!stall(socket, std::chrono::steady_clock::now() + fault.stall_for)) return false;
      // The pause is not owed to the throttle.
      started = std::chrono::steady_clock::now() -
                std::chrono::nanoseconds(
                    throttle == 0 ? 0
                                  : static_cast<std::int64_t>(static_cast<long double>(sent) * 1e9L /
                                                              static_cast<long double>(throttle)));
    }
    std::uint64_t room = limit - sent;
    if (fault.stall_after_body_bytes && !stalled && *fault.stall_after_body_bytes > sent) {
      // Ends the block exactly at the stall offset. Otherwise a stall set at 1000 would come only
      // after a full block had gone out.
      room = std::min(room, *fault.stall_after_body_bytes - sent);
    }
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block, room));
    // Bytes past the end of the content (extra_body_bytes) are filler.
    std::uint64_t at = body_first + sent;
    // Clipped to what the source still holds, so read cannot throw. After a partial range, extra
    // bytes come first from the content that follows it and turn into filler only past its end.
    std::size_t from_source = 0;
    if (at < source_size) {
      from_source = static_cast<std::size_t>(std::min<std::uint64_t>(n, source_size - at));
      body_source.read(at, data.data(), from_source);
    }
    std::fill(data.begin() + static_cast<std::ptrdiff_t>(from_source),
              data.begin() + static_cast<std::ptrdiff_t>(n), 'x');
    // Counted before the write so a client that has the bytes always finds them logged.
    note_body_sent(log_position, sent + n);
    if (chunked) {
      char size_line[32];
      // The size line is hexadecimal, so 4096 bytes are announced as 1000. n is at least 1 here,
      // which matters because a zero-sized chunk would end the body.
      int len = std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
      std::array<asio::const_buffer, 3> parts{asio::buffer(size_line, static_cast<std::size_t>(len)),
                                              asio::buffer(data.data(), n), asio::buffer("\r\n", 2)};
      std::size_t written = asio::write(socket, parts, ec);
      if (ec) {
        // Takes the size line off the written count, and the min below drops the closing line end,
        // so the log holds body bytes only.
        std::size_t payload =
            written > static_cast<std::size_t>(len) ? written - static_cast<std::size_t>(len) : 0;
        note_body_sent(log_position, sent + std::min(payload, n));
        return false;
      }
    } else {
      std::size_t written = asio::write(socket, asio::buffer(data.data(), n), ec);
      if (ec) {
        note_body_sent(log_position, sent + written);
        return false;
      }
    }
    sent += n;
    // Due times are measured from the start, so time spent in writes is not added on top: at 1000
    // bytes per second, 500 bytes are due after 500 ms. The last block is not followed by a wait.
    if (throttle != 0 && sent < limit) {
      auto due = started + std::chrono::nanoseconds(static_cast<std::int64_t>(
                               static_cast<long double>(sent) * 1e9L / static_cast<long double>(throttle)));
      if (due > std::chrono::steady_clock::now() && !sleep_until(due)) return false;
    }
  }
  if (cut) {
    // Shut down rather than only close so the peer sees the end at once, mid-body.
    socket.shutdown(tcp::socket::shutdown_both, ec);
    return false;
  }
  // The zero chunk marks the end of the body. A cut answer returns before this, so the peer can
  // tell that it is incomplete.
  if (chunked) {
    asio::write(socket, asio::buffer("0\r\n\r\n", 5), ec);
    if (ec) return false;
  }
  return !will_close;
}

TestHttpServer::TestHttpServer() : _impl(std::make_unique<Impl>()) {
  // Port 0 lets the system pick a free one, so several servers can run side by side.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  _impl->acceptor.open(endpoint.protocol());
  _impl->acceptor.set_option(tcp::acceptor::reuse_address(true));
  _impl->acceptor.bind(endpoint);
  _impl->acceptor.listen(asio::socket_base::max_listen_connections);
  // The real port is known only after the bind. Listening has begun by now, so a client may
  // connect as soon as the constructor returns.
  _impl->port = _impl->acceptor.local_endpoint().port();
  _impl->accept_thread = std::thread([impl = _impl.get()] { impl->accept_loop(); });
}

TestHttpServer::~TestHttpServer() { stop(); }

// Only the first call does the work; a later one returns at once, as the destructor's does after
// an explicit stop.
void TestHttpServer::stop() {
  Impl& impl = *_impl;
  {
    std::lock_guard lock(impl.mutex);
    if (impl.stopping) return;
    impl.stopping = true;
    // Shutting the listening socket down wakes the blocked accept.
    ::shutdown(impl.acceptor.native_handle(), SHUT_RDWR);
    // Wakes connection threads blocked in a read or write. Holding the lock keeps the descriptors
    // valid, because a thread removes its entry under the same lock before closing.
    for (const auto& [id, fd] : impl.open_fds) ::shutdown(fd, SHUT_RDWR);
    impl.wake_sleepers.notify_all();
  }
  // Must end before the connection threads are collected, since it is the one that adds them.
  if (impl.accept_thread.joinable()) impl.accept_thread.join();
  boost::system::error_code ec;
  impl.acceptor.close(ec);
  std::map<std::uint64_t, std::thread> threads;
  {
    std::lock_guard lock(impl.mutex);
    // Swapped out so the joins run without the lock, which the connection threads need on their
    // way out. Finished threads that were not reaped are still in the map and are joined here too.
    threads.swap(impl.threads);
  }
  for (auto& [id, t] : threads) t.join();
}

std::uint16_t TestHttpServer::port() const { return _impl->port; }

std::string TestHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(_impl->port); }

// "a" and "/a" give the same URL, and an empty path gives the root.
std::string TestHttpServer::url(std::string_view path) const {
  std::string out = base_url();
  if (path.empty() || path.front() != '/') out += '/';
  out += path;
  return out;
}

// Replaces the whole entry for a path already in use, so its request count, fault hits and
// injected faults start over.
void TestHttpServer::add(std::string path, Resource resource) {
  std::lock_guard lock(_impl->mutex);
  Entry entry;
  entry.fault_hits.assign(resource.faults.size(), 0);
  entry.resource = std::move(resource);
  _impl->resources[std::move(path)] = std::move(entry);
}

void TestHttpServer::add_bytes(std::string path, std::string body, std::string content_type) {
  Resource r;
  r.content = Content::bytes(std::move(body));
  r.content_type = std::move(content_type);
  add(std::move(path), std::move(r));
}

void TestHttpServer::add_generated(std::string path, std::uint64_t size, std::uint64_t seed) {
  Resource r;
  r.content = Content::generated(size, seed);
  add(std::move(path), std::move(r));
}

void TestHttpServer::add_html(std::string path, std::string html) {
  Resource r;
  r.content = Content::bytes(std::move(html));
  r.content_type = "text/html; charset=utf-8";
  add(std::move(path), std::move(r));
}

// Takes the place of a resource on the same path, and a later add takes the place of the handler.
void TestHttpServer::add_handler(std::string path, Handler handler) {
  std::lock_guard lock(_impl->mutex);
  Entry entry;
  entry.handler = std::move(handler);
  _impl->resources[std::move(path)] = std::move(entry);
}

void TestHttpServer::add_redirect(std::string path, std::string location, int status) {
  Resource r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.content = Content::bytes("redirecting\n");
  r.ranges = false;
  r.headers.emplace_back("Location", std::move(location));
  add(std::move(path), std::move(r));
}

// With prefix "r" and 3 hops, /r/1 leads to /r/2, /r/3 and then the final location, and "/r/1" is
// returned. Zero hops registers nothing and returns the final location itself.
std::string TestHttpServer::add_redirect_chain(std::string_view prefix, unsigned hops,
                                               std::string final_location, bool relative_locations,
                                               int status) {
  std::string base(prefix);
  if (base.empty() || base.front() != '/') base.insert(base.begin(), '/');
  auto hop_path = [&](unsigned i) { return base + "/" + std::to_string(i); };
  for (unsigned i = 1; i <= hops; ++i) {
    std::string next =
        i == hops ? final_location : (relative_locations ? hop_path(i + 1) : url(hop_path(i + 1)));
    add_redirect(hop_path(i), std::move(next), status);
  }
  return hops == 0 ? final_location : hop_path(1);
}

// An unknown path is ignored. Answers already being sent go on, because they work from a copy.
void TestHttpServer::remove(const std::string& path) {
  std::lock_guard lock(_impl->mutex);
  _impl->resources.erase(path);
}

void TestHttpServer::inject_fault(const std::string& path, Fault fault) {
  std::lock_guard lock(_impl->mutex);
  auto it = _impl->resources.find(path);
  // A handler supplies its own faults with each answer, so there is no stored resource to add one
  // to.
  if (it == _impl->resources.end() || it->second.handler) {
    throw std::invalid_argument("no resource at " + path);
  }
  it->second.resource.faults.push_back(std::move(fault));
  // The new fault starts with no hits while the counts of the earlier ones stay.
  it->second.fault_hits.resize(it->second.resource.faults.size(), 0);
}

// Returns a copy, so body_bytes_sent of an answer still in progress stays at the value it had at
// this moment.
std::vector<RecordedRequest> TestHttpServer::requests() const {
  std::lock_guard lock(_impl->mutex);
  return _impl->log;
}

std::vector<RecordedRequest> TestHttpServer::requests_for(std::string_view path) const {
  std::lock_guard lock(_impl->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : _impl->log) {
    // Compared without the query, so requests that differ only there are all found.
    if (r.path == path) out.push_back(r);
  }
  return out;
}

std::size_t TestHttpServer::request_count() const {
  std::lock_guard lock(_impl->mutex);
  return _impl->log.size();
}

// Returns at once when enough requests are logged and false on a timeout. The count starts at the
// last clear, and a request counts once logged, which is before its answer is sent.
bool TestHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(_impl->mutex);
  return _impl->log_changed.wait_for(lock, timeout, [&] { return _impl->log.size() >= count; });
}

void TestHttpServer::clear_requests() {
  std::lock_guard lock(_impl->mutex);
  // Must grow before the log is emptied; it keeps answers in progress from writing their byte
  // counts into newer entries.
  _impl->log_offset += _impl->log.size();
  _impl->log.clear();
}

// Counts since the server was built; clearing the log does not reset it.
std::uint64_t TestHttpServer::connections_accepted() const {
  std::lock_guard lock(_impl->mutex);
  return _impl->accepted;
}

// Drops when a connection thread leaves its request loop, which may be slightly after the client
// has closed its end.
std::size_t TestHttpServer::open_connections() const {
  std::lock_guard lock(_impl->mutex);
  return _impl->open_fds.size();
}

std::size_t TestHttpServer::peak_open_connections() const {
  std::lock_guard lock(_impl->mutex);
  return _impl->peak_open;
}

}  // namespace kestrin::testing
