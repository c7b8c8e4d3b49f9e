// forge-controller-bench: times the download controller as the app runs it, on a real history
// file and the real store thread, with an engine that only pretends to download. It measures how
// long loading a large history takes, how much of a core the UI thread and the store's writer
// spend while downloads report progress, and the longest single call of the UI thread's event
// loop; then it reopens the history file to check that throttled progress writes kept every
// running row recent. Figures go to standard output, one per line with its target.
//
//   forge-controller-bench [--rows N] [--downloads N] [--seconds S] [--rate HZ]
//                          [--mib-per-second M] [--work DIR]
//
// Exits 0 whether the targets were met or not; 1 when a result is wrong (a row not loaded or not
// persisted, a download that did not start), 2 on bad options.
#include "history_rows.h"
#include "steady_progress_engine.h"
#include "thread_cpu.h"
#include "timed_application.h"

#include "core/clock.h"
#include "download/application/download_controller.h"
#include "download/application/download_queue.h"
#include "download/data/download_repository.h"
#include "download/data/serial_download_store.h"

#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace kestrin::bench {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::steady_clock;

constexpr double kLoadTargetMs = 150;
constexpr double kUiCpuTargetPercent = 5;
// About one frame at 60 Hz, as 1000 / 60 is 16.7 ms.
constexpr double kLongestCallTargetMs = 16;
// Bytes of every added download: more than a run of the default length can fetch.
constexpr qint64 kNewDownloadBytes = qint64(4) << 30;
// Slack for timers that fire late on a loaded machine.
constexpr milliseconds kTimerSlack{250};
// Turns an operation that hangs into a reported failure after two minutes.
constexpr milliseconds kWaitLimit{120000};

// The defaults give 32 x 4 = 128 reports a second if all downloads run. In 30 s at 6 MiB/s a
// download receives 180 MiB, far below the size it is given, so none finishes during the
// measurement.
struct Options {
  int rows = 10000;
  int downloads = 32;
  double seconds = 30;
  int rate = 4;
  double mibPerSecond = 6;
  QString work = QDir::tempPath();
};

void usage() {
  std::fputs(
      "usage: forge-controller-bench [--rows N] [--downloads N] [--seconds S] [--rate HZ]\n"
      "                              [--mib-per-second M] [--work DIR]\n",
      stderr);
}

// Answers nothing for an unknown option, a missing value, trailing characters after a number or a
// value out of range. The help option ends the process here. For the work folder, --work wins over
// TMPDIR, which wins over the system's temporary folder.
std::optional<Options> parseOptions(int argc, char** argv) {
  Options o;
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && *tmp) o.work = QString::fromLocal8Bit(tmp);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      usage();
      std::exit(0);
    }
    // Past the help option, an argument must be followed by its value, so one at the very end is
    // rejected.
    if (i + 1 >= argc) return std::nullopt;
    const char* value = argv[++i];
    char* end = nullptr;
    if (arg == "--rows") {
      o.rows = static_cast<int>(std::strtol(value, &end, 10));
    } else if (arg == "--downloads") {
      o.downloads = static_cast<int>(std::strtol(value, &end, 10));
    } else if (arg == "--seconds") {
      o.seconds = std::strtod(value, &end);
    } else if (arg == "--rate") {
      o.rate = static_cast<int>(std::strtol(value, &end, 10));
    } else if (arg == "--mib-per-second") {
      o.mibPerSecond = std::strtod(value, &end);
    } else if (arg == "--work") {
      o.work = QString::fromLocal8Bit(value);
      // A path is not parsed as a number, so end is still null and the check below would reject
      // it.
      continue;
    } else {
      return std::nullopt;
    }
    // The parsers stop at the first character they cannot use: "10x" leaves end on the x and is
    // refused.
    if (!end || *end != '\0') return std::nullopt;
  }
  // The negated comparisons also refuse NaN, which strtod accepts and which would pass a test for
  // <= 0. The upper limit on the rate keeps 1000 / rate, the report interval in whole
  // milliseconds, at 1 or more.
  if (o.rows < 0 || o.downloads < 1 || !(o.seconds > 0) || o.rate < 1 || o.rate > 1000 ||
      !(o.mibPerSecond > 0))
    return std::nullopt;
  return o;
}

double ms(nanoseconds d) { return static_cast<double>(d.count()) / 1e6; }

// Counts and times the store's reads and writes on its own thread; the store is left as it is.
class MeteredRepository final : public DownloadRepository {
 public:
  explicit MeteredRepository(std::unique_ptr<DownloadRepository> inner) : _inner(std::move(inner)) {}
  std::vector<DownloadItem> fetchAll() override {
    const auto start = steady_clock::now();
    auto items = _inner->fetchAll();
    _fetchNs.fetch_add(std::chrono::duration_cast<nanoseconds>(steady_clock::now() - start).count());
    return items;
  }
  void upsert(const DownloadItem& item) override {
    const auto start = steady_clock::now();
    _inner->upsert(item);
    const auto took = std::chrono::duration_cast<nanoseconds>(steady_clock::now() - start).count();
    _upserts.fetch_add(1);
    _upsertNs.fetch_add(took);
    qint64 longest = _longestNs.load();
    // Keeps the maximum without a lock. A failed exchange reloads longest with the current value,
    // so the loop ends once this time is stored or another one at least as long is found.
    while (took > longest && !_longestNs.compare_exchange_weak(longest, took)) {
    }
  }
  void remove(const QString& id) override { _inner->remove(id); }

  qint64 upserts() const { return _upserts.load(); }
  nanoseconds upsertTime() const { return nanoseconds(_upsertNs.load()); }
  nanoseconds longestUpsert() const { return nanoseconds(_longestNs.load()); }
  nanoseconds fetchTime() const { return nanoseconds(_fetchNs.load()); }

 private:
  std::unique_ptr<DownloadRepository> _inner;
  // Atomic because the store's thread adds to these while the UI thread reads them.
  std::atomic<qint64> _upserts{0};
  std::atomic<qint64> _upsertNs{0};
  std::atomic<qint64> _longestNs{0};
  std::atomic<qint64> _fetchNs{0};
};

// Runs the event loop until the future finished; false when the limit passed first.
template <class T>
bool waitFor(const QFuture<T>& future, milliseconds limit = kWaitLimit) {
  // A future that is already finished returns without running the event loop at all.
  if (future.isFinished()) return true;
  QEventLoop loop;
  QFutureWatcher<T> watcher;
  QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
  // The loop is the timer's context object, so a timeout still pending when this function returns
  // is dropped with it.
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  watcher.setFuture(future);  // reports finished also for a future that finished meanwhile
  loop.exec();
  // The loop quits for the result as well as for the limit; the state of the future tells which it
  // was.
  return future.isFinished();
}

// Starts an operation from an event of the loop, as a click or a provider of the app does, so
// that its synchronous part counts as a UI call too; then waits for it like waitFor.
template <class T>
std::optional<QFuture<T>> callFromLoop(const std::function<QFuture<T>()>& start,
                                       milliseconds limit = kWaitLimit) {
  // Stays empty until the queued call has run, which tells an operation that never started from
  // one that did.
  std::optional<QFuture<T>> started;
  QEventLoop loop;
  QFutureWatcher<T> watcher;
  QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  // Queued, so start() does not run here but as an event inside exec() below. The references it
  // captures stay valid, because a call still pending is discarded together with the loop.
  QMetaObject::invokeMethod(
      &loop,
      [&] {
        started = start();
        watcher.setFuture(*started);
      },
      Qt::QueuedConnection);
  loop.exec();
  // A caller that gets a future can rely on it being finished. Whether it succeeded is a separate
  // question, answered by failureOf.
  if (!started || !started->isFinished()) return std::nullopt;
  return started;
}

// The failure text of a finished future, empty when it succeeded.
template <class T>
std::string failureOf(const QFuture<T>& future) {
  try {
    // Waiting on a finished future returns at once and rethrows the exception stored in it. The
    // copy is needed because the call is not const; it shares the state of the original.
    QFuture<T>(future).waitForFinished();
    return {};
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Writes the history in a child process, so that neither its memory nor its time count against
// the process that is measured.
bool seedHistory(const Options& o, const QString& downloads, const QString& databases) {
  const auto start = steady_clock::now();
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    int code = 0;
    try {
      // Lives inside the try block so that its destructor runs before _exit, which would skip it.
      SqliteDownloadRepository repository(databases);
      for (const auto& item : makeHistory(o.rows, downloads, QDateTime::currentDateTime()))
        repository.upsert(item);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "seeding the history failed: %s\n", e.what());
      code = 1;
    }
    // _exit does not flush the standard streams, so a message still buffered would be lost.
    std::fflush(nullptr);
    // Leaves without the exit handlers and static destructors that the child inherited from its
    // parent.
    _exit(code);
  }
  int status = 0;
  // A child killed by a signal counts as a failure too, not just one that exits with a nonzero
  // code.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  const QString path = QDir(databases).filePath(QString::fromLatin1(kDownloadDatabaseFileName));
  // QFileInfo gives size 0 for a file that does not exist, so the sum also holds when there is no
  // log beside the database.
  std::printf("# %d history rows written in %.1f s to %s (%.1f MiB with its log)\n", o.rows,
              std::chrono::duration<double>(steady_clock::now() - start).count(), qPrintable(path),
              static_cast<double>(QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size()) /
                  (1024.0 * 1024.0));
  return true;
}

// CPU times and wall time read together, so that two snapshots give the load between them. It must
// be taken on the UI thread, because the ui field is the time of whichever thread calls take().
struct CpuSnapshot {
  steady_clock::time_point wall;
  nanoseconds ui{0};
  nanoseconds process{0};
  std::map<pid_t, ThreadCpu> threads;

  static CpuSnapshot take() {
    CpuSnapshot s;
    s.wall = steady_clock::now();
    s.ui = callingThreadCpu();
    s.process = processCpu();
    s.threads = readThreadCpu();
    return s;
  }
};

// CPU time one thread used between the snapshots; zero when it is absent from either, since there
// is then nothing to subtract.
nanoseconds threadDelta(const CpuSnapshot& from, const CpuSnapshot& to, pid_t tid) {
  auto a = from.threads.find(tid);
  auto b = to.threads.find(tid);
  if (a == from.threads.end() || b == to.threads.end()) return nanoseconds(0);
  return b->second.cpu - a->second.cpu;
}

void printTarget(bool pass, const char* text) { std::printf("  %s %s\n", pass ? "PASS" : "MISS", text); }

// Runs the phases in order: load, add, report progress, compare the history with the reports,
// print. The recorder of UI calls is started and stopped around the first three separately, so
// their figures do not mix. The phases build on each other: the rows loaded and the downloads
// added here are what the later checks expect to find.
int run(TimedApplication& app, const Options& o, const QString& downloads, const QString& databases) {
  bool wrong = false;
  // Notes a wrong result and goes on, so that one failure does not hide the remaining checks and
  // figures.
  const auto fail = [&wrong](const QString& text) {
    std::printf("WRONG: %s\n", qPrintable(text));
    wrong = true;
  };

  // The store's writer is the one thread its constructor adds.
  const std::set<pid_t> before = threadIds();
  auto counting = std::make_unique<MeteredRepository>(std::make_unique<SqliteDownloadRepository>(databases));
  MeteredRepository* counter = counting.get();  // lives as long as the store
  auto store = std::make_unique<SerialDownloadStore>(std::move(counting));
  std::optional<pid_t> storeThread;
  // One new thread gives its id. If two appeared, the second clears the result rather than guess,
  // and the writer's time is then counted with the other threads.
  for (pid_t tid : threadIds())
    if (!before.count(tid)) storeThread = storeThread ? std::optional<pid_t>() : std::optional<pid_t>(tid);

  SystemClock clock;
  // MiB to bytes: the default 6 becomes 6291456 bytes a second.
  const qint64 perDownload = static_cast<qint64>(o.mibPerSecond * 1024 * 1024);
  auto engine = std::make_shared<SteadyProgressEngine>(
      SteadyProgressEngine::Options{.reportsPerSecond = o.rate, .bytesPerSecond = perDownload, .parts = 8});
  AppSettings::Fields fields;
  // Asks for as many downloads at once as will be added, so that what keeps some of them pending
  // is the queue's own limit.
  fields.maxConcurrentDownloads = o.downloads;
  fields.maxConnectionsPerDownload = 8;
  fields.defaultDownloadDirectory = downloads;
  const AppSettings settings(fields);
  // Errors the controller reports through its sink do not reach the futures, so they are counted
  // here and fail the run at the end.
  int loggedErrors = 0;
  const QString folder = downloads;
  auto controller = std::make_unique<DownloadController>(DownloadController::Collaborators{
      .store = store.get(),
      .engine = engine,
      .extractor = nullptr,
      .settings = [settings] { return settings; },
      .debridResolver = nullptr,
      .fileActions = nullptr,
      .errorSink =
          [&loggedErrors](const QString& source, const std::exception& error, const std::optional<QString>&) {
            ++loggedErrors;
            std::fprintf(stderr, "# logged by the controller: %s: %s\n", qPrintable(source), error.what());
          },
      .clock = &clock,
      .directories = std::make_shared<DownloadDirectoryResolver>(DownloadDirectoryResolver::Lookups{
          .hostDownloadsDirectory = {},
          .platformDownloadsDirectory = [folder] { return folder; },
          .documentsDirectory = [folder] { return folder; },
          .temporaryDirectory = [] { return QDir::tempPath(); },
      }),
  });

  // --- load ---
  std::optional<steady_clock::time_point> listSetAt;
  std::size_t loadedCount = 0;
  Subscription firstList = controller->listen([&](const std::vector<DownloadItem>& list) {
    // Later changes of the list must not move the time or the count.
    if (listSetAt) return;
    listSetAt = steady_clock::now();
    loadedCount = list.size();
  });
  app.startRecording();
  const auto loadStart = steady_clock::now();
  const auto loading = callFromLoop<void>([&] { return controller->load(); });
  const auto loadDone = steady_clock::now();
  app.stopRecording();
  // Stops listening before the adding phase, where this handler would add calls that have nothing
  // to do with the phase.
  firstList.reset();
  const auto loadCalls = app.figures();
  if (!loading) {
    fail(QStringLiteral("load did not complete"));
  } else if (const auto error = failureOf(*loading); !error.empty()) {
    fail(QStringLiteral("load failed: ") + QString::fromStdString(error));
  }
  if (!listSetAt) {
    fail(QStringLiteral("load never set the list"));
    // Gives the subtraction below a value; the run already counts as wrong.
    listSetAt = loadDone;
  }
  if (loadedCount != static_cast<std::size_t>(o.rows))
    fail(QStringLiteral("load gave %1 items for %2 stored rows").arg(loadedCount).arg(o.rows));
  const double loadMs = ms(*listSetAt - loadStart);
  std::printf("# load: %zu items; fetchAll took %.1f ms on the writer; load() completed after %.1f ms\n",
              loadedCount, ms(counter->fetchTime()), ms(loadDone - loadStart));
  std::printf("# load: longest ui call %.1f ms (%s)\n", ms(loadCalls.longest),
              qPrintable(loadCalls.longestWhat));

  // --- adding ---
  app.startRecording();
  const auto addStart = steady_clock::now();
  nanoseconds longestAdd{0};
  // One download at a time, as a user adds links: the next starts when the previous future has
  // finished or the wait has run out.
  for (int i = 0; i < o.downloads; ++i) {
    const auto start = steady_clock::now();
    const auto adding = callFromLoop<void>([&] {
      return controller->addMetadata(makeNewDownload(i, kNewDownloadBytes),
                                     AddDownloadOptions{
                                         .duplicateAction = DuplicateDownloadAction::ask,
                                         .destinationDirectory = downloads,
                                         .startMode = DownloadStartMode::downloadNow,
                                     });
    });
    if (!adding) {
      fail(QStringLiteral("adding download %1 did not complete").arg(i));
    } else if (const auto error = failureOf(*adding); !error.empty()) {
      fail(QStringLiteral("adding download %1 failed: %2").arg(i).arg(QString::fromStdString(error)));
    }
    // Covers the whole way from the queued call to the finished future, so it can be longer than
    // any single UI call within it.
    longestAdd = std::max(longestAdd, std::chrono::duration_cast<nanoseconds>(steady_clock::now() - start));
  }
  const auto addTook = steady_clock::now() - addStart;
  app.stopRecording();
  const auto addCalls = app.figures();
  // Waits until the writes of the adding phase are done. Otherwise they would be counted as
  // progress writes and could break the throttle check.
  if (!waitFor(store->flush())) fail(QStringLiteral("the store did not drain after adding"));
  const std::vector<QString> running = engine->runningIds();
  // The queue clamps the limit it is given, so with many downloads fewer may run than were added.
  // The rest stay pending and are left out of the checks on running rows.
  const auto expectedRunning =
      static_cast<std::size_t>(std::min<qint64>(o.downloads, clampConcurrencyLimit(o.downloads)));
  std::printf(
      "# add: %d downloads in %.1f ms (longest add %.1f ms, longest ui call %.1f ms: %s); %zu running, the "
      "rest pending (the queue runs at most %lld at once)\n",
      o.downloads, ms(addTook), ms(longestAdd), ms(addCalls.longest), qPrintable(addCalls.longestWhat),
      running.size(), static_cast<long long>(clampConcurrencyLimit(o.downloads)));
  if (running.size() != expectedRunning)
    fail(QStringLiteral("%1 downloads run on the engine, expected %2")
             .arg(running.size())
             .arg(expectedRunning));

  // --- progress ---
  const qint64 writesBefore = counter->upserts();
  const nanoseconds upsertTimeBefore = counter->upsertTime();
  CpuSnapshot from;
  CpuSnapshot to;
  {
    QEventLoop loop;
    // A precise timer, since a coarse one may be 5 % off, which is 1.5 s in a run of 30 s. The
    // reports and the recording end before the snapshot, so printing and checking stay out of the
    // figures.
    QTimer::singleShot(milliseconds(static_cast<qint64>(o.seconds * 1000)), Qt::PreciseTimer, &loop, [&] {
      engine->stopReporting();
      app.stopRecording();
      to = CpuSnapshot::take();
      loop.quit();
    });
    // Taken before the first report is started, so the cost of starting falls inside the measured
    // window. The timer above cannot fire earlier than exec().
    from = CpuSnapshot::take();
    app.startRecording();
    engine->startReporting();
    loop.exec();
  }
  const auto calls = app.figures();
  // The measured time and not the one asked for, so a timer that fires late does not distort the
  // percentages.
  const double wallS = std::chrono::duration<double>(to.wall - from.wall).count();
  const nanoseconds uiCpu = to.ui - from.ui;
  // Zero when the thread was not identified; its time then remains in the rest computed below.
  const nanoseconds storeCpu = storeThread ? threadDelta(from, to, *storeThread) : nanoseconds(0);
  // Three clocks of slightly different grain: never show the rest below zero.
  const nanoseconds otherCpu = std::max(nanoseconds(0), (to.process - from.process) - uiCpu - storeCpu);
  // Share of one core: 1.5 s of CPU time in 30 s is 5 %. Several busy threads together can pass
  // 100 %.
  const auto percent = [wallS](nanoseconds cpu) {
    return 100.0 * static_cast<double>(cpu.count()) / 1e9 / wallS;
  };

  // --- what the store holds ---
  if (!waitFor(store->flush())) fail(QStringLiteral("the store did not drain after the run"));
  // Read after the flush, so writes still waiting when the reports stopped are counted as well.
  // Their CPU time is not, as the snapshot was taken earlier.
  const qint64 writes = counter->upserts() - writesBefore;
  const nanoseconds writeTime = counter->upsertTime() - upsertTimeBefore;
  const milliseconds interval(1000 / o.rate);
  // How far a stored row may lag: one persist interval, one more report to trigger the write, and
  // the slack. At 4 reports a second with an interval of 2 s that is 2000 + 250 + 250 = 2500 ms.
  const milliseconds freshness = DownloadController::kPersistInterval + interval + kTimerSlack;
  milliseconds stalest{0};
  std::size_t fresh = 0;
  std::vector<DownloadItem> rows;
  try {
    // A second repository on the same folder reads what was really stored, not what the controller
    // or the store holds in memory.
    rows = SqliteDownloadRepository(databases).fetchAll();
  } catch (const std::exception& e) {
    fail(QStringLiteral("reopening the history failed: ") + QString::fromUtf8(e.what()));
  }
  // Pending downloads have rows too, so by default 10000 + 32 = 10032 are expected.
  if (rows.size() != static_cast<std::size_t>(o.rows + o.downloads))
    fail(QStringLiteral("the history holds %1 rows, expected %2").arg(rows.size()).arg(o.rows + o.downloads));
  // For a running download, the list must show the last report exactly, while the stored row may
  // be older but must equal some report and be recent enough.
  for (const QString& id : running) {
    const auto& reports = engine->reports(id);
    const auto row =
        std::find_if(rows.begin(), rows.end(), [&id](const DownloadItem& r) { return r.id() == id; });
    const auto shown = std::find_if(controller->state().begin(), controller->state().end(),
                                    [&id](const DownloadItem& r) { return r.id() == id; });
    // Checked first because back() on an empty list is undefined.
    if (reports.empty()) {
      fail(QStringLiteral("download %1 never reported").arg(id));
      continue;
    }
    if (shown == controller->state().end() || shown->receivedBytes() != reports.back().receivedBytes)
      fail(QStringLiteral("the list does not show the last report of %1").arg(id));
    if (row == rows.end() || row->status() != DownloadStatus::downloading) {
      fail(QStringLiteral("the row of running download %1 is missing or not downloading").arg(id));
      continue;
    }
    // Looks from the newest report back, so if a byte count was reported twice the later time is
    // used and the lag is not overstated.
    const auto match = std::find_if(
        reports.rbegin(), reports.rend(),
        [&row](const SteadyProgressEngine::Report& r) { return r.receivedBytes == row->receivedBytes(); });
    if (match == reports.rend()) {
      fail(QStringLiteral("the row of %1 holds %2 bytes, which no report gave")
               .arg(id)
               .arg(row->receivedBytes()));
      continue;
    }
    // The lag is the time between two reports, not the time since the write. A row that matches
    // the report at 28.25 s when the last came at 30 s is 1750 ms behind.
    const milliseconds behind = reports.back().at - match->at;
    stalest = std::max(stalest, behind);
    if (behind <= freshness) {
      ++fresh;
    } else {
      fail(QStringLiteral("the row of %1 is %2 ms behind its last report").arg(id).arg(behind.count()));
    }
  }
  // One write per running download every 2 s, one more per 32 MiB and one for the first report
  // after a quiet start; every report written would be rate times as many.
  const auto windowMs = static_cast<qint64>(std::ceil(wallS * 1000));
  // For 32 downloads running 30 s at 6 MiB/s: 32 x (30000 / 2000 + 2) = 544 by time, 5760 MiB / 32
  // MiB = 180 by size, plus 1, so 725 writes against 3840 reports. The division drops a started
  // interval, which the extra writes per download make up for.
  const qint64 bound =
      static_cast<qint64>(running.size()) * (windowMs / DownloadController::kPersistInterval.count() + 2) +
      engine->reportedBytes() / DownloadController::kPersistBytes + 1;
  if (writes > bound)
    fail(QStringLiteral("%1 progress rows written, more than the throttle allows (%2)")
             .arg(writes)
             .arg(bound));
  if (loggedErrors > 0) fail(QStringLiteral("the controller logged %1 error(s)").arg(loggedErrors));

  // --- figures ---
  const double uiPercent = percent(uiCpu);
  const double longestMs = ms(calls.longest);
  std::printf(
      "# progress: %.1f s, %zu downloads reporting %d times a second at %.1f MiB/s each, %zu ui calls\n",
      wallS, running.size(), o.rate, o.mibPerSecond, calls.calls);
  std::printf("load: %.1f ms (target < %.0f ms)\n", loadMs, kLoadTargetMs);
  std::printf("ui cpu: %.2f %% of one core (target < %.0f %%)\n", uiPercent, kUiCpuTargetPercent);
  std::printf("store cpu: %.2f %% (writer thread %s)\n", percent(storeCpu),
              storeThread ? qPrintable(QString::number(*storeThread)) : "not found: counted with the others");
  std::printf("other threads cpu: %.2f %%\n", percent(otherCpu));
  std::printf("longest ui call: %.2f ms (target <= %.0f ms; %s)\n", longestMs, kLongestCallTargetMs,
              qPrintable(calls.longestWhat));
  // The mean is given as 0 when no call was recorded, which avoids a division by zero.
  std::printf("p99 ui call: %.3f ms (mean %.3f ms)\n", ms(calls.p99),
              calls.calls ? ms(calls.total) / static_cast<double>(calls.calls) : 0.0);
  std::printf("peak rss: %.1f MiB\n", static_cast<double>(peakRssKib()) / 1024.0);
  std::printf(
      "store writes: %lld rows in %.1f s, %.2f ms each on the writer (throttle allows %lld; %lld reports)\n",
      static_cast<long long>(writes), wallS, writes ? ms(writeTime) / static_cast<double>(writes) : 0.0,
      static_cast<long long>(bound), static_cast<long long>(engine->progressReports()));
  std::printf(
      "persisted progress: %zu of %zu running rows recent, the stalest %lld ms behind its last report "
      "(bound %lld ms)\n",
      fresh, running.size(), static_cast<long long>(stalest.count()),
      static_cast<long long>(freshness.count()));

  std::printf("== targets\n");
  // snprintf cuts a longer text to this size and still terminates it.
  char line[160];
  std::snprintf(line, sizeof line, "load %.1f ms < %.0f ms", loadMs, kLoadTargetMs);
  printTarget(loadMs < kLoadTargetMs, line);
  std::snprintf(line, sizeof line, "ui cpu %.2f %% < %.0f %%", uiPercent, kUiCpuTargetPercent);
  printTarget(uiPercent < kUiCpuTargetPercent, line);
  std::snprintf(line, sizeof line, "longest ui call %.2f ms <= %.0f ms", longestMs, kLongestCallTargetMs);
  printTarget(longestMs <= kLongestCallTargetMs, line);
  // Not in the progress window, but the same frame budget: the UI thread stalls as long.
  std::snprintf(line, sizeof line, "longest ui call while loading %.2f ms <= %.0f ms", ms(loadCalls.longest),
                kLongestCallTargetMs);
  printTarget(ms(loadCalls.longest) <= kLongestCallTargetMs, line);
  std::snprintf(line, sizeof line, "longest ui call while adding a link %.2f ms <= %.0f ms",
                ms(addCalls.longest), kLongestCallTargetMs);
  // This is the longest call over all the adds, not an average, so one slow add is enough to miss
  // the target.
  printTarget(ms(addCalls.longest) <= kLongestCallTargetMs, line);
  std::printf("  %s results: rows loaded, downloads started, progress persisted and throttled\n",
              wrong ? "WRONG" : "OK");

  // The controller uses the store through a plain pointer, so it goes first. Destroying the store
  // also destroys the metering repository, after which counter must not be used.
  controller.reset();
  store.reset();
  return wrong ? 1 : 0;
}

}  // namespace

}  // namespace kestrin::bench

int main(int argc, char** argv) {
  using namespace kestrin::bench;
  // Options are settled before anything is created, so a bad command line leaves no folder behind.
  const auto options = parseOptions(argc, argv);
  if (!options) {
    usage();
    return 2;
  }
  // Creates missing parent folders too; QTemporaryDir makes just the last one.
  QDir().mkpath(options->work);
  // The X characters are replaced to give a unique name, so runs side by side do not share a
  // history. The folder and the history in it are removed when main returns.
  QTemporaryDir dir(QDir(options->work).filePath(QStringLiteral("kestrin-controller-bench.XXXXXX")));
  if (!dir.isValid()) {
    std::fprintf(stderr, "cannot create a folder in %s\n", qPrintable(options->work));
    return 1;
  }
  const QString downloads = dir.filePath(QStringLiteral("Downloads"));
  const QString databases = dir.filePath(QStringLiteral("databases"));
  QDir().mkpath(downloads);
  // Before the application and its threads exist: the child that writes the history is then a
  // copy of a process with one thread.
  if (!seedHistory(*options, downloads, databases)) {
    std::fprintf(stderr, "writing the history failed\n");
    return 1;
  }
  // Must exist before run(), whose waits all need an event loop. Declared after the folder, it is
  // destroyed before the folder is removed.
  TimedApplication app(argc, argv);
  return run(app, *options, downloads, databases);
}
