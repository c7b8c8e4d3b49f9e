#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "api/adaptive_smart_auto.h"
#include "api/byte_budget.h"
#include "api/engine_clock.h"
#include "api/records.h"
#include "api/shared_download_progress.h"

namespace api {

inline constexpr std::chrono::milliseconds kPerfTickInterval{500};
inline constexpr std::chrono::milliseconds kPerfMinSampleInterval{250};

struct PerfTickerInputs {
  std::string id;
  std::shared_ptr<ProgressEmitter> emitter;
  std::shared_ptr<SharedDownloadProgress> progress;
  std::shared_ptr<std::atomic<bool>> pause_requested;
  std::shared_ptr<std::atomic<bool>> cancel_requested;
  std::shared_ptr<std::atomic<bool>> stop;  // set by the orchestrator once the workers are done
  std::shared_ptr<ByteBudget> budget;       // its queued gauge is the pending figure
  std::shared_ptr<std::atomic<uint64_t>> network_bytes;
  std::shared_ptr<AdaptiveSmartAutoController> controller;
  uint64_t initial_bytes = 0;
  uint64_t total_bytes = 0;  // 0: no size given
};

// One download's perf ticker without its timer: each tick samples the rates (when enough time
// has passed), feeds the controller, logs the perf line and emits a "downloading" record.
class PerfTicker {
 public:
  PerfTicker(PerfTickerInputs inputs, std::function<EngineClock::TimePoint()> now);

  // One tick after the interval's sleep; false once the ticker should end.
  bool tick();

 private:
  PerfTickerInputs _in;
  std::function<EngineClock::TimePoint()> _now;
  EngineClock::TimePoint _last_time;
  uint64_t _last_network = 0;
  uint64_t _last_received = 0;
};

// Sleeps and ticks until the ticker ends, on the calling thread.
void run_perf_ticker(PerfTickerInputs inputs, const EngineClock& clock);

struct PerfTickerThread;

// A running ticker; join() waits until it has sent its last record. Dropping the last copy
// of a handle also waits.
class PerfTickerHandle {
 public:
  PerfTickerHandle() = default;
  explicit PerfTickerHandle(std::shared_ptr<PerfTickerThread> thread) : _thread(std::move(thread)) {}
  void join() const;

 private:
  std::shared_ptr<PerfTickerThread> _thread;
};

// Starts the ticker with the steady clock. It runs on a thread of its own rather than on the
// download runtime, so range workers that keep the runtime's threads busy cannot hold back
// the progress reports.
PerfTickerHandle spawn_perf_ticker(PerfTickerInputs inputs, EngineClock clock = EngineClock::system());

}  // namespace api
