// Operations on existing items: checksums, speed limits, connection counts, bulk actions and the
// completion hooks.
#include "controller_fixture.h"

#include <QCryptographicHash>

#include <atomic>
#include <future>

using namespace std::chrono_literals;

namespace kestrin::controller_test {
namespace {

// Both the files on disk and the expected digests come from these 43 bytes, so a digest from
// digest() matches a file from completedFile().
const QByteArray kContent = "The quick brown fox jumps over the lazy dog";

QString digest(QCryptographicHash::Algorithm a) {
  return QString::fromLatin1(QCryptographicHash::hash(kContent, a).toHex());
}

class ControllerOperationsTest : public ControllerTest {
 protected:
  // Writes the file but not the history row; the returned item still has to be seeded.
  DownloadItem completedFile(const QString& id, DownloadItem::Fields extra = {}) {
    DownloadItem i = storedItem(id, DownloadStatus::completed, 0, extra);
    writeFile(i.destinationPath(), kContent);
    return i;
  }
  // Returns the status left once the check has finished. The id must be loaded, since the item is
  // dereferenced without a test.
  ChecksumStatus verify(const QString& id, std::optional<QString> hash) {
    finish(controller->verifyChecksum(id, hash));
    return item(id)->checksumStatus();
  }
};

// The number of hex digits picks the algorithm: 32 for MD5, 40 for SHA-1, 64 for SHA-256. A hash
// of 41 digits fits none of them and gives an error, not a mismatch.
TEST_F(ControllerOperationsTest, VerifiesChecksumsByTheirLength) {
  seedAndLoad({completedFile("a"), storedItem("running", DownloadStatus::paused)});
  struct Case {
    const char* name;
    QString hash;
    ChecksumStatus expected;
  };
  const QString sha256 = digest(QCryptographicHash::Sha256);
  // The order matters. The cases run against one item, and the check after the loop expects the
  // hash of the mismatch case, the last one with a valid form.
  const std::vector<Case> cases{
      {"md5", digest(QCryptographicHash::Md5), ChecksumStatus::verified},
      {"sha-1", digest(QCryptographicHash::Sha1), ChecksumStatus::verified},
      {"sha-256", sha256, ChecksumStatus::verified},
      {"typed with spaces and capitals", " " + sha256.left(10).toUpper() + " " + sha256.mid(10) + "\n",
       ChecksumStatus::verified},
      {"another file's digest", QString(64, 'a'), ChecksumStatus::mismatch},
      {"41 hex digits", QString(41, 'a'), ChecksumStatus::error},
      {"not hex", QString(64, 'z'), ChecksumStatus::error},
  };
  for (const auto& c : cases) EXPECT_EQ(verify("a", c.hash), c.expected) << c.name;
  // Five well-formed hashes were stored in turn, ending with 64 times the letter a. The two
  // malformed ones after it gave an error without replacing it.
  EXPECT_EQ(item("a")->expectedChecksum(), QString(64, 'a')) << "the last valid hash is kept";
  EXPECT_EQ(verify("running", sha256), ChecksumStatus::error) << "only a completed file can be checked";
  QFile::remove(item("a")->destinationPath());
  EXPECT_EQ(verify("a", sha256), ChecksumStatus::error) << "the file is gone";
}

// Three archives hold the same bytes and differ in what they expect: the right digest, a wrong
// one, or none. The first and the last get extracted, so a missing hash does not block extraction
// while a wrong one does.
TEST_F(ControllerOperationsTest, CompletionVerifiesThenExtractsOnlyAMatchingArchive) {
  struct Run {
    QString program;
    QStringList arguments;
  };
  auto runs = std::make_shared<std::vector<Run>>();
  // Atomic because the test polls it while the tool callback may be running on another thread.
  auto toolRuns = std::make_shared<std::atomic<int>>(0);
  // The second function stands in for running the program, so no 7-Zip needs to be installed. Exit
  // code 0 reports success.
  auto extractor =
      std::make_shared<ArchiveExtractor>([] { return QStringLiteral("/usr/bin/7zz"); },
                                         [runs, toolRuns](const QString& program, const QStringList& args) {
                                           runs->push_back({program, args});
                                           // Raised after the call was recorded, so a count of 2
                                           // means that two entries have been added.
                                           ++*toolRuns;
                                           return ArchiveToolRun{.exitCode = 0};
                                         });
  // Has to come before the seeding and loading, because it replaces the controller and with it any
  // loaded items.
  makeController(extractor);
  // Room for all three at once: complete() needs an open run for its id and throws if the item was
  // never started.
  settings = settings.copyWith({.maxConcurrentDownloads = 3});
  const QString good = digest(QCryptographicHash::Sha256);
  seedAndLoad(
      {storedItem("good", DownloadStatus::pending, 0,
                  {.fileName = "good.zip", .autoExtract = true, .expectedChecksum = good}),
       storedItem("bad", DownloadStatus::pending, 1,
                  {.fileName = "bad.zip", .autoExtract = true, .expectedChecksum = QString(64, 'b')}),
       storedItem("plain", DownloadStatus::pending, 2, {.fileName = "plain.7z", .autoExtract = true})});
  for (const char* id : {"good", "bad", "plain"}) {
    // The file must be in place before the completion report, since that report sets off the
    // hashing of it.
    writeFile(item(id)->destinationPath(), kContent);
    engine->complete(id, kContent.size());
  }
  // Hashing and 7-Zip run off the event loop: wait for both archives that get extracted.
  ASSERT_TRUE(testing_support::processUntil([&] {
    settle();
    // A completed status alone is not enough, as an item could show it before its extraction
    // begins. The mismatch is awaited too, because the hash result of the bad archive arrives on
    // its own.
    return *toolRuns >= 2 && statusOf("good") == DownloadStatus::completed &&
           statusOf("plain") == DownloadStatus::completed &&
           item("bad")->checksumStatus() == ChecksumStatus::mismatch;
  }));
  EXPECT_EQ(item("good")->checksumStatus(), ChecksumStatus::verified);
  EXPECT_EQ(item("bad")->checksumStatus(), ChecksumStatus::mismatch);
  EXPECT_EQ(statusOf("good"), DownloadStatus::completed);
  EXPECT_EQ(statusOf("bad"), DownloadStatus::completed);
  EXPECT_EQ(statusOf("plain"), DownloadStatus::completed);
  QStringList extracted;
  for (const auto& r : *runs)
    for (const auto& a : r.arguments)
      if (a.endsWith(".zip") || a.endsWith(".7z")) extracted << QFileInfo(a).fileName();
  // The tool may be called more than once for an archive, so the check compares which archives
  // were touched and not how often.
  extracted.removeDuplicates();
  extracted.sort();
  EXPECT_EQ(extracted, (QStringList{"good.zip", "plain.7z"})) << "the damaged archive is never extracted";
}

// With two places, run and wait both start at load, while stop stays paused and done stays
// completed. That covers a running, a paused and a finished item.
TEST_F(ControllerOperationsTest, SpeedLimitRestartsOnlyRunningItems) {
  settings = settings.copyWith({.maxConcurrentDownloads = 2});
  seedAndLoad({storedItem("run", DownloadStatus::pending), storedItem("wait", DownloadStatus::pending, 1),
               storedItem("stop", DownloadStatus::paused, 2),
               storedItem("done", DownloadStatus::completed, 3)});
  ASSERT_EQ(statusOf("run"), DownloadStatus::downloading);
  // A negative limit is stored as 0.
  finish(controller->setDownloadSpeedLimit("stop", -5));
  EXPECT_EQ(item("stop")->speedLimitBytesPerSecond(), 0);
  finish(controller->setDownloadSpeedLimit("stop", 777));
  EXPECT_EQ(statusOf("stop"), DownloadStatus::paused) << "takes the value without starting";
  // A completed item ignores the new limit and keeps 0.
  finish(controller->setDownloadSpeedLimit("done", 777));
  EXPECT_EQ(item("done")->speedLimitBytesPerSecond(), 0);

  finish(controller->setDownloadSpeedLimit("run", 4096));
  // A running item takes a new limit by being paused and started again; the other running item is
  // left alone.
  EXPECT_EQ(engine->pauses, std::vector<QString>{"run"});
  // Two starts came from loading and the third is the restart.
  ASSERT_EQ(engine->starts.size(), 3u);
  EXPECT_EQ(engine->starts.back().id(), QStringLiteral("run"));
  EXPECT_EQ(engine->starts.back().speedLimitBytesPerSecond(), 4096) << "the new run takes the new limit";

  // Reaches running and paused items but not the completed one. Whichever run was restarted last
  // carries the new limit, so the check does not depend on the restart order.
  finish(controller->applySpeedLimitToDownloads(1000));
  EXPECT_EQ(item("wait")->speedLimitBytesPerSecond(), 1000);
  EXPECT_EQ(item("stop")->speedLimitBytesPerSecond(), 1000);
  EXPECT_EQ(item("done")->speedLimitBytesPerSecond(), 0);
  EXPECT_EQ(engine->starts.back().speedLimitBytesPerSecond(), 1000);
}

// A restart waits for the old run to end before it starts a new one. If the item completes or is
// cancelled during that wait, the restart has to give up, or a finished file would be fetched
// again.
TEST_F(ControllerOperationsTest, RestartLeavesAnItemThatEndedMeanwhileAsItEnded) {
  struct Case {
    const char* name;
    DownloadStatus ending;
  };
  for (const Case& c :
       {Case{"completed", DownloadStatus::completed}, Case{"cancelled", DownloadStatus::cancelled}}) {
    SCOPED_TRACE(c.name);
    const QString id = QString::fromLatin1(c.name);
    // The pause request no longer ends the run, so the item stays in pausing and the test can
    // choose how it ends.
    engine->stopsOnPause = false;
    seedAndLoad({storedItem(id, DownloadStatus::pending)});
    ASSERT_EQ(statusOf(id), DownloadStatus::downloading);
    // Not passed to finish() yet: this future cannot complete while the old run is open.
    auto restart = controller->setDownloadSpeedLimit(id, 4096);
    settle();
    ASSERT_EQ(statusOf(id), DownloadStatus::pausing);
    if (c.ending == DownloadStatus::completed) {
      engine->complete(id, 1000);
    } else {
      // The engine still stops on cancel, so this call ends the run that ignored the pause.
      finish(controller->cancel(id));
    }
    finish(restart);
    EXPECT_EQ(statusOf(id), c.ending);
    EXPECT_EQ(storedRow(id)->status(), c.ending);
    // A restart that overlooked the ending would have added a second run here.
    EXPECT_EQ(engine->runs.at(id).size(), 1u) << "not fetched again";
  }
}

TEST_F(ControllerOperationsTest, ConnectionPreferenceIsClampedAndAppliedByRestart) {
  seedAndLoad({storedItem("a", DownloadStatus::pending), storedItem("p", DownloadStatus::paused)});
  // Values are held between 1 and 32, so 100 becomes 32 and -3 becomes 1. Zero is the exception:
  // it stays 0 and is not raised to 1.
  for (auto [given, stored] : std::vector<std::pair<qint64, qint64>>{{0, 0}, {100, 32}, {-3, 1}, {8, 8}}) {
    finish(controller->updateConnectionPreference("p", given));
    EXPECT_EQ(item("p")->preferredConnectionCount(), stored) << given;
  }
  EXPECT_EQ(statusOf("p"), DownloadStatus::paused);
  // The item is running, so the new count reaches the engine through a restart and the item is
  // downloading again afterwards.
  finish(controller->updateConnectionPreference("a", 16));
  EXPECT_EQ(engine->starts.back().preferredConnectionCount(), 16);
  EXPECT_EQ(statusOf("a"), DownloadStatus::downloading);
}

// The steps build on each other: each bulk action starts from the statuses the one before it left,
// so their order cannot be changed freely.
TEST_F(ControllerOperationsTest, BulkActions) {
  // Five places are enough for the four resumable items to run at the same time.
  settings = settings.copyWith({.maxConcurrentDownloads = 5});
  seedAndLoad({storedItem("d", DownloadStatus::pending), storedItem("q", DownloadStatus::queued, 1),
               storedItem("p", DownloadStatus::paused, 2), storedItem("f", DownloadStatus::failed, 3),
               storedItem("c", DownloadStatus::cancelled, 4),
               storedItem("ok", DownloadStatus::completed, 5)});
  writeFile(item("ok")->destinationPath());

  // The loop below checks just that nothing is waiting or downloading any more, not which status a
  // stopped item took.
  finish(controller->stopAllDownloads());
  for (const auto& i : controller->state()) {
    EXPECT_NE(i.status(), DownloadStatus::pending) << i.id().toStdString();
    EXPECT_NE(i.status(), DownloadStatus::queued) << i.id().toStdString();
    EXPECT_NE(i.status(), DownloadStatus::downloading) << i.id().toStdString();
  }

  // The failed item is resumed along with the stopped ones; the cancelled one is left as it is.
  finish(controller->resumeAll());
  for (const char* id : {"d", "q", "p", "f"}) EXPECT_EQ(statusOf(id), DownloadStatus::downloading) << id;
  EXPECT_EQ(statusOf("c"), DownloadStatus::cancelled) << "a cancelled item is not resumed";

  finish(controller->pauseAll());
  for (const char* id : {"d", "q", "p", "f"}) EXPECT_EQ(statusOf(id), DownloadStatus::paused) << id;
  EXPECT_EQ(statusOf("ok"), DownloadStatus::completed);

  finish(controller->cancelAll());
  for (const char* id : {"d", "q", "p", "f"}) EXPECT_EQ(statusOf(id), DownloadStatus::cancelled) << id;
  EXPECT_EQ(statusOf("ok"), DownloadStatus::completed);

  // Takes the item out of the controller and the history file but leaves its download on disk.
  finish(controller->removeCompletedDownloads());
  EXPECT_FALSE(item("ok"));
  EXPECT_FALSE(storedRow("ok"));
  EXPECT_TRUE(QFile::exists(downloads + "/ok.bin")) << "the downloaded file stays";

  finish(controller->removeAllDownloads());
  EXPECT_TRUE(controller->state().empty());
  EXPECT_TRUE(storedRows().empty());
}

// The runs ignore the cancel request, so the controller has to wait for its stop limit, and fake
// time shows whether those waits overlap or add up.
TEST_F(ControllerOperationsTest, CancelAllStopsEveryRunTogether) {
  settings = settings.copyWith({.maxConcurrentDownloads = 3});
  engine->stopsOnCancel = false;  // each run takes the whole stop limit to end
  seedAndLoad({storedItem("a", DownloadStatus::pending), storedItem("b", DownloadStatus::pending, 1),
               storedItem("c", DownloadStatus::pending, 2)});
  ASSERT_EQ(engine->runningCount(), 3);
  // finish() would fail here, because it does not move the fake clock that the stop limit depends
  // on.
  auto cancelling = controller->cancelAll();
  settle();
  EXPECT_EQ(engine->cancels.size(), 3u) << "every stop is asked for at once";
  // The items show as cancelled at once, although their engine runs are still open.
  for (const char* id : {"a", "b", "c"}) EXPECT_EQ(statusOf(id), DownloadStatus::cancelled) << id;
  // Waits taken one after another would need three times this span, and the future would still be
  // open.
  advance(DownloadController::kStopWaitLimit);
  EXPECT_TRUE(cancelling.isFinished()) << "one stop limit in all, not one per download";
}

// With one place, q1 starts and q2 moves from queued to pending. The stored row is checked as
// well, because a change kept in memory alone would be lost at a restart.
TEST_F(ControllerOperationsTest, StartQueuedStartsWhatFitsAndStoresEveryChange) {
  settings = settings.copyWith({.maxConcurrentDownloads = 1});
  seedAndLoad({storedItem("q1", DownloadStatus::queued), storedItem("q2", DownloadStatus::queued, 1)});
  finish(controller->startOrResumeAll());
  EXPECT_EQ(statusOf("q1"), DownloadStatus::downloading);
  EXPECT_EQ(statusOf("q2"), DownloadStatus::pending);
  EXPECT_EQ(storedRow("q2")->status(), DownloadStatus::pending);
}

TEST_F(ControllerOperationsTest, PauseAllLeavesAnArchiveBeingExtractedAlone) {
  auto gate = std::make_shared<std::promise<void>>();
  // Shared because the tool callback has to be copyable, which a plain std::future is not, and
  // because it can be waited on more than once.
  std::shared_future<void> opened = gate->get_future().share();
  auto extractor = std::make_shared<ArchiveExtractor>([] { return QStringLiteral("/usr/bin/7zz"); },
                                                      [opened](const QString&, const QStringList&) {
                                                        opened.wait();  // 7-Zip is busy until released
                                                        return ArchiveToolRun{.exitCode = 0};
                                                      });
  makeController(extractor);
  seedAndLoad({storedItem("z", DownloadStatus::pending, 0, {.fileName = "z.zip", .autoExtract = true})});
  writeFile(item("z")->destinationPath(), kContent);
  // Completing an item marked for extraction starts the tool, which then blocks on the gate and
  // holds the item in extracting.
  engine->complete("z", kContent.size());
  settle();
  ASSERT_EQ(statusOf("z"), DownloadStatus::extracting);
  // Finishes while the tool is still blocked, so pausing does not wait for the extraction.
  finish(controller->pauseAll());
  EXPECT_EQ(statusOf("z"), DownloadStatus::extracting) << "pause must not interrupt 7-Zip";
  EXPECT_FALSE(controller->state().empty());
  // Releases the tool; the wait that follows is needed because its result comes back from outside
  // the event loop.
  gate->set_value();
  ASSERT_TRUE(testing_support::processUntil([&] {
    settle();
    return statusOf("z") == DownloadStatus::completed;
  }));
  finish(controller->resumeAll());
  // The single start dates from loading, so resuming did not fetch the extracted archive again.
  EXPECT_EQ(engine->starts.size(), 1u) << "nothing to download again";
}

}  // namespace
}  // namespace kestrin::controller_test
