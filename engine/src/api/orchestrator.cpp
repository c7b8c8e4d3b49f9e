/*
 * Runs one download from temporary storage to the finished destination file. A run opens the
 * storage, corrects the recorded progress against what the disk holds, then starts disk writers,
 * one worker thread per part that still needs bytes, and a progress ticker. Received bytes go from
 * the workers through the dispatcher to the writers, while shared progress, a byte budget and the
 * stop flags connect the threads. Shutdown waits for workers, then writers, then the ticker, and
 * only then picks the outcome: failed, cancelled, paused or completed. Resumable files of known
 * length use one sparse temp file, or separate part files if its length cannot be set.
 */
#include "api/orchestrator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "api/adaptive_buffer_budget.h"
#include "api/adaptive_smart_auto.h"
#include "api/byte_budget.h"
#include "api/engine_log.h"
#include "api/http_client.h"
#include "api/perf_ticker.h"
#include "api/receive_block_pool.h"
#include "api/redact.h"
#include "api/request_profile.h"
#include "api/response_checks.h"
#include "api/shared_download_progress.h"
#include "api/speed_limit.h"
#include "api/text_format.h"
#include "api/work_stealing.h"
#include "api/write_pipeline.h"

namespace api {
namespace {

using ull = unsigned long long;
namespace fs = std::filesystem;

// Progress found in the sparse file is rounded down to a multiple of this many bytes.
constexpr uint64_t kSparseResumeGranule = 65536;

// Keeps the number beside the text, as in "No such file or directory (os error 2)" for ENOENT on
// Linux.
std::string errno_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// Both ends are inclusive, so 0 to 999 gives 1000. The result is never 0: a range whose end lies
// before its start counts as 1, and the full 64-bit span, where adding 1 would wrap to 0, stays at
// the maximum.
uint64_t part_length(const ForgeDownloadPart& part) {
  if (part.end_byte < part.start_byte) return 1;
  uint64_t span = part.end_byte - part.start_byte;
  return span == std::numeric_limits<uint64_t>::max() ? span : span + 1;
}

// The number is the position in the plan, not the part's own `index` field. Setup, merge and
// cleanup must all build the same name to find the file again.
std::string part_file_path(const std::string& temp_path, size_t position) {
  return temp_path + ".part_" + std::to_string(position);
}

// Ignores the result, because a file that is already gone is no error here: clean_up() may run
// after a merge has removed some of the part files.
void remove_quietly(const std::string& path) { ::unlink(path.c_str()); }

// Wakes the ticker's sleep as soon as the workers are done, so a finished download does not
// wait out the rest of a tick before it reports.
class TickerWake {
 public:
  // The flag is checked under the lock before waiting, so a wake() that comes first is not lost
  // and the sleep returns at once.
  void sleep(std::chrono::milliseconds duration) {
    std::unique_lock lock(_mutex);
    _cv.wait_for(lock, duration, [this] { return _woken; });
  }
  void wake() {
    {
      std::lock_guard lock(_mutex);
      // Stays set, so later sleeps return immediately too; run() therefore raises the ticker's
      // stop flag before it calls wake().
      _woken = true;
    }
    _cv.notify_all();
  }

 private:
  std::mutex _mutex;
  std::condition_variable _cv;
  bool _woken = false;
};

using SteadyClock = std::chrono::steady_clock;
// How often a run that waits for its tasks looks at the stop flags.
constexpr std::chrono::milliseconds kStopPoll{100};

// Shared by a range worker's thread and the orchestrator, so a worker left to end on its own
// keeps it.
struct WorkerRun {
  // Must be joined or detached before the last reference goes, since destroying a joinable
  // std::thread ends the process.
  std::thread thread;
  forge::Status result;
  // Text of an exception that escaped the worker, kept apart from an error it returned through
  // `result`.
  std::optional<std::string> panic;
  std::mutex mutex;
  std::condition_variable ended_changed;
  bool ended = false;

  // Stores the outcome and the flag under one lock, so whoever sees `ended` also sees the final
  // result.
  void end(forge::Status status, std::optional<std::string> failure) {
    {
      std::lock_guard lock(mutex);
      result = std::move(status);
      panic = std::move(failure);
      ended = true;
    }
    ended_changed.notify_all();
  }
  // Returns true for a worker that has already ended even if the deadline has passed, so it is
  // joined and its result read rather than being detached.
  bool wait_until(SteadyClock::time_point deadline) {
    std::unique_lock lock(mutex);
    return ended_changed.wait_until(lock, deadline, [this] { return ended; });
  }
};

// Copies the whole of `from` to the end of `to`.
forge::Status append_file(int from, int to) {
  // The null offsets make each call use and advance both files' own positions. Repeated calls go
  // on where the last one stopped, and so does the read and write loop below if it takes over
  // midway.
  while (true) {
    ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (copied == 0) return {};
    if (copied > 0) continue;
    if (errno == EINTR) continue;
    // The listed errors mean that this pair of files or this kernel cannot do the direct copy, so
    // plain reads and writes take over. Others, such as a full disk, end the copy.
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
      return forge::make_error(errno_text(errno));
    }
    break;
  }
  std::vector<char> buffer(1 << 20);
  while (true) {
    ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got == 0) return {};
    if (got < 0) {
      if (errno == EINTR) continue;
      return forge::make_error(errno_text(errno));
    }
    size_t done = 0;
    // write() may take fewer bytes than asked: if it takes 300 of 1000, the next round writes the
    // other 700 from offset 300.
    while (done < static_cast<size_t>(got)) {
      ssize_t put = ::write(to, buffer.data() + done, static_cast<size_t>(got) - done);
      if (put < 0) {
        if (errno == EINTR) continue;
        return forge::make_error(errno_text(errno));
      }
      done += static_cast<size_t>(put);
    }
  }
}

// State of a single run, used on the thread that calls run(). Worker threads get copies and shared
// pointers instead of a pointer to this object, so a worker left behind after the stop deadline
// does not depend on its lifetime.
class Orchestrator {
 public:
  Orchestrator(ForgeDownloadTask task, std::shared_ptr<ProgressEmitter> emitter, DownloadControls controls,
               const DownloadRunOptions& options)
      : _task(std::move(task)),
        _emitter(std::move(emitter)),
        _controls(std::move(controls)),
        _options(options) {}

  forge::Status run();

 private:
  forge::Status prepare_storage();
  void reconcile_sparse();
  void clean_up();
  forge::Status finalise();
  // The time by which a stopping run ends, set when a stop flag is first seen; none before.
  std::optional<SteadyClock::time_point> stop_deadline();
  // Waits for a task through `wait_until` (true once it ended): while the run goes on, for as
  // long as it takes; once it stops, until the stop deadline. False when that passed first.
  template <class WaitUntil>
  bool await_task(WaitUntil wait_until);
  void emit(const std::string& status, uint64_t received, uint64_t network,
            std::vector<ForgeDownloadPart> parts, std::optional<std::string> error) {
    ForgeDownloadProgress record;
    record.id = _task.id;
    record.status = status;
    record.received_bytes = received;
    record.network_received_bytes = network;
    record.total_bytes = _task.total_bytes;
    record.parts = std::move(parts);
    record.error_message = std::move(error);
    _emitter->emit(record);
  }

  ForgeDownloadTask _task;
  std::shared_ptr<ProgressEmitter> _emitter;
  DownloadControls _controls;
  DownloadRunOptions _options;

  // Working copy of the task's parts. Its progress values are corrected against the disk before
  // workers start, while `_task.parts` keeps the values that came in.
  std::vector<ForgeDownloadPart> _plan;
  std::shared_ptr<DiskFile> _temp_file;
  std::vector<std::shared_ptr<DiskFile>> _part_files;
  // Set by prepare_storage() when the sparse length cannot be set; it then decides whether parts
  // may be stolen, whether the end is a merge or a rename, and which files cleanup removes.
  bool _part_file_mode = false;
  std::shared_ptr<SharedDownloadProgress> _progress;
  std::optional<SteadyClock::time_point> _stop_deadline;
};

// The deadline is fixed by the first call that sees a flag, so all later waits share it. With a
// limit of 2 s, a worker that takes 1.5 s to stop leaves 0.5 s for the remaining workers and
// writers together.
std::optional<SteadyClock::time_point> Orchestrator::stop_deadline() {
  if (!_stop_deadline && (_controls.pause_requested->load() || _controls.cancel_requested->load())) {
    _stop_deadline = SteadyClock::now() + _options.stop_drain_limit;
  }
  return _stop_deadline;
}

template <class WaitUntil>
bool Orchestrator::await_task(WaitUntil wait_until) {
  while (true) {
    // Until a stop is seen, each wait lasts at most 100 ms, so that a new pause or cancel is
    // noticed; after that one wait may run up to the deadline.
    std::optional<SteadyClock::time_point> deadline = stop_deadline();
    if (wait_until(deadline.value_or(SteadyClock::now() + kStopPoll))) return true;
    // `deadline` was read before the wait, so a flag raised during the wait gets another round
    // with its full time limit.
    if (deadline && SteadyClock::now() >= *deadline) return false;
  }
}

forge::Status Orchestrator::prepare_storage() {
  _plan = _task.parts;
  const bool sparse = _task.supports_resume && _task.total_bytes > 0;
  int fd = -1;
  if (sparse) {
    // Opened without O_TRUNC, because the bytes of an earlier run are needed for resuming.
    fd = ::open(_task.temp_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  } else {
    fd = ::open(_task.temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  }
  if (fd < 0) {
    std::string error = errno_text(errno);
    log_line("[Forge] Failed to open temp file: " + error);
    return forge::make_error(error);
  }
  _temp_file = std::make_shared<DiskFile>(fd);
  if (!sparse) return {};

  // A temporary file of another length was made for another version of the file: its bytes
  // would be taken for this one's, so it starts afresh.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0 &&
      static_cast<uint64_t>(info.st_size) != _task.total_bytes) {
    log_line(
        strprintf("[Forge] Discarding temp file of %llu bytes: it does not match the total of %llu bytes.",
                  static_cast<ull>(info.st_size), static_cast<ull>(_task.total_bytes)));
    if (::ftruncate(fd, 0) != 0) {
      std::string error = errno_text(errno);
      log_line("[Forge] Failed to open temp file: " + error);
      return forge::make_error(error);
    }
    // The discarded bytes must stop counting as progress, or workers would skip ranges that are
    // now empty.
    for (ForgeDownloadPart& part : _plan) part.downloaded_bytes = 0;
  }
  log_line("[Forge] Sparse file path enabled. Setting virtual size: " + std::to_string(_task.total_bytes));
  std::string sparse_error;
  // Takes the same path as an ftruncate() that failed with EFBIG, which leads to the part files.
  if (_options.refuse_sparse_length) {
    sparse_error = errno_text(EFBIG);
  } else if (::ftruncate(fd, static_cast<off_t>(_task.total_bytes)) == 0) {
    // The file now has its full length, with holes where nothing was written; reconcile_sparse()
    // uses these to tell missing bytes from present ones.
    return {};
  } else {
    sparse_error = errno_text(errno);
  }

  log_line("[Forge] Failed to set sparse length: " + sparse_error +
           ". Falling back to separate .part files.");
  _temp_file.reset();
  remove_quietly(_task.temp_path);
  // From here on the temp path is only the prefix of the part file names.
  _part_file_mode = true;
  for (size_t i = 0; i < _plan.size(); ++i) {
    std::string path = part_file_path(_task.temp_path, i);
    // Not truncated either: a part file left by an earlier run holds bytes that can be resumed.
    int part_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (part_fd < 0) {
      std::string error = errno_text(errno);
      log_line("[Forge] Failed to create part file " + std::to_string(i) + ": " + error);
      return forge::make_error(error);
    }
    auto file = std::make_shared<DiskFile>(part_fd);
    _part_files.push_back(file);
    ForgeDownloadPart& part = _plan[i];
    uint64_t length = part_length(part);
    struct stat part_info {};
    uint64_t present = ::fstat(part_fd, &part_info) == 0 ? static_cast<uint64_t>(part_info.st_size) : 0;
    // The merge appends each part file whole, so surplus bytes would shift everything behind them.
    // A 1500-byte file for a 1000-byte part is cut to 1000.
    if (present > length && ::ftruncate(part_fd, static_cast<off_t>(length)) != 0) {
      return forge::make_error(errno_text(errno));
    }
    // The file's length overrules the recorded progress in both directions: for a 1000-byte part
    // recorded at 800, a 500-byte file gives 500 and a 900-byte file gives 900.
    uint64_t now = std::min(length, present);
    if (now != part.downloaded_bytes) {
      log_line(strprintf(
          "[Forge] Reconciled part %zu progress from %llu to %llu bytes based on part file length %llu.", i,
          static_cast<ull>(part.downloaded_bytes), static_cast<ull>(now), static_cast<ull>(present)));
      part.downloaded_bytes = now;
    }
  }
  log_line("[Forge] Created " + std::to_string(_plan.size()) + " separate .part files.");
  return {};
}

// Replaces each part's recorded progress with what the sparse file shows, since the two can differ
// after an interrupted run. It must come before the shared progress is built from the plan.
void Orchestrator::reconcile_sparse() {
  if (_part_file_mode || !_task.supports_resume || _task.total_bytes == 0 || !_temp_file) return;
  _plan = normalize_resume_tiling(std::move(_plan), _task.total_bytes);
  const int fd = _temp_file->fd();
  for (ForgeDownloadPart& part : _plan) {
    uint64_t length = part_length(part);
    uint64_t present = 0;
    // SEEK_DATA finds the first data at or after the part's start. ENXIO means there is none up to
    // the end of the file, so the part is empty; other errors keep the recorded progress, capped
    // at the part's length.
    off_t data = ::lseek(fd, static_cast<off_t>(part.start_byte), SEEK_DATA);
    if (data < 0) {
      present = errno == ENXIO ? 0 : std::min(length, part.downloaded_bytes);
    } else if (static_cast<uint64_t>(data) > part.start_byte) {
      // The part begins in a hole. Progress means one unbroken run from the start, so data further
      // in does not count.
      present = 0;
    } else {
      off_t hole = ::lseek(fd, static_cast<off_t>(part.start_byte), SEEK_HOLE);
      if (hole < 0) {
        present = std::min(length, part.downloaded_bytes);
      } else {
        // The next hole may lie in a later part, hence the cap at this part's length.
        present = std::min(length, static_cast<uint64_t>(hole) - part.start_byte);
        // The last incomplete granule is fetched again. Data reaching 200000 bytes into a part
        // counts as 196608, three granules of 65536; less than one granule counts as 0.
        present -= present % kSparseResumeGranule;
      }
    }
    if (present != part.downloaded_bytes) {
      log_line(
          strprintf("[Forge] Reconciled sparse part %d progress from %llu to %llu bytes (range %llu-%llu).",
                    part.index, static_cast<ull>(part.downloaded_bytes), static_cast<ull>(present),
                    static_cast<ull>(part.start_byte), static_cast<ull>(part.end_byte)));
      part.downloaded_bytes = present;
    }
  }
}

// Builds the names from the plan, so it still works once `_part_files` has been cleared.
void Orchestrator::clean_up() {
  if (_part_file_mode) {
    for (size_t i = 0; i < _plan.size(); ++i) remove_quietly(part_file_path(_task.temp_path, i));
  } else {
    remove_quietly(_task.temp_path);
  }
}

forge::Status Orchestrator::finalise() {
  const std::string& destination = _task.destination_path;
  std::error_code ec;
  fs::path parent = fs::path(destination).parent_path();
  if (_part_file_mode) {
    log_line("[Forge] Download completed successfully. Merging part files into: " + destination);
    _part_files.clear();
    if (!parent.empty()) fs::create_directories(parent, ec);
    if (ec) {
      clean_up();
      return forge::make_error(ec.message());
    }
    int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
      std::string error = errno_text(errno);
      clean_up();
      return forge::make_error(error);
    }
    // The parts are appended one after another, so the plan's order becomes the byte order of the
    // destination.
    for (size_t i = 0; i < _plan.size(); ++i) {
      std::string path = part_file_path(_task.temp_path, i);
      int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (in < 0) {
        std::string error = errno_text(errno);
        ::close(out);
        clean_up();
        return forge::make_error(error);
      }
      forge::Status copied = append_file(in, out);
      ::close(in);
      if (!copied) {
        ::close(out);
        clean_up();
        remove_quietly(destination);
        return copied;
      }
      // Removed as soon as it is merged, so the extra disk space needed is about one part at a
      // time, not a second copy of the file.
      remove_quietly(path);
    }
    log_line("[Forge] Merge completed successfully.");
    ::close(out);
  } else {
    log_line("[Forge] Download completed successfully. Renaming temp file.");
    _temp_file.reset();
    if (!parent.empty()) fs::create_directories(parent, ec);
    if (ec) return forge::make_error(ec.message());
    // Moves the name without copying the data, and replaces an existing destination in one step.
    if (::rename(_task.temp_path.c_str(), destination.c_str()) != 0)
      return forge::make_error(errno_text(errno));
  }
  struct stat info {};
  // A failed stat() counts as size 0 and leaves the verdict to the size check.
  uint64_t size = ::stat(destination.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
  forge::Status valid = validate_final_file_size(_task.total_bytes, size);
  if (!valid) {
    log_line("[Forge] Final file size validation failed: " + valid.error());
    remove_quietly(destination);
    return valid;
  }
  ProgressSnapshot snapshot = _progress->snapshot(_task.total_bytes);
  emit("completed", _task.total_bytes, _task.total_bytes, std::move(snapshot.parts), std::nullopt);
  return {};
}

// Carries the download through all stages on the calling thread. A pause returns success and a
// cancel returns the error "Cancelled". Failures in storage or client setup return before the
// ticker starts and without emitting a record.
forge::Status Orchestrator::run() {
  RequestMetadata metadata = parse_request_metadata(_task.headers_json);
  log_line("[Forge] execute_download_inner started for task: " + _task.id);
  log_line("[Forge] temp_path: " + _task.temp_path + ", total_bytes: " + std::to_string(_task.total_bytes) +
           ", supports_resume: " + (_task.supports_resume ? "true" : "false"));
  log_line("[Forge] request profile: url=" + redacted_url_for_log(_task.url) +
           ", headers=" + request_headers_for_log(metadata.headers) +
           ", preferred_connections=" + std::to_string(metadata.preferred_connection_count) +
           ", smart_auto=" + (metadata.smart_auto ? "true" : "false") +
           ", http_protocol=" + http_protocol_log_name(metadata.http_protocol));

  forge::Status storage = prepare_storage();
  if (!storage) return storage;
  reconcile_sparse();

  _progress = std::make_shared<SharedDownloadProgress>(_plan);
  // Bytes already on disk, read before any worker starts, so that this run's traffic can be added
  // to them at the end.
  const uint64_t initial_bytes = _progress->snapshot(_task.total_bytes).received;
  auto speed_limit = std::make_shared<SpeedLimitState>(_task.speed_limit_bytes_per_second);
  auto ticker_stop = std::make_shared<std::atomic<bool>>(false);
  auto network_bytes = std::make_shared<std::atomic<uint64_t>>(0);
  AdaptiveBufferBudget memory = AdaptiveBufferBudget::current_system();
  auto budget = ByteBudget::create(ByteBudget::capacity_for_budget(memory.budget));
  auto blocks = ReceiveBlockPool::create(
      ReceiveBlockPool::idle_limit_for_budget(budget->capacity(), kWriteBufferCapacity),
      kWriteBufferCapacity);

  DiskWriterTargets targets;
  targets.part_file_mode = _part_file_mode;
  targets.temp_file = _temp_file;
  targets.part_files = _part_files;
  for (const ForgeDownloadPart& part : _plan) targets.part_starts.push_back(part.start_byte);
  targets.abandon = std::make_shared<std::atomic<bool>>(false);
  DiskWriterPool pool = start_disk_writers(_task.parts.size(), targets, _progress);

  HttpClientOptions client_options;
  client_options.protocol = metadata.http_protocol;
  client_options.proxy_url = metadata.proxy_url;
  client_options.idle_timeout = _options.idle_timeout;
  client_options.allow_local_redirects = _options.allow_local_redirects;
  if (metadata.proxy_url) log_line("[Forge] Using proxy for download");
  auto client = HttpClient::build(client_options);
  if (!client) {
    pool.dispatcher.release();  // lets the writers end before they are joined
    return forge::make_error(client.error());
  }
  log_line(strprintf(
      "[Forge] HTTP client: connect_timeout=%lds, stream_idle_timeout=%llds, "
      "total_request_timeout=disabled, protocol=%s",
      kConnectTimeoutSeconds,
      static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(_options.idle_timeout).count()),
      http_protocol_log_name(metadata.http_protocol)));

  // A part already on disk needs no worker: one would only take a stream slot and steal from a
  // part whose own worker has not asked for its range yet, opening more connections than chosen.
  std::vector<size_t> positions;
  for (size_t i = 0; i < _plan.size(); ++i) {
    const bool on_disk =
        _task.supports_resume && _task.total_bytes > 0 && _plan[i].downloaded_bytes >= part_length(_plan[i]);
    if (!on_disk) positions.push_back(i);
  }
  const size_t n = positions.size();
  const size_t planned = active_stream_limit(n, _task.url);
  auto controller = AdaptiveSmartAutoController::create(planned, metadata.smart_auto, memory);
  log_line("[Forge] Spawning " + std::to_string(n) + " download part workers");
  log_line(strprintf(
      "[Forge] Adaptive active HTTP streams initial %zu, planned max %zu, buffer %llu MiB, smart_auto=%s",
      controller->limit(), planned, static_cast<ull>(memory.budget / (1024 * 1024)),
      metadata.smart_auto ? "true" : "false"));

  std::vector<std::pair<std::string, std::string>> headers(metadata.headers.begin(), metadata.headers.end());
  auto identity = std::make_shared<ContentIdentity>();
  std::vector<std::shared_ptr<WorkerRun>> workers;
  workers.reserve(n);
  for (size_t i : positions) {
    RangeWorkerInputs inputs;
    // Position in the plan, which differs from the place in `workers` once finished parts are
    // skipped: if parts 0 and 2 of four are on disk, the two workers get 1 and 3.
    inputs.index = i;
    inputs.url = _task.url;
    inputs.total_bytes = _task.total_bytes;
    inputs.supports_resume = _task.supports_resume;
    // Off with part files, where a file's length stands for its part's progress and the merge
    // joins whole files in plan order.
    inputs.stealing_enabled = _task.supports_resume && !_part_file_mode;
    inputs.headers = headers;
    inputs.client = client.value();
    inputs.controller = controller;
    inputs.progress = _progress;
    inputs.dispatcher = pool.dispatcher;
    inputs.budget = budget;
    inputs.blocks = blocks;
    inputs.speed_limit = speed_limit;
    inputs.network_bytes = network_bytes;
    inputs.pause_requested = _controls.pause_requested;
    inputs.cancel_requested = _controls.cancel_requested;
    inputs.identity = identity;
    inputs.timing = _options.timing;
    auto run = std::make_shared<WorkerRun>();
    // The thread holds its own reference to the run, so it can still store a result after being
    // detached. The catch blocks matter because an exception leaving the thread function would end
    // the process.
    run->thread = std::thread([run, inputs = std::move(inputs)]() mutable {
      try {
        run->end(run_range_worker(std::move(inputs)), std::nullopt);
      } catch (const std::exception& e) {
        run->end({}, std::string(e.what()));
      } catch (...) {
        run->end({}, std::string("unknown failure"));
      }
    });
    workers.push_back(std::move(run));
  }

  PerfTickerInputs ticker_inputs;
  ticker_inputs.id = _task.id;
  ticker_inputs.emitter = _emitter;
  ticker_inputs.progress = _progress;
  ticker_inputs.pause_requested = _controls.pause_requested;
  ticker_inputs.cancel_requested = _controls.cancel_requested;
  ticker_inputs.stop = ticker_stop;
  ticker_inputs.budget = budget;
  ticker_inputs.network_bytes = network_bytes;
  ticker_inputs.controller = controller;
  ticker_inputs.initial_bytes = initial_bytes;
  ticker_inputs.total_bytes = _task.total_bytes;
  auto ticker_wake = std::make_shared<TickerWake>();
  EngineClock ticker_clock = EngineClock::system();
  // Routes the ticker's sleep through the wake object, so that shutdown can cut it short.
  ticker_clock.sleep = [ticker_wake](std::chrono::milliseconds duration) { ticker_wake->sleep(duration); };
  PerfTickerHandle ticker = spawn_perf_ticker(std::move(ticker_inputs), ticker_clock);

  std::optional<std::string> failure;
  bool writer_gone = false;  // a worker failed because a writer had ended with an error
  bool left_running = false;
  for (size_t k = 0; k < workers.size(); ++k) {
    const size_t i = positions[k];
    WorkerRun& run = *workers[k];
    if (!await_task([&run](SteadyClock::time_point until) { return run.wait_until(until); })) {
      run.thread.detach();
      left_running = true;
      continue;
    }
    run.thread.join();
    if (run.panic) {
      log_line("[Forge] Worker " + std::to_string(i) + " panicked: " + *run.panic);
      failure = *run.panic;
      // Stops the other workers and starts the stop deadline for the waits that remain. The
      // outcome below tests `failure` before this flag, so the run ends as failed and not as
      // cancelled.
      _controls.cancel_requested->store(true);
    } else if (!run.result) {
      log_line("[Forge] Worker " + std::to_string(i) + " returned error: " + run.result.error());
      failure = run.result.error();
      if (*failure == kWriterChannelClosed) writer_gone = true;
      _controls.cancel_requested->store(true);
    } else {
      log_line("[Forge] Worker " + std::to_string(i) + " finished successfully.");
    }
  }
  workers.clear();

  // The workers hold the dispatcher too, so it is let go only after they have been waited for.
  pool.dispatcher.release();
  log_line("[Forge] Awaiting " + std::to_string(pool.writers.size()) + " disk writer workers to finish...");
  for (size_t k = 0; k < pool.writers.size(); ++k) {
    DiskWriter& writer = pool.writers[k];
    if (!await_task([&writer](SteadyClock::time_point until) { return writer.wait_until(until); })) {
      // Raises the flag shared with the writers before this one is detached, as it may still be
      // running when the run returns.
      targets.abandon->store(true);
      writer.detach();
      left_running = true;
      continue;
    }
    forge::Status written = writer.join();
    if (!written) {
      log_line("[Forge] Disk writer worker " + std::to_string(k) + " failed: " + written.error());
      // The workers' "channel closed" only follows from this error; the disk's own reason is the
      // one the user can act on.
      if (!failure || writer_gone) failure = "Write failed: " + written.error();
      // Cleared so that a second writer's error does not replace the first one's.
      writer_gone = false;
    }
  }
  if (left_running) {
    log_line(
        strprintf("[Forge] Stopping took longer than %lld ms; ending the run without waiting for the disk.",
                  static_cast<long long>(_options.stop_drain_limit.count())));
  }

  ticker_stop->store(true);
  ticker_wake->wake();
  ticker.join();

  ProgressSnapshot snapshot = _progress->snapshot(_task.total_bytes);
  const uint64_t written = snapshot.received;
  // Counts only this run's traffic. Adding it to the initial bytes stops at the 64-bit maximum
  // instead of wrapping.
  const uint64_t counter = network_bytes->load();
  uint64_t network = initial_bytes > std::numeric_limits<uint64_t>::max() - counter
                         ? std::numeric_limits<uint64_t>::max()
                         : initial_bytes + counter;
  if (_task.total_bytes > 0) {
    // Extra traffic relative to the file size: 1050 bytes received for a 1000-byte file give 5.00,
    // while a resumed run that fetched only 400 gives -60.00.
    double redundant = (static_cast<double>(counter) - static_cast<double>(_task.total_bytes)) * 100.0 /
                       static_cast<double>(_task.total_bytes);
    log_line(
        strprintf("[Forge Perf] SUMMARY file_bytes=%llu network_received=%llu redundant=%.2f%% written=%llu",
                  static_cast<ull>(_task.total_bytes), static_cast<ull>(counter), redundant,
                  static_cast<ull>(written)));
    // Refetched bytes can push the sum past the file: 300 initial plus 800 received is reported as
    // 1000 of 1000. The maximum below then keeps the figure from falling under what was written.
    network = std::min(network, _task.total_bytes);
  }
  network = std::max(network, written);

  if (failure) {
    log_line("[Forge] Execution error: " + *failure + ". Reporting failure.");
    emit("failed", written, network, std::move(snapshot.parts), *failure);
    return forge::make_error(*failure);
  }
  // Tested before the pause flag, so cancel wins when both are set. Unlike a failure or a pause,
  // it deletes the temporary data and reports zero bytes.
  if (_controls.cancel_requested->load()) {
    log_line("[Forge] Download cancelled. Cleaning up temp file.");
    _temp_file.reset();
    _part_files.clear();
    clean_up();
    emit("cancelled", 0, 0, _plan, std::nullopt);
    return forge::make_error("Cancelled");
  }
  // The temporary data stays on disk for a later run to resume from.
  if (_controls.pause_requested->load()) {
    log_line("[Forge] Download paused.");
    emit("paused", written, network, std::move(snapshot.parts), std::nullopt);
    return {};
  }
  if (_task.total_bytes > 0) {
    // Both the sum and every single part must be complete, so a surplus in one part cannot hide a
    // gap in another. With an unknown total there is nothing to compare and the check is skipped.
    bool covered = written >= _task.total_bytes;
    for (const ForgeDownloadPart& part : snapshot.parts) {
      if (part.downloaded_bytes < part_length(part)) covered = false;
    }
    if (!covered) {
      log_line(strprintf("[Forge] Finalize blocked: incomplete coverage (received %llu, total %llu).",
                         static_cast<ull>(written), static_cast<ull>(_task.total_bytes)));
      emit("failed", written, std::max(network, written), std::move(snapshot.parts),
           std::string("Download incomplete (coverage check failed)"));
      return forge::make_error("Download incomplete: coverage check failed");
    }
  }
  return finalise();
}

}  // namespace

// Builds a fresh Orchestrator for each call, as its plan, files and stop deadline belong to one
// run. The pause and cancel pointers in `controls` must not be null, and a failing worker sets the
// caller's cancel flag.
forge::Status execute_download_with_options(ForgeDownloadTask task, std::shared_ptr<ProgressEmitter> emitter,
                                            DownloadControls controls, const DownloadRunOptions& options) {
  Orchestrator orchestrator(std::move(task), std::move(emitter), std::move(controls), options);
  return orchestrator.run();
}

// The same run with default options.
forge::Status execute_download_inner(ForgeDownloadTask task, std::shared_ptr<ProgressEmitter> emitter,
                                     DownloadControls controls) {
  return execute_download_with_options(std::move(task), std::move(emitter), std::move(controls),
                                       DownloadRunOptions{});
}

}  // namespace api
