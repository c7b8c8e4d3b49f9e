#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>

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

// A running ticker; join() waits until it has sent its last record.
class PerfTickerHandle {
 public:
  PerfTickerHandle() = default;
  explicit PerfTickerHandle(std::shared_future<void> done) : _done(std::move(done)) {}
  void join() const {
    if (_done.valid()) _done.wait();
  }

 private:
  std::shared_future<void> _done;
};

// Starts the ticker on the download runtime's timers (it holds no thread while waiting).
PerfTickerHandle spawn_perf_ticker(PerfTickerInputs inputs);

}  // namespace api
