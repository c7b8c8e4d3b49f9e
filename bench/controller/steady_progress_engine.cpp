/*
 * Simulates transfers with timers instead of a network. start files a run under its item id and
 * returns a future; while reporting is on, each timer tick enters reportProgress, which advances
 * the byte count, logs it and calls the run's onUpdate. pause and cancel both end in stop, which
 * removes the run, sends a last update and finishes the future. Nothing locks the shared run map,
 * so the calls and the timers belong on one thread with an event loop.
 */
#include "steady_progress_engine.h"

#include <algorithm>

namespace kestrin::bench {

namespace {

// A rate below 1 counts as 1. The division drops fractions: 4 reports a second give 250 ms, 3 give
// 333 ms, and rates above 1000 give 0 ms.
std::chrono::milliseconds reportInterval(int reportsPerSecond) {
  return std::chrono::milliseconds(1000 / std::max(1, reportsPerSecond));
}

// The future is already finished when it is returned, since stop does its work before pause
// returns.
QFuture<void> doneFuture() {
  QPromise<void> done;
  done.start();
  done.finish();
  return done.future();
}

}  // namespace

SteadyProgressEngine::SteadyProgressEngine(Options options)
    : _options(options), _epoch(std::chrono::steady_clock::now()) {}

SteadyProgressEngine::~SteadyProgressEngine() {
  // Runs still open end as the native engine's do when the app quits: unfinished.
  for (auto& [id, run] : _runs) run.timer.reset();
}

std::chrono::milliseconds SteadyProgressEngine::elapsed() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - _epoch);
}

QFuture<void> SteadyProgressEngine::start(const DownloadItem& item, UpdateFn onUpdate) {
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  // emplace would keep an existing entry, so a restart has to drop the old run first. That run
  // gets no closing update, and destroying its unfinished promise cancels its future.
  _runs.erase(item.id());
  Run& run =
      _runs.emplace(item.id(), Run{item, std::move(onUpdate), promise, nullptr, item.receivedBytes(), {}})
          .first->second;
  // The controller writes the row of a start at once: until the first throttled write, that is
  // the value the history holds.
  run.reports.push_back(Report{elapsed(), item.receivedBytes()});
  // With reporting off the run waits without a timer until startReporting arms it.
  if (_reporting) armTimer(run, reportInterval(_options.reportsPerSecond));
  return promise->future();
}

QFuture<void> SteadyProgressEngine::pause(const QString& id) {
  stop(id, DownloadStatus::paused);
  return doneFuture();
}

void SteadyProgressEngine::cancel(const QString& id) { stop(id, DownloadStatus::cancelled); }

// An unknown id is ignored, so stopping twice is harmless to the map. The run leaves the map
// before onUpdate is called, so a callback that looks up or restarts the same id does not meet the
// old entry. The promise finishes last, after the final status has been delivered.
void SteadyProgressEngine::stop(const QString& id, DownloadStatus status) {
  auto it = _runs.find(id);
  if (it == _runs.end()) return;
  Run run = std::move(it->second);
  _runs.erase(it);
  run.timer.reset();
  run.onUpdate(run.started.copyWith({.receivedBytes = run.received, .status = status, .bytesPerSecond = 0}));
  run.promise->finish();
}

void SteadyProgressEngine::startReporting() {
  _reporting = true;
  // Spread the first reports over one interval, as transfers that started at different moments
  // report at different moments.
  const auto interval = reportInterval(_options.reportsPerSecond);
  const auto count = static_cast<qint64>(std::max<std::size_t>(_runs.size(), 1));
  qint64 i = 0;
  // Multiplying before dividing keeps the spacing even: five runs at 250 ms start at 0, 50, 100,
  // 150 and 200 ms.
  for (auto& [id, run] : _runs) armTimer(run, interval * i++ / count);
}

void SteadyProgressEngine::stopReporting() {
  _reporting = false;
  // The runs stay in the map with their byte counts, so a later startReporting continues from
  // there.
  for (auto& [id, run] : _runs) run.timer.reset();
}

void SteadyProgressEngine::armTimer(Run& run, std::chrono::milliseconds firstIn) {
  // The timer callback keeps the id, not a reference to the run, and reportProgress looks the run
  // up again on each tick.
  const QString id = run.started.id();
  run.timer = std::make_unique<QTimer>();
  run.timer->setTimerType(Qt::PreciseTimer);
  QTimer* timer = run.timer.get();
  const auto interval = reportInterval(_options.reportsPerSecond);
  // The first timeout comes after firstIn, every later one after a whole interval.
  run.timer->setSingleShot(true);
  // The timer is also the context object, so destroying it removes the connection that uses its
  // pointer.
  QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, interval] {
    // With firstIn 50 and an interval of 250 ms, the ticks come at 50, 300 and 550 ms. The restart
    // precedes reportProgress because the callback there may stop the run and destroy this timer.
    if (timer->isSingleShot()) {
      timer->setSingleShot(false);
      timer->start(interval);
    }
    reportProgress(id);
  });
  run.timer->start(firstIn);
}

std::vector<DownloadPartProgress> SteadyProgressEngine::partsFor(const DownloadItem& item, qint64 received,
                                                                 qint64 speed) const {
  // With 3 parts, a total of 10 and 5 received, the ranges are 0-2, 3-5 and 6-9 and the shares are
  // 2, 2 and 1. A share is capped at its range's length.
  const qint64 count = std::max(1, _options.parts);
  const qint64 total = item.totalBytes();
  const qint64 span = total / count;
  std::vector<DownloadPartProgress> parts;
  parts.reserve(static_cast<std::size_t>(count));
  for (qint64 i = 0; i < count; ++i) {
    const qint64 startByte = i * span;
    const qint64 endByte = i == count - 1 ? total - 1 : startByte + span - 1;
    const qint64 length = endByte - startByte + 1;
    // Parts move at the same pace; the first ones take the remainder.
    const qint64 share = received / count + (i < received % count ? 1 : 0);
    parts.push_back(DownloadPartProgress{.index = i,
                                         .startByte = startByte,
                                         .endByte = endByte,
                                         .downloadedBytes = std::min(share, length),
                                         .bytesPerSecond = speed / count});
  }
  return parts;
}

void SteadyProgressEngine::reportProgress(const QString& id) {
  auto it = _runs.find(id);
  if (it == _runs.end()) return;
  Run& run = it->second;
  // Within ±10 % of the nominal rate, as a real transfer wobbles.
  std::uniform_int_distribution<qint64> wobble(90, 110);
  const qint64 speed = _options.bytesPerSecond * wobble(_random) / 100;
  // The step follows the nominal rate, not the measured time, so a late tick still adds one step.
  // At 6291456 bytes a second and 4 reports, a wobble of 90 gives 5662310 / 4 = 1415577 bytes.
  const qint64 step = speed / std::max(1, _options.reportsPerSecond);
  const qint64 total = run.started.totalBytes();
  // A known total is held one byte short, so a run does not finish by itself and lasts until it is
  // stopped. Without a positive total the count just grows.
  run.received = total > 0 ? std::min(total - 1, run.received + step) : run.received + step;
  _reportedBytes += step;
  ++_progressReports;
  run.reports.push_back(Report{elapsed(), run.received});
  // Called through a copy because the callback may stop this download, which destroys the run and
  // the function stored in it.
  const UpdateFn onUpdate = run.onUpdate;
  onUpdate(run.started.copyWith({.totalBytes = total,
                                 .receivedBytes = run.received,
                                 .status = DownloadStatus::downloading,
                                 .bytesPerSecond = speed,
                                 .connectionCount = _options.parts,
                                 .connectionParts = partsFor(run.started, run.received, speed),
                                 .clearError = true}));
}

std::vector<QString> SteadyProgressEngine::runningIds() const {
  std::vector<QString> ids;
  for (const auto& [id, run] : _runs) ids.push_back(id);
  return ids;
}

// The reference points into the run and is valid until that id is stopped or started again. An
// unknown id gets a shared empty list.
const std::vector<SteadyProgressEngine::Report>& SteadyProgressEngine::reports(const QString& id) const {
  static const std::vector<Report> none;
  auto it = _runs.find(id);
  return it == _runs.end() ? none : it->second.reports;
}

}  // namespace kestrin::bench
