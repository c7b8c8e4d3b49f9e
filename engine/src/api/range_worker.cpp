/*
 * Downloads one part of a file over HTTP, retrying and resuming until its last byte is handed to
 * the writers, then takes over tails of other parts while stealing is enabled. RangeWorker::run
 * plans a request and calls the session, which calls back into on_response to judge the headers
 * and on_body to collect blocks; both leave their findings in fields that run reads once the
 * session returns. Failed attempts loop back to the planning step, which derives the next start
 * from the shared progress. The pause and cancel flags can end the work at several points, and
 * bytes already received are flushed first.
 */
#include "api/range_worker.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <thread>

#include "api/engine_log.h"
#include "api/redact.h"
#include "api/response_checks.h"
#include "api/text_format.h"
#include "api/work_stealing.h"

namespace api {
namespace {

using Clock = std::chrono::steady_clock;
using ull = unsigned long long;

// Upper bounds on how much of a rejected response is collected. A refused range keeps only enough
// for the log, while a Drive page needs room for its message to be searched.
constexpr size_t kDiagnosticBodyBytes = 2000;
constexpr size_t kDiagnosticExcerptBytes = 500;
constexpr size_t kErrorBodyBytes = 64 * 1024;
constexpr size_t kHtmlBodyBytes = 8 * 1024 * 1024;
// Longest single sleep inside wait(), and so roughly how late a waiting worker notices a stop
// flag.
constexpr std::chrono::milliseconds kWaitSlice{50};
// Once a stop is asked for, the bytes the server already sent still sit in the socket: they are
// taken while they keep coming, for this long at most, or until none came for kDrainQuiet.
constexpr std::chrono::milliseconds kStopGrace{250};
constexpr std::chrono::milliseconds kDrainQuiet{20};

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

long long ms_since(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

const char* bool_text(bool value) { return value ? "true" : "false"; }

// Cuts to at most limit bytes without splitting a character. If a three-byte character fills bytes
// 499 to 501 and the limit is 500, text[500] is a continuation byte, so the end moves back to 499
// and the character is dropped whole.
std::string_view cut_utf8(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string lossy_text(std::string_view bytes) {
  // Logged bodies may be binary: keep valid UTF-8 text, replace invalid bytes and controls.
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      if (c == '\n' || c == '\t' || c >= 0x20) {
        out.push_back(static_cast<char>(c));
      } else if (c != '\r') {
        out += kReplacement;
      }
      ++i;
      continue;
    }
    // Sequence length by lead byte; 0 marks bytes that cannot start a sequence, such as a stray
    // continuation byte, 0xC0, 0xC1 or anything above 0xF4. After an invalid byte the scan moves
    // on by one, so a valid character right behind it is still found.
    size_t length = c >= 0xF0 ? (c <= 0xF4 ? 4 : 0) : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    bool valid = length != 0 && i + length <= bytes.size();
    for (size_t k = 1; valid && k < length; ++k) {
      valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    }
    if (valid) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += kReplacement;
      ++i;
    }
  }
  return out;
}

// What on_response decided about the response. It picks how the body is handled, and run()
// branches on it after the transfer ends.
enum class Verdict {
  Stream,     // a good response: the body is the part's data
  DriveHtml,  // Google Drive sent a page instead of the file
  BadStatus,  // the status check failed
  BadRange,   // the range headers do not match the request
};

class RangeWorker : public HttpHandler {
 public:
  // The later members read from _in, since inputs has been moved from by then, and _window reads
  // _google_drive. The declaration order of these fields must keep that sequence.
  explicit RangeWorker(RangeWorkerInputs inputs)
      : _in(std::move(inputs)),
        _session(_in.client),
        _part(_in.index),
        _google_drive(is_google_drive_url(_in.url)),
        _window(_google_drive ? kGoogleDriveRangeWindow : kDefaultRangeWindow) {}

  forge::Status run();

  // HttpHandler
  BodyDecision on_response(const HttpResponse& response) override;
  bool on_body(const char* data, size_t length) override;
  bool stop_requested() override { return stop_now(); }

 private:
  // Relaxed loads are enough because the flags only signal a wish to stop; no other data is read
  // on the strength of them.
  bool stopped() const {
    return _in.pause_requested->load(std::memory_order_relaxed) ||
           _in.cancel_requested->load(std::memory_order_relaxed);
  }
  // A stop flag is set and the bytes already on their way have been taken (see kStopGrace).
  bool stop_now();
  std::string tag() const { return "[Forge Worker " + std::to_string(_part) + "] "; }
  // Waits, giving up early when a stop flag is set; the next pass then sees the flag.
  void wait(std::chrono::milliseconds duration) const;
  void log(const std::string& text) const { log_line(tag() + text); }
  forge::Status flush();
  bool made_progress() const;

  RangeWorkerInputs _in;
  HttpSession _session;
  size_t _part;
  const bool _google_drive;
  // Largest span one request asks for. It shrinks when the server answers ranges with a full 200,
  // and it stays shrunk for later parts of this worker.
  uint64_t _window;
  bool _stagger_done = false;
  // Failed tries since the last progress. It goes back to 0 when an attempt brought bytes, a
  // sub-range finished or a new part is taken, so kMaxAttempts limits fruitless tries, not the
  // total.
  uint32_t _attempts = 0;
  // Counts 429 answers over the worker's whole life: neither progress nor a stolen part resets it.
  uint32_t _rate_limit_waits = 0;
  // Start of the next sub-range after a finished one. It can only move the planned start forward.
  std::optional<uint64_t> _resume_point;
  // Set when a broken transfer from a server without resume support is tried again with a Range
  // header. _probe_tried remembers this, so a second break of the same part is final.
  bool _recovery_probe = false;
  bool _probe_tried = false;

  // Per attempt.
  bool _ranged = false;
  // Both ends are inclusive, as in a Range header: 0 to 99 is 100 bytes.
  uint64_t _request_start = 0;
  uint64_t _request_end = 0;
  // The part's end as known when the request was planned. It lies beyond _request_end when the
  // window is shorter than what remains.
  uint64_t _segment_end = 0;
  uint64_t _written_at_request = 0;
  Clock::time_point _attempt_start;
  // File offset just past the last byte put in the buffer, so a complete request leaves it at
  // _request_end + 1.
  uint64_t _current_offset = 0;
  uint64_t _attempt_received = 0;
  uint64_t _next_progress_log = kProgressLogStep;
  WriteBuffer _buffer;
  // File offset of the first byte in _buffer, which is where the writer must put the block.
  uint64_t _buffer_offset = 0;
  Verdict _verdict = Verdict::Stream;
  std::string _verdict_error;
  long _status = 0;
  std::optional<std::string> _retry_after;
  std::optional<std::string> _fatal;  // a failure found while streaming
  bool _stopped_by_flag = false;
  // Set at the first look that finds a stop flag and not cleared between attempts, so kStopGrace
  // runs from one moment.
  std::optional<Clock::time_point> _stop_seen;
  std::optional<Clock::time_point> _last_chunk;  // of the current attempt
};

// Says when a transfer should really end after a stop flag. Chunks arriving every 5 ms keep it
// going until 250 ms have passed since the stop was seen; a gap of 20 ms ends it sooner.
bool RangeWorker::stop_now() {
  if (!stopped()) return false;
  const auto now = Clock::now();
  if (!_stop_seen) _stop_seen = now;
  // Before the body began there is nothing on its way to keep.
  if (!_last_chunk) return true;
  return now - *_stop_seen >= kStopGrace || now - *_last_chunk >= kDrainQuiet;
}

// Rechecks the flags between slices of at most kWaitSlice, so a long rate-limit wait does not
// delay a pause or cancel for its full length.
void RangeWorker::wait(std::chrono::milliseconds duration) const {
  auto until = Clock::now() + duration;
  while (!stopped()) {
    auto now = Clock::now();
    if (now >= until) return;
    std::this_thread::sleep_for(std::min<Clock::duration>(until - now, kWaitSlice));
  }
}

// Hands the buffered block to the writers, tagged with its part and file offset. The offset then
// moves up to _current_offset, where the next block begins.
forge::Status RangeWorker::flush() {
  forge::Status status =
      flush_write_buffer(_in.dispatcher, *_in.budget, _buffer, _part, _buffer_offset, _in.blocks.get());
  _buffer_offset = _current_offset;
  return status;
}

// True if this attempt received bytes, or if the part's written count rose since the request was
// planned, which also covers blocks queued earlier that reached the disk meanwhile.
bool RangeWorker::made_progress() const {
  return _current_offset > _request_start || _in.progress->part(_part).downloaded_bytes > _written_at_request;
}

// Judges the headers before any body byte is accepted as file data. The order matters: a Drive
// page is recognised whatever its status, range headers are compared only once the status passed,
// and the identity check comes last, for ranged and unranged responses alike.
BodyDecision RangeWorker::on_response(const HttpResponse& response) {
  _status = response.status;
  log(strprintf("response: status=%s, version=%s, elapsed_ms=%lld, headers=%s",
                status_with_reason(response.status).c_str(), response.version.c_str(),
                ms_since(_attempt_start), response_headers_for_log(response.headers).c_str()));
  if (_google_drive) {
    const std::string* type = response.headers.find("content-type");
    if (type != nullptr && is_visible_ascii(*type) &&
        ascii_lower(*type).find("text/html") != std::string::npos) {
      log("Google Drive returned HTML instead of binary content. Checking for errors...");
      _in.controller->record_network_pressure(NetworkPressure::HtmlPage);
      _verdict = Verdict::DriveHtml;
      return {BodyMode::Collect, kHtmlBodyBytes};
    }
  }
  forge::Status status = validate_response_status(_ranged, response.status);
  if (!status) {
    _verdict = Verdict::BadStatus;
    _verdict_error = status.error();
    const std::string* retry_after = response.headers.find("retry-after");
    // Cleared first so that a delay sent with an earlier response cannot be applied to this one.
    _retry_after.reset();
    if (retry_after != nullptr && is_visible_ascii(*retry_after)) _retry_after = *retry_after;
    // A 200 to a ranged request means the server ignored the range and is sending the whole file,
    // so only a short piece is collected for the log.
    bool diagnostics = response.status == 200 && _ranged;
    if (diagnostics) {
      std::string listing;
      for (const auto& [name, value] : response.headers.entries()) {
        listing += "\n    " + name + ": " + redacted_header_value(name, value);
      }
      log("Response Headers: {" + listing + "\n}");
    }
    return {BodyMode::Collect, diagnostics ? kDiagnosticBodyBytes : kErrorBodyBytes};
  }
  if (_ranged) {
    forge::Status range =
        validate_range_response_headers(response.headers, _request_start, _request_end, _in.total_bytes);
    if (!range) {
      _verdict = Verdict::BadRange;
      _verdict_error = range.error();
      return {BodyMode::Collect, 0};
    }
  }
  if (_in.identity) {
    forge::Status same = _in.identity->check(response.headers);
    if (!same) {
      // Shares the BadRange verdict because run() returns that error at once. Trying again would
      // not help: bytes of two different files must not be joined into one.
      _verdict = Verdict::BadRange;
      _verdict_error = same.error();
      return {BodyMode::Collect, 0};
    }
  }
  _verdict = Verdict::Stream;
  return {BodyMode::Stream, 0};
}

// Accepts one chunk: counts it, checks it against the requested range, copies it into blocks and
// flushes the full ones. Returning false ends the transfer, and _fatal or _stopped_by_flag tells
// run() why.
bool RangeWorker::on_body(const char* data, size_t length) {
  // A chunk that arrives after a stop was asked for is kept like any other: its bytes came
  // over the network, and a pause that dropped them would make the resume fetch them again.
  const bool stopping = stop_now();
  // Updated after stop_now(), which has to measure the quiet time before this chunk. The other way
  // round the gap would be close to zero each time.
  _last_chunk = Clock::now();
  _attempt_received = saturating_add(_attempt_received, length);
  _in.network_bytes->fetch_add(length, std::memory_order_relaxed);
  // Unranged bodies of a known size are bounded too: a server that sends on past the size
  // would otherwise fill the disk before the length check at the end.
  if ((_ranged || _in.total_bytes > 0) && length > 0 && _current_offset + length - 1 > _request_end) {
    _fatal = "Response body exceeded requested range";
    return false;
  }
  // Fill the buffer to exactly one block at a time, so it never grows past its capacity
  // (a reallocation would copy the whole block once more).
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  size_t left = length;
  while (left > 0) {
    if (_buffer.empty()) _buffer_offset = _current_offset;
    // Takes what still fits in the block: with 10 bytes of room and a 25-byte chunk, 10 go in, the
    // block is flushed, and the other 15 start the next one.
    size_t take = std::min(left, kCoalesceBytes - std::min(kCoalesceBytes, _buffer.size()));
    // A buffer already at the block size would give 0 and loop forever, so the rest of the chunk
    // is taken in one go.
    if (take == 0) take = left;
    _buffer.insert(_buffer.end(), bytes, bytes + take);
    bytes += take;
    left -= take;
    _current_offset += take;
    if (_buffer.size() >= kCoalesceBytes) {
      forge::Status status = flush();
      if (!status) {
        _fatal = status.error();
        return false;
      }
    }
  }
  if (_attempt_received >= _next_progress_log) {
    log(strprintf("attempt progress: received=%s, current_offset=%llu, elapsed_ms=%lld",
                  bytes_for_log(_attempt_received).c_str(), static_cast<ull>(_current_offset),
                  ms_since(_attempt_start)));
    // Moves one step per log line, so a chunk that crosses several steps logs once and the
    // following chunks catch up.
    _next_progress_log = saturating_add(_next_progress_log, kProgressLogStep);
  }
  // Comes after the copy above, so the last chunk is in the buffer when run() flushes it.
  if (stopping) {
    log("Stop signal detected during download. Breaking stream loop.");
    _stopped_by_flag = true;
    return false;
  }
  // Throttles by delaying the return to the session, which holds back the reading of further
  // chunks. A limit of 0 skips this, and a stop flag cuts the pause short.
  if (_in.speed_limit && _in.speed_limit->limit != 0) {
    auto pause = _in.speed_limit->account(length, Clock::now());
    if (pause.count() > 0) wait(pause);
  }
  return true;
}

// Each pass of the loop plans one request, runs it and decides what follows: continue to retry or
// go on, return an error, or return success on a stop or when no work is left. Later passes rely
// on the shared progress being up to date, so received bytes are flushed before a retry is
// decided.
forge::Status RangeWorker::run() {
  log(strprintf("host profile: google_drive=%s, supports_resume=%s, initial_range_limit=%s, url=%s",
                bool_text(_google_drive), bool_text(_in.supports_resume), bytes_for_log(_window).c_str(),
                redacted_url_for_log(_in.url).c_str()));
  if (_in.blocks) {
    _buffer = _in.blocks->take();
  } else {
    _buffer.reserve(kWriteBufferCapacity);
  }
  SharedDownloadProgress& progress = *_in.progress;
  auto attempt_tag = [this] {
    return strprintf("[Forge Worker %zu (Attempt %u/%u)] ", _part, _attempts + 1, kMaxAttempts);
  };

  while (true) {
    if (stopped()) {
      log("Stop flag detected before attempt. Exiting loop.");
      return {};
    }
    // Spreads the first requests of the workers: worker 0 starts at once, worker 3 after three
    // steps, and none waits longer than stagger_max. It happens once per worker, not per attempt.
    if (!_stagger_done) {
      _stagger_done = true;
      if (_in.index != 0) {
        auto delay =
            std::min(_in.timing.stagger_step * static_cast<int64_t>(_in.index), _in.timing.stagger_max);
        std::this_thread::sleep_for(delay);
      }
    }

    // Plan the request.
    PartView part = progress.part(_part);
    // Ranges only make sense against a known size; an unknown size is fetched whole.
    _ranged = (_in.supports_resume && _in.total_bytes > 0) || _recovery_probe;
    bool part_done = false;
    if (_ranged) {
      // Resume where the written (or already queued) bytes end, never from a sum of lengths.
      _request_start = std::max(progress.resume_offset(_part), part.start_byte);
      if (_resume_point && *_resume_point > _request_start) _request_start = *_resume_point;
      // Limits the request to one window. A part from 0 to 999 with a window of 400 is fetched as
      // 0-399, 400-799 and 800-999.
      _request_end = std::min(part.end_byte, saturating_add(_request_start, _window - 1));
      _segment_end = part.end_byte;
      // The end is inclusive, so a start one past it means that nothing is left to fetch and the
      // request is skipped.
      part_done = _request_start > part.end_byte;
    } else {
      // Without a range the body starts again at the part's first byte, so the earlier count is
      // dropped before the part is read again.
      progress.reset_downloaded_bytes(_part);
      part = progress.part(_part);
      _request_start = part.start_byte;
      _request_end = _segment_end = part.end_byte;
    }
    if (!part_done) {
      progress.set_inflight_request_end(_part, _request_end);
      _written_at_request = part.downloaded_bytes;
      _attempt_start = Clock::now();
      // Until this attempt's body begins, stop_now() then ends it without the grace period.
      _last_chunk.reset();
      std::string range_value = _ranged ? strprintf("bytes=%llu-%llu", static_cast<ull>(_request_start),
                                                    static_cast<ull>(_request_end))
                                        : std::string();
      log_line(attempt_tag() +
               strprintf("request: start=%llu, request_end=%llu, segment_end=%llu, requested=%s, "
                         "current_downloaded=%s, range=%s, resume_mode=%s, range_limit=%s",
                         static_cast<ull>(_request_start), static_cast<ull>(_request_end),
                         static_cast<ull>(_segment_end),
                         bytes_for_log(_request_end - _request_start + 1).c_str(),
                         bytes_for_log(part.downloaded_bytes).c_str(), _ranged ? range_value.c_str() : "none",
                         bool_text(_ranged), bytes_for_log(_window).c_str()));
      std::vector<std::pair<std::string, std::string>> headers;
      headers.reserve(_in.headers.size() + 2);
      if (_ranged) headers.emplace_back("Range", range_value);
      headers.insert(headers.end(), _in.headers.begin(), _in.headers.end());
      // Ranges and offsets count bytes of the stored file; a compressed body would not line up
      // with them.
      if (_ranged) headers.emplace_back("Accept-Encoding", "identity");

      // One attempt, holding a stream slot until it ends.
      _current_offset = _request_start;
      _attempt_received = 0;
      _next_progress_log = kProgressLogStep;
      _buffer.clear();
      _buffer_offset = _request_start;
      _verdict = Verdict::Stream;
      _verdict_error.clear();
      _fatal.reset();
      _stopped_by_flag = false;
      HttpOutcome outcome;
      {
        // The slot is released at the end of this block, so a worker that waits to retry does not
        // occupy a stream another one could use.
        StreamSlot slot = _in.controller->acquire_slot();
        outcome = _session.get(_in.url, headers, *this);
      }

      if (outcome.kind == HttpOutcome::Kind::SendFailed) {
        _in.controller->record_network_pressure(outcome.timeout ? NetworkPressure::Timeout
                                                                : NetworkPressure::OtherError);
        log(strprintf("HTTP request failed (Attempt %u/%u): %s", _attempts + 1, kMaxAttempts,
                      outcome.error.c_str()));
        // The counter goes up before the comparison, so the attempt numbered kMaxAttempts is the
        // last one and returns its error without waiting.
        if (++_attempts >= kMaxAttempts) return forge::make_error(outcome.error);
        wait(_in.timing.retry_wait);
        continue;
      }

      // A Drive page is final: apart from a stop, each branch returns an error, chosen by phrases
      // found in the page.
      if (_verdict == Verdict::DriveHtml) {
        if (outcome.kind == HttpOutcome::Kind::BodyFailed || outcome.kind == HttpOutcome::Kind::IdleTimeout) {
          return forge::make_error("Google Drive returned HTML but failed to read body: " + outcome.error);
        }
        if (outcome.kind == HttpOutcome::Kind::Stopped) return {};
        std::string body = ascii_lower(outcome.body);
        auto has = [&body](std::initializer_list<const char*> words) {
          for (const char* word : words) {
            if (body.find(word) != std::string::npos) return true;
          }
          return false;
        };
        if (has({"quota exceeded", "download limit", "vượt quá giới hạn",
                 "không thể tải xuống tệp này vào lúc này", "too many users have viewed or downloaded"})) {
          return forge::make_error("Google Drive: Quota exceeded. File đã vượt quá giới hạn tải xuống.");
        }
        if (has({"can't scan this file", "không thể quét"})) {
          return forge::make_error("Google Drive: Yêu cầu xác nhận tải xuống. Vui lòng thử lại.");
        }
        return forge::make_error(
            strprintf("Google Drive returned HTML content (size: %zu bytes). Possible error page.",
                      outcome.body.size()));
      }

      // Not retried: the server sent a different range, or a different file, from the one this
      // part is built from.
      if (_verdict == Verdict::BadRange) return forge::make_error(_verdict_error);

      if (_verdict == Verdict::BadStatus) {
        if (outcome.kind == HttpOutcome::Kind::Stopped) return {};
        // Reports the kind of refusal to the controller shared with the stream slots. Other
        // statuses are only logged and retried.
        if (_status == 429) {
          _in.controller->record_network_pressure(NetworkPressure::RateLimited);
        } else if (_status == 403) {
          _in.controller->record_network_pressure(NetworkPressure::AccessDenied);
        } else if (_status >= 500 && _status <= 599) {
          _in.controller->record_network_pressure(NetworkPressure::ServerError);
        }
        log(strprintf("Invalid response status: %s (Attempt %u/%u): %s", status_with_reason(_status).c_str(),
                      _attempts + 1, kMaxAttempts, _verdict_error.c_str()));
        if (_status == 200 && _ranged) {
          log(strprintf("Response Body Length: %zu", outcome.body.size()));
          // A body that reached the collection limit was probably cut there, so only its first 500
          // bytes or so are logged; a shorter one is logged whole.
          if (outcome.body.size() >= kDiagnosticBodyBytes) {
            log("Response Body (start): " + lossy_text(cut_utf8(outcome.body, kDiagnosticExcerptBytes)));
          } else {
            log("Response Body: " + lossy_text(outcome.body));
          }
        }
        // The probe was refused, whatever the status. Starting over from 0 would throw away what
        // was kept, so the part fails here.
        if (_recovery_probe && !_in.supports_resume) {
          return forge::make_error("Connection interrupted and server does not support resume");
        }
        if (_status == 429) {
          uint32_t before = _rate_limit_waits;
          // Rate limits have their own count and leave _attempts alone. kMaxRateLimitWaits waits
          // are allowed, and the next 429 returns the error.
          if (++_rate_limit_waits > kMaxRateLimitWaits) return forge::make_error(_verdict_error);
          // The count before this wait is passed along with the server's Retry-After value, if
          // there was a usable one.
          uint64_t seconds = rate_limit_delay(_retry_after, before);
          log(strprintf("rate limited (429). retry_after=%s, waiting %llus, attempt %u/%u, streams now %zu",
                        _retry_after ? ("Some(\"" + *_retry_after + "\")").c_str() : "None",
                        static_cast<ull>(seconds), _rate_limit_waits, kMaxRateLimitWaits,
                        _in.controller->limit()));
          wait(_in.timing.rate_limit_second * static_cast<int64_t>(seconds));
          continue;
        }
        if (_status == 200 && _ranged) {
          // The window cannot shrink further, or the request is already so short that a smaller
          // one would gain little, so the same range is asked for again.
          if (_window <= kMinRangeWindow || _request_end - _request_start < kMinRangeWindow) {
            log(strprintf("Server ignored minimum range %llu-%llu. Retrying the same range before failing.",
                          static_cast<ull>(_request_start), static_cast<ull>(_request_end)));
            if (++_attempts >= kMaxAttempts) return forge::make_error("Server ignored Range request");
            wait(_in.timing.retry_wait);
            continue;
          }
          // Halves the window but stops at the minimum: three times the minimum becomes one and a
          // half, then the minimum itself. Each step still uses up an attempt.
          uint64_t half = _window / 2;
          _window = half > kMinRangeWindow ? half : kMinRangeWindow;
          log(strprintf("Server ignored range %llu-%llu. Retrying with max range size %llu bytes.",
                        static_cast<ull>(_request_start), static_cast<ull>(_request_end),
                        static_cast<ull>(_window)));
          if (++_attempts >= kMaxAttempts) return forge::make_error("Server ignored Range request");
          wait(_in.timing.halved_window_wait);
          continue;
        }
        if (++_attempts >= kMaxAttempts) return forge::make_error(_verdict_error);
        wait(_in.timing.retry_wait);
        continue;
      }

      // A streamed body.
      if (_fatal) return forge::make_error(*_fatal);
      bool broken = false;
      if (outcome.kind == HttpOutcome::Kind::BodyFailed) {
        _in.controller->record_network_pressure(outcome.timeout ? NetworkPressure::Timeout
                                                                : NetworkPressure::OtherError);
        log(strprintf(
            "stream error: attempt=%u/%u, error=%s, attempt_received=%s, current_offset=%llu, "
            "latest_written=%s, elapsed_ms=%lld",
            _attempts + 1, kMaxAttempts, outcome.error.c_str(), bytes_for_log(_attempt_received).c_str(),
            static_cast<ull>(_current_offset), bytes_for_log(progress.part(_part).downloaded_bytes).c_str(),
            ms_since(_attempt_start)));
        // Only noted here. The bytes received before the break are still good and must pass
        // through the flush below before a retry is planned.
        broken = true;
      } else if (outcome.kind == HttpOutcome::Kind::IdleTimeout) {
        _in.controller->record_network_pressure(NetworkPressure::Timeout);
        log(strprintf(
            "stream idle timeout: no bytes for %llds, attempt_received=%s, current_offset=%llu, "
            "latest_written=%s, elapsed_ms=%lld",
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::seconds>(_in.client->options().idle_timeout).count()),
            bytes_for_log(_attempt_received).c_str(), static_cast<ull>(_current_offset),
            bytes_for_log(progress.part(_part).downloaded_bytes).c_str(), ms_since(_attempt_start)));
        broken = true;
      }
      if (stopped() || _stopped_by_flag) {
        // What arrived goes to the disk before the run ends, so the stored parts count it; the
        // orchestrator bounds how long the disk may take.
        return flush();
      }
      // The next pass takes its start from resume_offset, which includes queued bytes. Left in the
      // buffer, the tail of this attempt would be lost to that count and cleared.
      forge::Status flushed = flush();
      if (!flushed) return flushed;
      // Catches a stop flag set while the flush was running, so no retry is logged or planned
      // after it.
      if (stopped()) return {};

      bool progress_made = made_progress();
      uint64_t downloaded = progress.part(_part).downloaded_bytes;
      long long elapsed = ms_since(_attempt_start);
      // A break on a server without resume support gets one try with a Range header. With 700
      // bytes kept from a part starting at 0, the next pass asks for byte 700 onward; with nothing
      // kept, or after an earlier probe, the part fails.
      if (broken && !_in.supports_resume && _in.total_bytes > 0) {
        // Bytes handed to the writers count as kept even before they reach the disk.
        uint64_t kept = progress.resume_offset(_part) - part.start_byte;
        if (_probe_tried || kept == 0) {
          return forge::make_error("Connection interrupted and server does not support resume");
        }
        _recovery_probe = true;
        _probe_tried = true;
        // Leaves resume_offset alone to decide where the probe starts.
        _resume_point.reset();
        log(
            strprintf("Non-resumable stream interrupted after %llu bytes. Probing Range recovery instead of "
                      "restarting from 0.",
                      static_cast<ull>(kept)));
        wait(_in.timing.retry_wait);
        continue;
      }
      if (broken) {
        if (progress_made) {
          _attempts = 0;
          // Used for the log line only; the next pass works out its own start.
          uint64_t resume_at = std::max(_current_offset, part.start_byte + downloaded);
          log(
              strprintf("stream interrupted after progress: attempt_received=%s, latest_written=%s, "
                        "elapsed_ms=%lld, retry_counter=%u, resume_at=%llu",
                        bytes_for_log(_attempt_received).c_str(), bytes_for_log(downloaded).c_str(), elapsed,
                        _attempts, static_cast<ull>(resume_at)));
          wait(_in.timing.retry_wait);
          continue;
        }
        // Consecutive breaks that bring nothing add up to kMaxAttempts and then fail the part.
        ++_attempts;
        log(strprintf("stream interrupted without progress: elapsed_ms=%lld, retry_counter=%u", elapsed,
                      _attempts));
        if (_attempts >= kMaxAttempts) {
          return forge::make_error(strprintf("Stream interrupted after %u attempts", kMaxAttempts));
        }
        wait(_in.timing.retry_wait);
        continue;
      }
      // The body ended without an error but too early. For a request of 400-799 that stops at
      // offset 650, 250 of 400 bytes came. With an unknown size there is no expected end to
      // compare with, so the end of the body counts as complete.
      if (_in.total_bytes > 0 && _current_offset != _request_end + 1) {
        std::string text =
            strprintf("Premature EOF: received %llu bytes, expected %llu bytes for this segment.",
                      static_cast<ull>(_current_offset - _request_start),
                      static_cast<ull>(_request_end - _request_start + 1));
        log(text);
        // An unranged body cannot be continued from the middle, so a short one is an error even
        // when bytes arrived.
        if (!_ranged) return forge::make_error(text);
        if (progress_made) {
          _attempts = 0;
          log(strprintf(
              "premature EOF after progress: attempt_received=%s, latest_written=%s, elapsed_ms=%lld, "
              "retry_counter=%u",
              bytes_for_log(_attempt_received).c_str(), bytes_for_log(downloaded).c_str(), elapsed,
              _attempts));
          wait(_in.timing.retry_wait);
          continue;
        }
        if (++_attempts >= kMaxAttempts) {
          return forge::make_error(
              strprintf("Connection closed prematurely after %u attempts", kMaxAttempts));
        }
        wait(_in.timing.retry_wait);
        continue;
      }
      // The window ended before the part did. The next pass starts right after it and reads the
      // part's end afresh, so an end that changed in the meantime takes effect there.
      if (_ranged && _request_end < _segment_end) {
        _attempts = 0;
        _resume_point = _request_end + 1;
        log(strprintf("sub-range complete: received=%s, elapsed_ms=%lld, continuing_at=%llu",
                      bytes_for_log(_attempt_received).c_str(), elapsed, static_cast<ull>(*_resume_point)));
        continue;
      }
      log(strprintf("segment complete: received=%s, elapsed_ms=%lld",
                    bytes_for_log(_attempt_received).c_str(), elapsed));
    } else {
      log("Part completed.");
    }

    // Out of work: help another part finish.
    if (!_in.stealing_enabled) return {};
    // An empty result means there is no tail to take over, and the worker ends with success.
    std::shared_ptr<SharedPartProgress> stolen = try_steal(progress, _part);
    if (!stolen) return {};
    log(strprintf("stole tail part %d: [%llu, %llu]", stolen->index, static_cast<ull>(stolen->start_byte),
                  static_cast<ull>(stolen->end_byte.load())));
    // From here on the progress calls refer to the stolen part, so the state tied to the old one
    // is reset. An old _resume_point could otherwise push the start past bytes the new part still
    // needs.
    _part = static_cast<size_t>(stolen->index);
    _resume_point.reset();
    _attempts = 0;
    _recovery_probe = false;
    _probe_tried = false;
  }
}

}  // namespace

// Compares a response's ETag and Last-Modified with the first values seen. If one response brought
// ETag "a" and a later one brings "b", the check fails with both values in the message. A header
// the response lacks is not compared.
forge::Status ContentIdentity::check(const HttpHeaders& headers) {
  // A value that is blank or has other than visible ASCII counts as absent, so it can neither
  // become the reference nor cause a mismatch.
  auto value_of = [&headers](std::string_view name) -> std::optional<std::string> {
    const std::string* value = headers.find(name);
    if (value == nullptr || !is_visible_ascii(*value)) return std::nullopt;
    std::string text(trim_whitespace(*value));
    if (text.empty()) return std::nullopt;
    return text;
  };
  std::optional<std::string> etag = value_of("etag");
  std::optional<std::string> last_modified = value_of("last-modified");
  // Held over both comparisons, so two responses checked at the same time cannot each store their
  // own value as the first.
  std::lock_guard lock(_mutex);
  auto compare = [](std::optional<std::string>& kept, const std::optional<std::string>& seen,
                    const char* name) -> forge::Status {
    if (!seen) return {};
    if (!kept) {
      // Each header gets its reference on its own, so one that first appears in a later response
      // is kept from then on.
      kept = seen;
      return {};
    }
    if (*kept == *seen) return {};
    return forge::make_error(std::string("File changed on the server during the download (") + name + " " +
                             *kept + ", now " + *seen + ")");
  };
  forge::Status status = compare(_etag, etag, "ETag");
  if (!status) return status;
  return compare(_last_modified, last_modified, "Last-Modified");
}

// Runs the whole part, and any it steals, on the calling thread and returns only when the worker
// is finished, stopped or failed.
forge::Status run_range_worker(RangeWorkerInputs inputs) {
  RangeWorker worker(std::move(inputs));
  return worker.run();
}

}  // namespace api
