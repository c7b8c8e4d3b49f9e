/*
 * Lets a test drive a real download controller by hand. Seeded rows go into the history database,
 * load() brings them into the controller, and the controller then calls the scripted engine, where
 * a run stays open until the test or a stop request ends it. Reports travel back through the
 * callback stored with the run, and the end travels through its future. Follow-up work sits in the
 * event loop and the store's queue, so state is read after settle() or finish(). The controller
 * holds a plain pointer to the store and must be destroyed before it.
 */
#pragma once

// A controller on fake time, a scripted engine, a real history file and real temporary files.
#include "download/application/download_controller.h"
#include "download/data/download_repository.h"
#include "download/data/http_download_engine.h"

#include "../forge/qt_await.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPromise>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kestrin::controller_test {

// An engine whose runs end only when the test says so.
class ScriptedEngine final : public DownloadEngine {
 public:
  // One entry per start() call. An id that is restarted gets a further entry, and the last one
  // counts as its current run.
  struct Run {
    DownloadItem started;
    DownloadItem last;  // what the run reported last; the next report builds on it
    UpdateFn onUpdate;
    // A QPromise destroyed before it finishes cancels its future, so the run keeps it alive until
    // the test ends it.
    std::shared_ptr<QPromise<void>> promise;
    bool ended = false;
  };

  // On pause, report "paused" and end the run, as the native engine does; off: never stop.
  bool stopsOnPause = true;
  // When off, cancel() is recorded but the run stays open, which makes the controller wait for its
  // stop limit.
  bool stopsOnCancel = true;

  QFuture<void> start(const DownloadItem& item, UpdateFn onUpdate) override {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    starts.push_back(item);
    runs[item.id()].push_back(Run{item, item, std::move(onUpdate), promise});
    return promise->future();
  }
  // The returned future is already finished even when the run goes on, so only the future from
  // start() tells that a run has ended.
  QFuture<void> pause(const QString& id) override {
    pauses.push_back(id);
    if (stopsOnPause && isRunning(id)) {
      // The report goes out before the end, so the item already shows as paused when the run's
      // future finishes.
      report(id, {.status = DownloadStatus::paused});
      end(id);
    }
    QPromise<void> done;
    done.start();
    done.finish();
    return done.future();
  }
  void cancel(const QString& id) override {
    cancels.push_back(id);
    if (stopsOnCancel && isRunning(id)) {
      report(id, {.status = DownloadStatus::cancelled});
      end(id);
    }
  }

  // An unknown id counts as not running. The lookup uses find() so that asking does not create an
  // entry.
  bool isRunning(const QString& id) const {
    auto it = runs.find(id);
    return it != runs.end() && !it->second.empty() && !it->second.back().ended;
  }
  int runningCount() const {
    int n = 0;
    for (const auto& [id, list] : runs)
      for (const auto& r : list) n += r.ended ? 0 : 1;
    return n;
  }
  // Throws for an id that was never started. The reference holds until the next start of the same
  // id, because the vector may then move its elements.
  Run& current(const QString& id) { return runs.at(id).back(); }

  // Sends an update built from the run's last report, as the engine carries its parts along.
  void report(const QString& id, const DownloadItem::Changes& changes) {
    Run& r = current(id);
    r.last = r.last.copyWith(changes);
    r.onUpdate(r.last);
  }
  // A second call does nothing, so a promise is not finished twice through this path.
  void end(const QString& id) {
    Run& r = current(id);
    if (r.ended) return;
    // Set before the promise finishes, so code woken by the future already sees the run as ended.
    r.ended = true;
    r.promise->finish();
  }
  void complete(const QString& id, qint64 bytes) {
    report(id, {.totalBytes = bytes, .receivedBytes = bytes, .status = DownloadStatus::completed});
    end(id);
  }
  // Fails the way the native adapter does: a final "failed" report, then the error.
  void fail(const QString& id, const QString& message, bool reportFirst = true) {
    // Without the report, the exception in the future is the controller's only sign of the
    // failure.
    if (reportFirst) report(id, {.status = DownloadStatus::failed, .errorMessage = message});
    Run& r = current(id);
    r.ended = true;
    // The exception has to be stored before finish(), which is why this does not go through end().
    r.promise->setException(std::make_exception_ptr(std::runtime_error(message.toStdString())));
    r.promise->finish();
  }
  // Ends the run with the cancellation exception alone; no status report comes first.
  void endCancelled(const QString& id) {
    Run& r = current(id);
    r.ended = true;
    r.promise->setException(std::make_exception_ptr(DownloadCancelled()));
    r.promise->finish();
  }

  std::vector<DownloadItem> starts;
  std::vector<QString> pauses;
  std::vector<QString> cancels;
  std::map<QString, std::vector<Run>> runs;
};

struct LoggedError {
  QString source;
  QString message;
  std::optional<QString> context;
};

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here makes gtest skip the test body, though TearDown() still runs and
    // copes with the empty pointers.
    ASSERT_TRUE(dir.isValid());
    downloads = dir.filePath("Downloads");
    QDir().mkpath(downloads);
    databases = dir.filePath("db");
    makeController();
  }
  void TearDown() override {
    controller.reset();
    store.reset();
  }

  // May be called again within a test: loaded state is dropped, while the engine, its records, the
  // settings and the history file carry over.
  void makeController(std::shared_ptr<ArchiveExtractor> extractor = nullptr) {
    controller.reset();
    store.reset();
    store = std::make_unique<SerialDownloadStore>(std::make_unique<SqliteDownloadRepository>(databases));
    const QString folder = downloads;
    DownloadDirectoryResolver::Lookups lookups{
        .hostDownloadsDirectory = {},
        .platformDownloadsDirectory = [folder] { return folder; },
        .documentsDirectory = [folder] { return folder; },
        .temporaryDirectory = [] { return QDir::tempPath(); },
    };
    // Settings are read from the fixture at each call, so a test can change them after the
    // controller was built.
    controller = std::make_unique<DownloadController>(DownloadController::Collaborators{
        .store = store.get(),
        .engine = engine,
        .extractor = std::move(extractor),
        .settings = [this] { return settings; },
        .debridResolver = nullptr,
        .fileActions = nullptr,
        .errorSink =
            [this](const QString& source, const std::exception& error,
                   const std::optional<QString>& context) {
              errors.push_back({source, QString::fromUtf8(error.what()), context});
            },
        .clock = &clock,
        .directories = std::make_shared<DownloadDirectoryResolver>(lookups),
    });
  }

  // Lets every posted resumption and store write run until nothing moves any more.
  void settle() {
    // Flushing and event processing alternate because a finished write can wake a continuation
    // that queues another write.
    for (int round = 0; round < 40; ++round) {
      auto flushed = store->flush();
      testing_support::awaitFinished(flushed);
      QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
  }
  template <class T>
  void finish(QFuture<T> future) {
    for (int round = 0; round < 400 && !future.isFinished(); ++round) settle();
    // The assertion leaves this helper only; the calling test goes on. The bounded loop turns a
    // hang into a failure.
    ASSERT_TRUE(future.isFinished()) << "operation did not complete";
    settle();
  }
  void advance(std::chrono::milliseconds by) {
    clock.advance(by);
    settle();
  }

  // The rows in the history file, read through a fresh connection.
  std::vector<DownloadItem> storedRows() {
    settle();
    SqliteDownloadRepository fresh(databases);
    return fresh.fetchAll();
  }
  std::optional<DownloadItem> storedRow(const QString& id) {
    for (const auto& row : storedRows())
      if (row.id() == id) return row;
    return std::nullopt;
  }

  std::optional<DownloadItem> item(const QString& id) const {
    for (const auto& i : controller->state())
      if (i.id() == id) return i;
    return std::nullopt;
  }
  DownloadStatus statusOf(const QString& id) const {
    auto i = item(id);
    EXPECT_TRUE(i.has_value()) << id.toStdString();
    return i ? i->status() : DownloadStatus::cancelled;
  }

  // A stored item, as if saved by an earlier session; load() picks it up.
  DownloadItem storedItem(const QString& id, DownloadStatus status, int minutesAgo = 0,
                          DownloadItem::Fields extra = {}) {
    // The id, status, both times and the resume flag override what extra holds; the other defaults
    // fill gaps only.
    DownloadItem::Fields f = extra;
    f.id = id;
    if (f.url.isEmpty()) f.url = QStringLiteral("https://files.test/") + id + QStringLiteral(".bin");
    if (f.finalUrl.isEmpty()) f.finalUrl = f.url;
    if (f.fileName.isEmpty()) f.fileName = id + QStringLiteral(".bin");
    // Built after the file name is settled: a given name of good.zip ends up as good.zip in the
    // downloads folder.
    if (f.destinationPath.isEmpty()) f.destinationPath = downloads + QLatin1Char('/') + f.fileName;
    f.status = status;
    // A value of 2 dates the item 120 seconds before the fake clock's present time.
    f.createdAt = clock.now().addSecs(-60 * minutesAgo);
    f.updatedAt = f.createdAt;
    if (f.totalBytes == 0) f.totalBytes = 1000;
    f.supportsResume = true;
    return DownloadItem(f);
  }
  // Writes through its own repository, past the controller, which learns of the rows at its next
  // load().
  void seed(const std::vector<DownloadItem>& items) {
    SqliteDownloadRepository repo(databases);
    for (const auto& i : items) repo.upsert(i);
  }
  void seedAndLoad(const std::vector<DownloadItem>& items) {
    seed(items);
    finish(controller->load());
  }

  static void writeFile(const QString& path, const QByteArray& bytes = "x") {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }

  QTemporaryDir dir;
  QString downloads;
  QString databases;
  ManualClock clock;
  AppSettings settings;
  std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
  std::vector<LoggedError> errors;
  std::unique_ptr<SerialDownloadStore> store;
  // Declared last and so destroyed first, before the store, clock and settings it refers to.
  std::unique_ptr<DownloadController> controller;
};

}  // namespace kestrin::controller_test
