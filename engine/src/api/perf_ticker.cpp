/*
 * Turns a download's shared counters into speed samples and progress records. spawn_perf_ticker
 * starts a thread that alternates a sleep with PerfTicker::tick until a tick returns false, which
 * happens once a stop flag is set or the known size is reached. A tick reads the counters first,
 * measures rates against the values kept from the last sample, and emits its record last. Copies
 * of the handle share the thread.
 */
#include "api/perf_ticker.h"

#include <cstdio>
#include <limits>

#include "api/engine_log.h"

namespace api {
namespace {

constexpr double kBytesPerMiB = 1048576.0;

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

bool flag_set(const std::shared_ptr<std::atomic<bool>>& flag) { return flag && flag->load(); }

}  // namespace

// _last_time calls _now, so _now must stay declared before it. Starting _last_received at
// initial_bytes limits the first disk rate to what is received beyond that count.
PerfTicker::PerfTicker(PerfTickerInputs inputs, std::function<EngineClock::TimePoint()> now)
    : _in(std::move(inputs)),
      _now(now ? std::move(now) : [] { return std::chrono::steady_clock::now(); }),
      _last_time(_now()),
      _last_received(_in.initial_bytes) {}

bool PerfTicker::tick() {
  const ProgressSnapshot snap = _in.progress->snapshot(_in.total_bytes);
  const uint64_t received = snap.received;
  const uint64_t counter = _in.network_bytes ? _in.network_bytes->load() : 0;
  const uint64_t network_total = saturating_add(_in.initial_bytes, counter);
  // Bytes fetched again after a retry count twice on the network, so a known size caps the figure:
  // 900 initial plus 200 counted, of 1000 in total, reports 1000.
  const uint64_t reported_network =
      _in.total_bytes > 0 ? std::min(_in.total_bytes, network_total) : std::max(received, network_total);

  const auto now = _now();
  const auto elapsed = now - _last_time;
  // A tick that comes too soon leaves the _last_ values alone, so the next sample spans the whole
  // gap. 3 MiB more in 0.5 s gives 6 MiB/s; a counter that went down gives 0.
  if (elapsed >= kPerfMinSampleInterval) {
    const double seconds = std::max(std::chrono::duration<double>(elapsed).count(), 0.001);
    const uint64_t network_rate = static_cast<uint64_t>(
        static_cast<double>(counter > _last_network ? counter - _last_network : 0) / seconds);
    const uint64_t disk_rate = static_cast<uint64_t>(
        static_cast<double>(received > _last_received ? received - _last_received : 0) / seconds);
    const uint64_t pending = _in.budget ? _in.budget->queued() : 0;
    if (_in.controller) _in.controller->record_sample(pending, disk_rate, network_rate);
    const double progress = _in.total_bytes > 0
                                ? static_cast<double>(received) * 100.0 / static_cast<double>(_in.total_bytes)
                                : 0.0;
    char line[256];
    std::snprintf(line, sizeof line,
                  "[Forge Perf] t=%llums net=%.1fMB/s disk=%.1fMB/s limit=%zu active=%zu pending=%lluMiB "
                  "progress=%.1f%%",
                  static_cast<unsigned long long>(_in.controller ? _in.controller->elapsed_ms() : 0),
                  static_cast<double>(network_rate) / kBytesPerMiB,
                  static_cast<double>(disk_rate) / kBytesPerMiB,
                  _in.controller ? _in.controller->limit() : size_t{0},
                  _in.controller ? _in.controller->active() : size_t{0},
                  static_cast<unsigned long long>(pending >> 20), progress);
    log_line(line);
    _last_time = now;
    _last_network = counter;
    _last_received = received;
  }

  // Acted on only after the record is emitted, so the tick that sees a stop still reports its
  // counts.
  const bool stopping = flag_set(_in.pause_requested) || flag_set(_in.cancel_requested) || flag_set(_in.stop);

  ForgeDownloadProgress record;
  record.id = _in.id;
  record.status = "downloading";
  record.received_bytes = received;
  record.network_received_bytes = reported_network;
  record.total_bytes = _in.total_bytes;
  record.parts = snap.parts;
  if (_in.emitter) (void)_in.emitter->emit(record);

  if (stopping) return false;
  // Without a known size there is no "full": keep reporting until the run stops.
  return _in.total_bytes == 0 || received < _in.total_bytes;
}

void run_perf_ticker(PerfTickerInputs inputs, const EngineClock& clock) {
  PerfTicker ticker(std::move(inputs), clock.now);
  do {
    clock.sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kPerfTickInterval));
  } while (ticker.tick());
}

struct PerfTickerThread {
  std::mutex mutex;
  std::thread thread;
  ~PerfTickerThread() {
    if (thread.joinable()) thread.join();
  }
};

void PerfTickerHandle::join() const {
  if (!_thread) return;
  // Copies of a handle may join at the same time; the later one waits for the lock and then finds
  // nothing joinable.
  std::lock_guard<std::mutex> lock(_thread->mutex);
  if (_thread->thread.joinable()) _thread->thread.join();
}

PerfTickerHandle spawn_perf_ticker(PerfTickerInputs inputs, EngineClock clock) {
  auto run = std::make_shared<PerfTickerThread>();
  run->thread = std::thread([inputs = std::move(inputs), clock = std::move(clock)]() mutable {
    // An exception leaving the thread function would terminate the process, so a failure ends the
    // ticker with a log line instead.
    try {
      run_perf_ticker(std::move(inputs), clock);
    } catch (const std::exception& failure) {
      log_line(std::string("[Forge Perf] ticker stopped: ") + failure.what());
    } catch (...) {
      log_line("[Forge Perf] ticker stopped");
    }
  });
  return PerfTickerHandle(std::move(run));
}

}  // namespace api
