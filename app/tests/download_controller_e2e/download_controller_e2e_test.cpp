// The download controller end to end: the real native engine, the project's HTTP test server
// with throttled files, a real history file, the system clock, a real SOCKS proxy and, for the
// crash test, a session in a child process that is killed mid-transfer.
#include "controller_rig.h"
#include "download/application/proxy_config.h"
#include "download/data/download_engine_factory.h"
#include "peers.h"
#include "test_http_server.h"

#include "../forge/qt_await.h"

#include <QFutureWatcher>
#include <QProcess>
#include <QPromise>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kestrin {
namespace {

using testing_support::awaitFinished;
using testing_support::failureOf;
using testing_support::messageOf;
using testing_support::processUntil;

constexpr qint64 kMiB = 1024 * 1024;
// Every wait is for an event; this only bounds a fault.
constexpr std::chrono::milliseconds kWaitLimit{45000};

// Which engine runs were open when, across every engine a controller was given.
struct RunLedger {
  std::map<QString, int> open;  // per id
  int openTotal = 0;
  int peakOpenTotal = 0;
  std::vector<QString> overlaps;                    // ids started while a run of theirs was open
  std::vector<std::pair<QString, QString>> starts;  // (route, id)
  int startsThrough(const QString& route) const {
    int n = 0;
    for (const auto& [r, id] : starts) n += r == route ? 1 : 0;
    return n;
  }
};

// Passes everything on to a real engine and notes each run from start() until its future ends,
// so a second run of one id on the same temporary file cannot go unseen.
class CountingEngine final : public DownloadEngine {
 public:
  CountingEngine(std::shared_ptr<DownloadEngine> inner, std::shared_ptr<RunLedger> ledger, QString route)
      : _inner(std::move(inner)), _ledger(std::move(ledger)), _route(std::move(route)) {}

  QFuture<void> start(const DownloadItem& item, UpdateFn onUpdate) override {
    const QString id = item.id();
    _ledger->starts.emplace_back(_route, id);
    if (_ledger->open[id] > 0) _ledger->overlaps.push_back(id);
    ++_ledger->open[id];
    _ledger->peakOpenTotal = std::max(_ledger->peakOpenTotal, ++_ledger->openTotal);

    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const QFuture<void> inner = _inner->start(item, std::move(onUpdate));
    auto* watcher = new QFutureWatcher<void>(_context.get());
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, promise, inner, ledger = _ledger, id] {
                       watcher->deleteLater();
                       --ledger->open[id];
                       --ledger->openTotal;
                       try {
                         QFuture<void>(inner).waitForFinished();
                       } catch (...) {
                         promise->setException(std::current_exception());
                       }
                       promise->finish();
                     });
    watcher->setFuture(inner);
    return promise->future();
  }
  QFuture<void> pause(const QString& id) override { return _inner->pause(id); }
  void cancel(const QString& id) override { _inner->cancel(id); }

 private:
  std::shared_ptr<DownloadEngine> _inner;
  std::shared_ptr<RunLedger> _ledger;
  QString _route;
  std::unique_ptr<QObject> _context = std::make_unique<QObject>();
};

// The Range header's first byte, or -1 without one.
long long rangeStart(const kestrin::testing::RecordedRequest& r) {
  const auto range = r.header("Range");
  if (!range) return -1;
  const auto eq = range->find('=');
  if (eq == std::string::npos) return -1;
  return std::stoll(range->substr(eq + 1));
}

// The transfers among the requests from `from` on: GETs other than the engine's one-byte probe.
std::vector<kestrin::testing::RecordedRequest> transfersSince(
    const std::vector<kestrin::testing::RecordedRequest>& all, size_t from) {
  std::vector<kestrin::testing::RecordedRequest> out;
  for (size_t i = from; i < all.size(); ++i) {
    if (all[i].method != "GET" || all[i].header("Range") == std::optional<std::string>("bytes=0-0")) continue;
    out.push_back(all[i]);
  }
  return out;
}

bool isActive(DownloadStatus s) {
  return s == DownloadStatus::downloading || s == DownloadStatus::merging || s == DownloadStatus::pausing;
}

bool hasEnded(DownloadStatus s) {
  return s == DownloadStatus::completed || s == DownloadStatus::failed || s == DownloadStatus::cancelled;
}

class ControllerE2e : public ::testing::Test {
 protected:
  struct Served {
    std::string path;
    QString url;
    qint64 size = 0;
    QByteArray sha256;
  };

  void SetUp() override {
    ASSERT_NO_THROW(e2e::initEngineLibrary());
    ASSERT_TRUE(dir.isValid());
    downloads = dir.filePath(QStringLiteral("Downloads"));
    databases = dir.filePath(QStringLiteral("db"));
    QDir().mkpath(downloads);
  }
  void TearDown() override { rig.reset(); }

  // A generated file served at `path`, each connection held to `bytesPerSecond`.
  Served serve(const std::string& path, qint64 size, std::uint64_t seed, std::uint64_t bytesPerSecond) {
    kestrin::testing::Resource resource;
    resource.content = kestrin::testing::Content::generated(static_cast<std::uint64_t>(size), seed);
    resource.throttle_bytes_per_second = bytesPerSecond;
    const std::string bytes = resource.content.all();
    server.add(path, resource);
    return Served{path, QString::fromStdString(server.url(path)), size,
                  QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                           QCryptographicHash::Sha256)
                      .toHex()};
  }

  void makeRig(std::shared_ptr<DownloadEngine> engine) {
    rig.reset();
    rig = std::make_unique<e2e::ControllerRig>(databases, downloads, std::move(engine));
  }
  DownloadController& controller() { return *rig->controller; }

  template <class T>
  void finish(QFuture<T> future) {
    ASSERT_TRUE(awaitFinished(future, kWaitLimit)) << "operation did not complete";
    const auto error = failureOf(future);
    ASSERT_FALSE(error) << messageOf(error);
  }

  // Adds a link to the downloads folder and returns the new item's id.
  QString add(const Served& file) {
    const auto before = controller().state().size();
    auto adding = controller().addUrl(file.url, AddDownloadOptions{.destinationDirectory = downloads});
    finish(adding);
    EXPECT_EQ(controller().state().size(), before + 1);
    return controller().state().empty() ? QString() : controller().state().front().id();
  }

  DownloadStatus statusOf(const QString& id) const {
    const auto item = rig->item(id);
    return item ? item->status() : DownloadStatus::cancelled;
  }
  // Waits until the item ended; says which way with its error text.
  void waitUntilEnded(const QString& id) {
    ASSERT_TRUE(processUntil([&] { return hasEnded(statusOf(id)); }, kWaitLimit))
        << "still " << enumName(statusOf(id)).toStdString();
    const auto item = rig->item(id);
    ASSERT_TRUE(item);
    ASSERT_EQ(item->status(), DownloadStatus::completed)
        << item->errorMessage().value_or(QString()).toStdString() << " | "
        << rig->errors.join(QStringLiteral(" | ")).toStdString();
  }
  // Waits until the item, still downloading, shows at least `bytes` received.
  void waitUntilReceived(const QString& id, qint64 bytes) {
    ASSERT_TRUE(processUntil(
        [&] {
          const auto item = rig->item(id);
          return !item || item->receivedBytes() >= bytes || hasEnded(item->status());
        },
        kWaitLimit));
    ASSERT_EQ(statusOf(id), DownloadStatus::downloading);
  }
  void expectSameBytes(const QString& id, const Served& file) {
    const auto item = rig->item(id);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->receivedBytes(), file.size);
    EXPECT_EQ(QFileInfo(item->destinationPath()).size(), file.size);
    EXPECT_EQ(e2e::sha256OfFile(item->destinationPath()), file.sha256) << file.path;
    EXPECT_FALSE(QFile::exists(item->destinationPath() + QStringLiteral(".kestrin.part")));
  }

  std::optional<DownloadItem> storedRow(const QString& id) {
    auto flushed = rig->store->flush();
    EXPECT_TRUE(awaitFinished(flushed, kWaitLimit));
    SqliteDownloadRepository fresh(databases);
    for (const auto& row : fresh.fetchAll())
      if (row.id() == id) return row;
    return std::nullopt;
  }

  // Every transfer since `from` continued where kept bytes ended; none began again at byte 0.
  void expectResumedPastZero(const Served& file, size_t from) {
    const auto transfers = transfersSince(server.requests_for(file.path), from);
    ASSERT_FALSE(transfers.empty()) << "no transfer after the restart";
    std::uint64_t sent = 0;
    for (const auto& r : transfers) {
      EXPECT_GT(rangeStart(r), 0) << "started again from zero: " << r.header("Range").value_or("(no Range)");
      sent += r.body_bytes_sent;
    }
    EXPECT_LT(sent, static_cast<std::uint64_t>(file.size)) << "the whole file was sent again";
  }

  kestrin::testing::TestHttpServer server;
  QTemporaryDir dir;
  QString downloads;
  QString databases;
  std::unique_ptr<e2e::ControllerRig> rig;
};

TEST_F(ControllerE2e, RunsTwoAtOnceAndStartsTheThirdWhenOneEnds) {
  constexpr qint64 kSize = 3 * kMiB;
  const std::vector<Served> files{serve("/files/first.bin", kSize, 21, 2 * kMiB),
                                  serve("/files/second.bin", kSize, 22, 2 * kMiB),
                                  serve("/files/third.bin", kSize, 23, 2 * kMiB)};
  auto ledger = std::make_shared<RunLedger>();
  makeRig(
      std::make_shared<CountingEngine>(createDownloadEngine(std::nullopt), ledger, QStringLiteral("direct")));
  rig->settings = rig->settings.copyWith({.maxConcurrentDownloads = 2});
  finish(controller().load());

  // For each id, how many downloads had completed when it first showed as downloading.
  std::map<QString, size_t> completedWhenStarted;
  std::set<QString> completed;
  size_t peakActive = 0;
  const Subscription watch = controller().listen([&](const std::vector<DownloadItem>& items) {
    size_t active = 0;
    for (const auto& item : items) {
      if (isActive(item.status())) ++active;
      if (item.status() == DownloadStatus::downloading && !completedWhenStarted.count(item.id()))
        completedWhenStarted[item.id()] = completed.size();
      if (item.status() == DownloadStatus::completed) completed.insert(item.id());
    }
    peakActive = std::max(peakActive, active);
  });

  std::vector<QString> ids;
  for (const auto& file : files) ids.push_back(add(file));
  ASSERT_EQ(ids.size(), 3u);
  for (const auto& id : ids) waitUntilEnded(id);

  EXPECT_EQ(peakActive, 2u);
  EXPECT_EQ(ledger->peakOpenTotal, 2);
  EXPECT_TRUE(ledger->overlaps.empty());
  ASSERT_EQ(completedWhenStarted.size(), 3u);
  int startedAtOnce = 0, startedAfterAnEnd = 0;
  for (const auto& [id, done] : completedWhenStarted) (done == 0 ? startedAtOnce : startedAfterAnEnd) += 1;
  EXPECT_EQ(startedAtOnce, 2);
  EXPECT_EQ(startedAfterAnEnd, 1);
  for (size_t i = 0; i < files.size(); ++i) expectSameBytes(ids[i], files[i]);
}

TEST_F(ControllerE2e, PauseKeepsThePartialFileAndResumeFinishesFromIt) {
  constexpr qint64 kSize = 6 * kMiB;
  const Served file = serve("/files/pause.bin", kSize, 31, 3 * kMiB / 2);
  makeRig(createDownloadEngine(std::nullopt));
  finish(controller().load());
  const QString id = add(file);
  ASSERT_NO_FATAL_FAILURE(waitUntilReceived(id, kMiB));

  finish(controller().pause(id));
  const auto paused = rig->item(id);
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->status(), DownloadStatus::paused);
  EXPECT_FALSE(controller().isRunning(id));
  EXPECT_GE(paused->receivedBytes(), kMiB);
  EXPECT_LT(paused->receivedBytes(), kSize);
  EXPECT_FALSE(QFile::exists(paused->destinationPath())) << "a paused download is not a finished file";
  const auto row = storedRow(id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status(), DownloadStatus::paused);
  EXPECT_EQ(row->receivedBytes(), paused->receivedBytes());

  const size_t before = server.requests_for(file.path).size();
  finish(controller().resume(id));
  waitUntilEnded(id);
  expectSameBytes(id, file);
  expectResumedPastZero(file, before);
}

TEST_F(ControllerE2e, ConfirmedEarlyStartKeepsItsBytesAndRunsTheChosenConnections) {
  // Smart Auto plans four connections for 32 MiB; the early start behind the dialog runs on one.
  constexpr qint64 kSize = 32 * kMiB;
  const Served file = serve("/files/early.bin", kSize, 61, 2 * kMiB);
  makeRig(createDownloadEngine(std::nullopt));
  finish(controller().load());
  const DownloadMetadata metadata{.url = file.url,
                                  .finalUrl = file.url,
                                  .fileName = QStringLiteral("early.bin"),
                                  .mimeType = QStringLiteral("application/octet-stream"),
                                  .totalBytes = kSize,
                                  .supportsResume = true};
  auto starting = controller().startPredownloadMetadata(metadata, downloads, QStringLiteral("early.bin"));
  finish(starting);
  const QString id = starting.result().id();
  // The dialog stays open while the early start fetches a few MiB.
  ASSERT_NO_FATAL_FAILURE(waitUntilReceived(id, 3 * kMiB));

  const size_t before = server.requests_for(file.path).size();
  finish(controller().confirmPredownload(id, {.destinationDirectory = downloads,
                                              .fileName = QStringLiteral("early.bin"),
                                              .preferredConnectionCount = 0}));
  waitUntilEnded(id);
  expectSameBytes(id, file);
  expectResumedPastZero(file, before);
  const auto transfers = transfersSince(server.requests_for(file.path), before);
  EXPECT_GE(transfers.size(), 4u) << "the rest did not run on the chosen connections";
  EXPECT_GE(server.peak_open_connections(), 4u);
  std::uint64_t sent = 0;
  for (const auto& r : transfersSince(server.requests_for(file.path), 0)) sent += r.body_bytes_sent;
  // Both runs together fetch the file once, but for what the server had already sent when the
  // pause closed the connection and the 64 KiB steps in which the resume trusts the disk.
  EXPECT_LE(sent, static_cast<std::uint64_t>(kSize + 256 * 1024)) << "bytes were fetched twice";
}

TEST_F(ControllerE2e, QuitWritesEveryReceivedByteIntoTheStoredParts) {
  constexpr qint64 kSize = 6 * kMiB;
  const Served file = serve("/files/quit.bin", kSize, 71, 0);
  // The transfer stops half way through its second block: one block is on disk, half of the
  // next one waits in the engine's buffer (the probe is the first GET).
  kestrin::testing::Fault stall;
  stall.first_requests = 2;
  stall.stall_after_body_bytes = 3 * kMiB / 2;
  server.inject_fault(file.path, stall);
  makeRig(createDownloadEngine(std::nullopt));
  finish(controller().load());
  const QString id = add(file);
  ASSERT_NO_FATAL_FAILURE(waitUntilReceived(id, kMiB));

  finish(controller().flush());  // what the app does on its way out
  const auto row = storedRow(id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->receivedBytes(), 3 * kMiB / 2) << "received bytes were left out of the stored parts";

  const size_t before = server.requests_for(file.path).size();
  makeRig(createDownloadEngine(std::nullopt));
  finish(controller().load());
  finish(controller().resume(id));
  waitUntilEnded(id);
  expectSameBytes(id, file);
  const auto transfers = transfersSince(server.requests_for(file.path), before);
  ASSERT_FALSE(transfers.empty());
  EXPECT_EQ(rangeStart(transfers.front()), 3 * kMiB / 2) << "the restart fetched received bytes again";
}

TEST_F(ControllerE2e, RecordsTheBytesWrittenWhenTheServerSentNoLength) {
  constexpr qint64 kSize = 300 * 1024 + 17;
  kestrin::testing::Resource resource;
  resource.content = kestrin::testing::Content::generated(kSize, 41);
  resource.chunked = true;
  resource.ranges = false;
  server.add("/files/unsized.bin", resource);
  makeRig(createDownloadEngine(std::nullopt));
  finish(controller().load());
  const QString id =
      add(Served{"/files/unsized.bin", QString::fromStdString(server.url("/files/unsized.bin")), kSize, {}});
  waitUntilEnded(id);
  const auto item = rig->item(id);
  ASSERT_TRUE(item);
  EXPECT_EQ(QFileInfo(item->destinationPath()).size(), kSize);
  EXPECT_EQ(item->receivedBytes(), kSize) << "the row shows the bytes written, not 0 B";
  const auto row = storedRow(id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->receivedBytes(), kSize);
}

TEST_F(ControllerE2e, DownloadsALinkWhoseNameIsTooLongUnderAShortenedNameWithItsExtension) {
  // 300 bytes of name: far beyond what a Linux folder takes once the temporary suffixes are on.
  const std::string stem(292, 'n');
  const std::string path = "/files/" + stem + ".tar.zst";
  constexpr qint64 kSize = 3 * kMiB;
  const Served file = serve(path, kSize, 43, 0);
  makeRig(createDownloadEngine(std::nullopt));
  finish(controller().load());
  const QString id = add(file);
  waitUntilEnded(id);
  const auto item = rig->item(id);
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->fileName().endsWith(QStringLiteral(".zst"))) << item->fileName().toStdString();
  EXPECT_TRUE(item->fileName().startsWith(QStringLiteral("nnnn")));
  EXPECT_LT(item->fileName().toUtf8().size(), 255);
  expectSameBytes(id, file);
}

// The session in the child process, as its standard output tells it.
struct ChildSession {
  QString id;
  qint64 received = 0;
  qint64 storedWhileDownloading = 0;  // the most bytes of a "downloading" row on disk
  std::optional<std::string> ended;   // "completed" or "failed ..."

  void read(QProcess& process) {
    while (process.canReadLine()) {
      const QString line = QString::fromUtf8(process.readLine()).trimmed();
      const QStringList words = line.split(QLatin1Char(' '));
      if (words.value(0) == QLatin1String("id")) {
        id = words.value(1);
      } else if (words.value(0) == QLatin1String("received")) {
        received = words.value(1).toLongLong();
      } else if (words.value(0) == QLatin1String("stored") &&
                 words.value(1) == QLatin1String("downloading")) {
        storedWhileDownloading = std::max(storedWhileDownloading, words.value(2).toLongLong());
      } else if (words.value(0) == QLatin1String("completed") || words.value(0) == QLatin1String("failed")) {
        ended = line.toStdString();
      }
    }
  }
};

TEST_F(ControllerE2e, ResumesFromKeptBytesAfterTheSessionWasKilled) {
  // One connection (under 8 MiB) at 1.5 MiB/s: the rows written every 2 s hold a few MiB each,
  // and a slow start still leaves a second row before the end.
  constexpr qint64 kSize = 7 * kMiB;
  // The kill waits for a "downloading" row on disk that holds at least this much.
  constexpr qint64 kKeptAtLeast = 2 * kMiB;
  const Served file = serve("/files/killed.bin", kSize, 41, 3 * kMiB / 2);

  QProcess child;
  ChildSession session;
  QObject::connect(&child, &QProcess::readyReadStandardOutput, [&] { session.read(child); });
  child.start(QStringLiteral(KESTRIN_DOWNLOAD_SESSION_CHILD), {databases, downloads, file.url});
  ASSERT_TRUE(child.waitForStarted()) << child.errorString().toStdString();
  const bool reached = processUntil(
      [&] {
        return session.storedWhileDownloading >= kKeptAtLeast || session.ended ||
               child.state() == QProcess::NotRunning;
      },
      kWaitLimit);
  ASSERT_TRUE(reached && session.storedWhileDownloading >= kKeptAtLeast)
      << "session: " << session.ended.value_or("still running") << " after " << session.received
      << " bytes; stderr: " << child.readAllStandardError().toStdString();
  ASSERT_FALSE(session.id.isEmpty());
  child.kill();  // SIGKILL: nothing of the session gets to clean up or write a last row
  ASSERT_TRUE(child.waitForFinished());
  ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);

  const size_t before = server.requests_for(file.path).size();
  makeRig(createDownloadEngine(std::nullopt));
  finish(controller().load());
  const auto loaded = rig->item(session.id);
  ASSERT_TRUE(loaded) << "the killed session's download is not in the history";
  EXPECT_EQ(loaded->status(), DownloadStatus::paused);
  EXPECT_GE(loaded->receivedBytes(), kKeptAtLeast);
  EXPECT_LT(loaded->receivedBytes(), kSize);
  EXPECT_FALSE(controller().isRunning(session.id)) << "a restart must not resume on its own";

  finish(controller().resume(session.id));
  waitUntilEnded(session.id);
  expectSameBytes(session.id, file);
  expectResumedPastZero(file, before);
}

TEST_F(ControllerE2e, ProxyChangeMovesARunningDownloadWithoutASecondRun) {
  kestrin::testing::SocksProxy proxy;
  constexpr qint64 kSize = 6 * kMiB;
  const Served file = serve("/files/switch.bin", kSize, 51, 3 * kMiB / 2);
  auto ledger = std::make_shared<RunLedger>();
  makeRig(
      std::make_shared<CountingEngine>(createDownloadEngine(std::nullopt), ledger, QStringLiteral("direct")));
  finish(controller().load());
  const QString id = add(file);
  ASSERT_NO_FATAL_FAILURE(waitUntilReceived(id, kMiB));
  EXPECT_EQ(proxy.log().find("connected to"), std::string::npos) << "went through the proxy too early";

  // What the app does when the proxy setting changes.
  const auto socks = parseProxyUrl(QString::fromStdString(proxy.url()));
  ASSERT_TRUE(socks);
  const size_t before = server.requests_for(file.path).size();
  controller().setEngine(
      std::make_shared<CountingEngine>(createDownloadEngine(socks), ledger, QStringLiteral("socks")));
  waitUntilEnded(id);

  EXPECT_TRUE(ledger->overlaps.empty()) << "two engine runs of one download were open at once";
  EXPECT_EQ(ledger->startsThrough(QStringLiteral("direct")), 1);
  EXPECT_GE(ledger->startsThrough(QStringLiteral("socks")), 1);
  expectSameBytes(id, file);
  expectResumedPastZero(file, before);
  const std::string target = "connected to 127.0.0.1:" + std::to_string(server.port());
  EXPECT_NE(proxy.log().find(target), std::string::npos) << "proxy log: " << proxy.log();
}

}  // namespace
}  // namespace kestrin
