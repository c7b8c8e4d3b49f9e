// The controller's spine: queue, update gating, persistence, loading, retries, pause and cancel,
// files, speed and the schedule timer.
#include "controller_fixture.h"
#include "core/sqlite_database.h"

#include "download/application/download_failure.h"
#include "download/application/download_queue.h"

#include <QFileInfo>

using namespace std::chrono_literals;

namespace kestrin::controller_test {
namespace {

// Builds an item from an id and a status alone, so the results in the two queue tests can rest
// only on those two values and on list order.
DownloadItem queued(const QString& id, DownloadStatus status) {
  return DownloadItem(DownloadItem::Fields{.id = id, .status = status});
}

// Each item's id is its index in the newest-first list, so the expected ids double as positions.
// Free slots are the limit minus the items that hold one, and pending items fill them from the
// front.
TEST(DownloadQueueTest, PicksNewestPendingWithinTheFreeSlots) {
  using S = DownloadStatus;
  struct Case {
    const char* name;
    qint64 setting;
    std::vector<S> statuses;  // newest first
    std::vector<QString> expected;
  };
  // With limit 2, one downloading item leaves one slot, so only "1" is picked. With an extracting
  // item in front both slots stay free, so "1" and "2" are picked.
  const std::vector<Case> cases{
      {"limit 2, three pending", 2, {S::pending, S::pending, S::pending}, {"0", "1"}},
      {"downloading holds a slot", 2, {S::downloading, S::pending, S::pending}, {"1"}},
      {"merging holds a slot", 2, {S::merging, S::pending, S::pending}, {"1"}},
      {"pausing holds a slot", 2, {S::pausing, S::pending, S::pending}, {"1"}},
      {"extracting does not", 2, {S::extracting, S::pending, S::pending}, {"1", "2"}},
      {"queued and paused wait", 5, {S::queued, S::paused, S::failed, S::pending}, {"3"}},
      {"0 behaves as 1", 0, {S::pending, S::pending}, {"0"}},
      {"9 behaves as 5",
       9,
       {S::pending, S::pending, S::pending, S::pending, S::pending, S::pending},
       {"0", "1", "2", "3", "4"}},
      {"full", 1, {S::downloading, S::pending}, {}},
  };
  for (const auto& c : cases) {
    std::vector<DownloadItem> items;
    for (std::size_t i = 0; i < c.statuses.size(); ++i)
      items.push_back(queued(QString::number(i), c.statuses[i]));
    std::vector<QString> got;
    // The raw setting passes through the clamp before it reaches the queue, so 0 becomes 1 and 9
    // becomes 5. The six pending items in the 9 case are one more than the upper bound, which is
    // what makes the bound visible.
    for (const auto& item : DownloadQueue(clampConcurrencyLimit(c.setting)).nextItems(items))
      got.push_back(item.id());
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// Compares two snapshots of the list. The answer is true only if something was active before,
// nothing active or waiting is left, and the last work ended as completed. A failed item does not
// stand in the way, while a paused or queued one does. Extracting counts as active here, although
// it holds no download slot.
TEST(DownloadQueueTest, QueueJustFinishedOnlyWhenTheLastWorkCompleted) {
  using S = DownloadStatus;
  struct Case {
    const char* name;
    std::vector<S> previous;
    std::vector<S> next;
    bool finished;
  };
  const std::vector<Case> cases{
      {"last active completed", {S::downloading, S::failed}, {S::completed, S::failed}, true},
      {"last active cancelled", {S::downloading}, {S::cancelled}, false},
      {"a paused item remains", {S::downloading, S::paused}, {S::completed, S::paused}, false},
      {"pausing counts as active", {S::downloading, S::completed}, {S::pausing, S::completed}, false},
      {"nothing was active", {S::completed}, {S::completed}, false},
      {"queued remains", {S::downloading, S::queued}, {S::completed, S::queued}, false},
      {"extracting then completed", {S::extracting}, {S::completed}, true},
  };
  for (const auto& c : cases) {
    std::vector<DownloadItem> previous, next;
    // Items before and after carry different ids ("p" and "n"), so the cases expected to be true
    // also show that the result does not depend on matching ids between the snapshots.
    for (auto s : c.previous) previous.push_back(queued("p", s));
    for (auto s : c.next) next.push_back(queued("n", s));
    EXPECT_EQ(queueJustFinished(previous, next), c.finished) << c.name;
  }
}

// Plain exceptions are judged by their text. A 4xx status is final in whatever letter case and
// with or without the word "Status", a 5xx one is transient, and so is the unrecognised
// "connection reset by peer". The "error sending request for url" case mentions a url and a
// scheme, yet must not be taken for the invalid URL or unsupported scheme errors.
TEST(DownloadFailureTest, ClassifiesTransientFailures) {
  struct Case {
    std::string text;
    bool transient;
  };
  const std::vector<Case> cases{
      {"HTTP Status 404 Not Found", false},
      {"HTTP Status 403 Forbidden", false},
      {"HTTP 410", false},
      {"http 451 unavailable", false},
      {"HTTP Status 503 Service Unavailable", true},
      {"HTTP 500", true},
      {"error sending request for url (https://x.test/a)", true},
      {"Invalid URL: nothing", false},
      {"Unsupported scheme", false},
      {"connection reset by peer", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isTransientFailure(std::runtime_error(c.text)), c.transient) << c.text;
  // These two typed exceptions are never transient, not even with the timeout code, so a failure
  // while reading metadata or checking the URL does not lead to an automatic retry.
  EXPECT_FALSE(isTransientFailure(DownloadMetadataException(DownloadMetadataErrorCode::timeout)));
  EXPECT_FALSE(isTransientFailure(DownloadUrlException(DownloadMetadataErrorCode::invalidUrl)));
  // The argument counts from zero: 0 gives the wait before the first retry. From 2 upwards the
  // wait stays at 45 s, so an index past the end of the steps is still valid.
  EXPECT_EQ(defaultRetryBackoff(0), 5s);
  EXPECT_EQ(defaultRetryBackoff(1), 15s);
  EXPECT_EQ(defaultRetryBackoff(2), 45s);
  EXPECT_EQ(defaultRetryBackoff(7), 45s);
}

// The last argument of storedItem sets the age, and a smaller number is newer. Two slots go to
// "new" and "mid", and "old" gets its turn only when "mid" gives its slot back.
TEST_F(ControllerTest, StartsTwoNewestAndTheThirdWhenOneEnds) {
  // The limit has to be in place before loading, because loading already starts pending items.
  settings = settings.copyWith({.maxConcurrentDownloads = 2});
  seedAndLoad({storedItem("new", DownloadStatus::pending, 1), storedItem("mid", DownloadStatus::pending, 2),
               storedItem("old", DownloadStatus::pending, 3)});
  EXPECT_EQ(statusOf("new"), DownloadStatus::downloading);
  EXPECT_EQ(statusOf("mid"), DownloadStatus::downloading);
  EXPECT_EQ(statusOf("old"), DownloadStatus::pending);
  EXPECT_EQ(engine->runningCount(), 2);

  // settle() lets the controller handle the end of the transfer and hand out the slot before the
  // checks run. The three starts are the two at load plus "old".
  engine->complete("mid", 1000);
  settle();
  EXPECT_EQ(statusOf("mid"), DownloadStatus::completed);
  EXPECT_EQ(statusOf("old"), DownloadStatus::downloading);
  EXPECT_EQ(engine->starts.size(), 3u);
  EXPECT_EQ(storedRow("mid")->status(), DownloadStatus::completed) << "a status change is written at once";
}

// After a restart no transfer is alive, so downloading, pausing and merging all become paused.
// Extracting becomes completed, because the download itself had already ended, and a checksum
// check that was cut short goes back to none. No item is pending, so nothing may start.
TEST_F(ControllerTest, LoadCorrectsInterruptedStatusesWithoutWritingThemBack) {
  settings = settings.copyWith({.maxConcurrentDownloads = 1});
  DownloadItem verifying = storedItem("v", DownloadStatus::completed, 5);
  verifying = verifying.copyWith({.checksumStatus = ChecksumStatus::verifying});
  seedAndLoad({storedItem("d", DownloadStatus::downloading), storedItem("p", DownloadStatus::pausing),
               storedItem("m", DownloadStatus::merging), storedItem("x", DownloadStatus::extracting),
               verifying, storedItem("f", DownloadStatus::failed)});
  EXPECT_EQ(statusOf("d"), DownloadStatus::paused);
  EXPECT_EQ(statusOf("p"), DownloadStatus::paused);
  EXPECT_EQ(statusOf("m"), DownloadStatus::paused);
  EXPECT_EQ(statusOf("x"), DownloadStatus::completed);
  EXPECT_EQ(item("v")->checksumStatus(), ChecksumStatus::none);
  EXPECT_EQ(statusOf("f"), DownloadStatus::failed);
  EXPECT_TRUE(engine->starts.empty());
  // The correction lives only in the loaded list. The rows keep the status they had when the
  // previous run stopped.
  EXPECT_EQ(storedRow("d")->status(), DownloadStatus::downloading);
  EXPECT_EQ(storedRow("x")->status(), DownloadStatus::extracting);
}

TEST_F(ControllerTest, LoadLeavesOutAnUnreadableRowWithOneLogLineAndKeepsTheRest) {
  struct Case {
    const char* column;
    const char* value;
  };
  // Three kinds of damage: a status word that does not exist, text that is not a date, and
  // well-formed JSON with a number where the format selector should be text. The last one shows
  // that parsing the JSON is not enough and that its value types count too.
  for (const Case& c : {Case{"status", "bogus"}, Case{"created_at", "yesterday-ish"},
                        Case{"ytdlp_task", R"({"pageUrl":"https://v.test/w","formatSelector":7})"}}) {
    SCOPED_TRACE(c.column);
    // Each round starts from an empty database and an empty error list. Otherwise rows and log
    // lines of the previous case would spoil the exact counts below.
    QDir(databases).removeRecursively();
    errors.clear();
    makeController();
    seed({storedItem("good", DownloadStatus::paused), storedItem("odd", DownloadStatus::paused, 1)});
    {
      // The damage is written with plain SQL because a DownloadItem cannot hold such values. The
      // block ends the life of this statement and connection before the controller loads the file.
      auto db = SqliteDatabase::open(QDir(databases).filePath("pellmoor.db"));
      // SQL placeholders stand for values only, so the column name is inserted into the text while
      // the damaged value is bound.
      auto st = db->prepare(QStringLiteral("UPDATE downloads SET %1 = ? WHERE id = 'odd'").arg(c.column));
      st.bind(1, QString::fromUtf8(c.value));
      st.run();
    }
    finish(controller->load());
    // An assert rather than an expect, because the next line reads element 0.
    ASSERT_EQ(controller->state().size(), 1u) << "the other rows load";
    EXPECT_EQ(controller->state()[0].id(), QStringLiteral("good"));
    ASSERT_EQ(errors.size(), 1u) << "one log line for the row";
    EXPECT_TRUE(errors[0].message.contains(QStringLiteral("odd"))) << errors[0].message.toStdString();

    // A new download is kept at the next start; the unreadable row is still in the file.
    finish(controller->addUrl(QStringLiteral("https://files.test/new.bin"),
                              {.startMode = DownloadStartMode::queueOnly}));
    // A second controller on the same database plays the next start. It finds "good" and the new
    // download, and again leaves out "odd", hence two items.
    makeController();
    finish(controller->load());
    EXPECT_EQ(controller->state().size(), 2u);
    auto db = SqliteDatabase::open(QDir(databases).filePath("pellmoor.db"));
    // The row is read with SQL because the controller does not list it. This shows that neither
    // loading nor adding a download deleted or rewrote it.
    auto odd = db->prepare(QStringLiteral("SELECT %1 FROM downloads WHERE id = 'odd'").arg(c.column));
    ASSERT_TRUE(odd.step());
    EXPECT_EQ(odd.value(0).toString(), QString::fromUtf8(c.value)) << "left untouched";
  }
}

// Once an item is pausing, a report that still says downloading is dropped whole, both its status
// and its bytes. Accepting it would turn the item back to downloading in the middle of the pause.
// The report that says paused is taken, with its final byte count.
TEST_F(ControllerTest, IgnoresLateProgressOnceThePauseHasBegun) {
  // The scripted engine now keeps the transfer running after a pause request, which holds open the
  // window in which late reports can arrive.
  engine->stopsOnPause = false;
  seedAndLoad({storedItem("a", DownloadStatus::pending)});
  auto pausing = controller->pause("a");
  settle();
  EXPECT_EQ(statusOf("a"), DownloadStatus::pausing);
  engine->report("a", {.receivedBytes = 400, .status = DownloadStatus::downloading});
  settle();
  EXPECT_EQ(statusOf("a"), DownloadStatus::pausing);
  EXPECT_EQ(item("a")->receivedBytes(), 0);
  // The last report comes first and the end of the transfer second. The pause completes after the
  // end, and by then the 500 bytes are already in the item.
  engine->report("a", {.receivedBytes = 500, .status = DownloadStatus::paused});
  engine->end("a");
  finish(pausing);
  EXPECT_EQ(statusOf("a"), DownloadStatus::paused);
  EXPECT_EQ(item("a")->receivedBytes(), 500);
}

// A row is written when two seconds have passed since its last write, when 32 MiB have arrived
// since then, or when the status changes. The list in memory follows each report regardless of
// these limits.
TEST_F(ControllerTest, WritesProgressEveryTwoSecondsOr32MiBAndStatusAtOnce) {
  seedAndLoad({storedItem("a", DownloadStatus::pending, 0, {.totalBytes = 1LL << 30})});
  const auto stored = [this] { return storedRow("a")->receivedBytes(); };
  EXPECT_EQ(storedRow("a")->status(), DownloadStatus::downloading);

  engine->report("a", {.receivedBytes = 1000, .status = DownloadStatus::downloading});
  settle();
  EXPECT_EQ(stored(), 0) << "the start just wrote the row";
  advance(1500ms);
  engine->report("a", {.receivedBytes = 2000, .status = DownloadStatus::downloading});
  EXPECT_EQ(stored(), 0);
  // 1.5 s plus 0.5 s makes exactly two seconds since the write at the start, so the limit itself
  // already counts as reached.
  advance(500ms);
  engine->report("a", {.receivedBytes = 3000, .status = DownloadStatus::downloading});
  EXPECT_EQ(stored(), 3000) << "two seconds passed";
  // No time has passed since the last write, so only the byte rule can cause this one. It counts
  // from the stored 3000, and 3000 + 33,554,432 is exactly 32 MiB more.
  engine->report("a", {.receivedBytes = 3000 + 32 * 1024 * 1024, .status = DownloadStatus::downloading});
  EXPECT_EQ(stored(), 3000 + 32 * 1024 * 1024) << "32 MiB of progress";
  // Only 1 MiB beyond the last written value and still no time passed, so the row stays behind the
  // list.
  engine->report("a", {.receivedBytes = 3000 + 33 * 1024 * 1024, .status = DownloadStatus::downloading});
  EXPECT_EQ(stored(), 3000 + 32 * 1024 * 1024);
  EXPECT_EQ(item("a")->receivedBytes(), 3000 + 33 * 1024 * 1024) << "the list moves on every report";
  // Another 1000 bytes would not be enough for a write. The change to merging is what forces it.
  engine->report("a", {.receivedBytes = 4000 + 33 * 1024 * 1024, .status = DownloadStatus::merging});
  EXPECT_EQ(storedRow("a")->status(), DownloadStatus::merging);
}

// 777 bytes straight after the write at the start reach neither the time nor the byte limit, so
// only flush() can bring them into the row.
TEST_F(ControllerTest, FlushWritesTheProgressTheThrottleHeldBack) {
  seedAndLoad({storedItem("a", DownloadStatus::pending, 0, {.totalBytes = 1LL << 30})});
  engine->report("a", {.receivedBytes = 777, .status = DownloadStatus::downloading});
  EXPECT_EQ(storedRow("a")->receivedBytes(), 0);
  finish(controller->flush());
  EXPECT_EQ(storedRow("a")->receivedBytes(), 777) << "quitting must not lose the last two seconds";
}

// Each failure arms one retry, and the wait grows with the number of retries already made.
// Restarting does not set that number back, otherwise the second round would wait 5 s again.
TEST_F(ControllerTest, RetriesTransientFailuresAfter5_15_45Seconds) {
  seedAndLoad({storedItem("a", DownloadStatus::pending)});
  for (auto wait : {5s, 15s, 45s}) {
    engine->fail("a", "connection reset by peer");
    settle();
    ASSERT_EQ(statusOf("a"), DownloadStatus::failed);
    EXPECT_EQ(item("a")->errorMessage(), QStringLiteral("connection reset by peer"));
    // Counted after the failure, so the comparison covers this round alone. For the first wait
    // nothing may start up to 4999 ms, and exactly one start follows at 5000 ms.
    const auto before = engine->starts.size();
    advance(wait - 1ms);
    EXPECT_EQ(engine->starts.size(), before) << "too early for the retry after " << wait.count() << " s";
    advance(1ms);
    EXPECT_EQ(engine->starts.size(), before + 1);
    EXPECT_EQ(statusOf("a"), DownloadStatus::downloading);
  }
  engine->fail("a", "connection reset by peer");
  // Ten minutes is far beyond the longest wait of 45 s, so a fourth retry would have shown itself
  // by now.
  advance(10min);
  EXPECT_EQ(statusOf("a"), DownloadStatus::failed) << "no fourth retry with a maximum of 3";
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back().source, QStringLiteral("Download engine"));
}

// There are two ways to end up without a retry: "a" fails with a final error, while "b" fails with
// a transient one but is paused before its wait is over. A retry may only start an item that is
// still failed when the time comes.
TEST_F(ControllerTest, DoesNotRetryClientErrorsOrItemsNoLongerFailed) {
  seedAndLoad({storedItem("a", DownloadStatus::pending), storedItem("b", DownloadStatus::pending)});
  engine->fail("a", "HTTP Status 404 Not Found");
  // The engine ends this transfer with an error without first reporting the failed status, so the
  // status has to come from the controller.
  engine->fail("b", "timed out", /*reportFirst=*/false);
  settle();
  EXPECT_EQ(statusOf("a"), DownloadStatus::failed);
  EXPECT_EQ(statusOf("b"), DownloadStatus::failed) << "the controller marks a downloading item failed itself";
  finish(controller->pause("b"));
  EXPECT_EQ(statusOf("b"), DownloadStatus::paused);
  advance(1h);
  EXPECT_EQ(statusOf("a"), DownloadStatus::failed);
  EXPECT_EQ(statusOf("b"), DownloadStatus::paused);
  // The two starts are the ones made at load. The hour that passed is longer than all the retry
  // waits together.
  EXPECT_EQ(engine->starts.size(), 2u);
}

// pause() waits for the transfer to stop, but for 15 s at most. After that the item is shown as
// paused even though the engine has not let go, and isRunning() keeps telling the truth about the
// transfer.
TEST_F(ControllerTest, PauseGivesUpWaitingAfter15Seconds) {
  engine->stopsOnPause = false;
  seedAndLoad({storedItem("a", DownloadStatus::pending)});
  auto pausing = controller->pause("a");
  settle();
  advance(14999ms);
  EXPECT_FALSE(pausing.isFinished());
  advance(1ms);
  finish(pausing);
  EXPECT_EQ(statusOf("a"), DownloadStatus::paused);
  EXPECT_TRUE(controller->isRunning("a")) << "the transfer that never stopped is still counted";
}

// Pausing changes a failed item to paused but leaves completed and cancelled ones as they are.
// This matters for resumeAll(), which would otherwise fetch finished or cancelled files again.
TEST_F(ControllerTest, PauseLeavesFinishedItemsAlone) {
  seedAndLoad({storedItem("done", DownloadStatus::completed), storedItem("gone", DownloadStatus::cancelled),
               storedItem("bad", DownloadStatus::failed)});
  for (const char* id : {"done", "gone", "bad"}) finish(controller->pause(id));
  EXPECT_EQ(statusOf("done"), DownloadStatus::completed);
  EXPECT_EQ(statusOf("gone"), DownloadStatus::cancelled);
  EXPECT_EQ(statusOf("bad"), DownloadStatus::paused);
  finish(controller->resumeAll());
  EXPECT_EQ(engine->starts.size(), 1u)
      << "only the paused one starts; the finished file is not fetched again";
}

// A transfer can finish between the pause request and the stop. The completion then wins, and the
// pending pause must end without overwriting it with paused.
TEST_F(ControllerTest, CompletionDuringPauseStaysCompleted) {
  engine->stopsOnPause = false;
  seedAndLoad({storedItem("a", DownloadStatus::pending)});
  auto pausing = controller->pause("a");
  settle();
  engine->complete("a", 1000);
  finish(pausing);
  EXPECT_EQ(statusOf("a"), DownloadStatus::completed);
}

// Temporary files are found by name pattern and not just from the recorded parts: the item knows
// parts 0 and 1, yet numbers 7 and 12 are deleted too. The pattern needs the item's own temp path
// as prefix and a number in the part suffix.
TEST_F(ControllerTest, CancelAndRemoveDeleteExactlyTheTemporaryFiles) {
  const QString dest = downloads + "/a.bin";
  const QString temp = dest + ".kestrin.part";
  DownloadItem::Fields f{
      .connectionParts = {DownloadPartProgress{.index = 0, .startByte = 0, .endByte = 499},
                          DownloadPartProgress{.index = 1, .startByte = 500, .endByte = 999}}};
  f.tempPath = temp;
  seedAndLoad({storedItem("a", DownloadStatus::paused, 0, f)});
  const QStringList temporaries{temp,
                                temp + ".0.part",
                                temp + ".1.part",
                                temp + ".part_0",
                                temp + ".part_1",
                                temp + ".7.part",
                                temp + ".part_12"};
  // Near misses that must survive: a letter instead of a part number, another suffix behind the
  // temp path, a part that belongs to b.bin, and files that merely share the folder or the
  // destination's name.
  const QStringList unrelated{dest + ".notes", temp + ".part_x", downloads + "/b.bin.kestrin.part.0.part",
                              downloads + "/other.txt", temp + ".done"};
  for (const auto& p : temporaries + unrelated) writeFile(p);
  writeFile(dest);

  finish(controller->cancel("a"));
  EXPECT_EQ(statusOf("a"), DownloadStatus::cancelled);
  for (const auto& p : temporaries) EXPECT_FALSE(QFile::exists(p)) << p.toStdString();
  for (const auto& p : unrelated) EXPECT_TRUE(QFile::exists(p)) << p.toStdString();
  EXPECT_TRUE(QFile::exists(dest)) << "cancel keeps the destination";

  // cancel() has already deleted these, so they are written again to give remove() something to
  // clean up.
  for (const auto& p : temporaries) writeFile(p);
  finish(controller->remove("a"));
  EXPECT_FALSE(item("a"));
  EXPECT_FALSE(storedRow("a"));
  // The item was cancelled and not completed, so remove() deletes the destination without being
  // asked to.
  EXPECT_FALSE(QFile::exists(dest)) << "an unfinished download's file goes with it";
  for (const auto& p : temporaries) EXPECT_FALSE(QFile::exists(p)) << p.toStdString();
  for (const auto& p : unrelated) EXPECT_TRUE(QFile::exists(p)) << p.toStdString();
}

// The second argument of remove() decides about the finished file alone. The leftover temporary
// file goes in the default case as well.
TEST_F(ControllerTest, RemovingACompletedItemKeepsItsFileUnlessAsked) {
  seedAndLoad({storedItem("keep", DownloadStatus::completed), storedItem("drop", DownloadStatus::completed)});
  // The paths are taken now because the items can no longer be looked up once they are removed.
  const QString keep = item("keep")->destinationPath();
  const QString drop = item("drop")->destinationPath();
  for (const auto& p : {keep, keep + ".kestrin.part", drop}) writeFile(p);
  finish(controller->remove("keep"));
  finish(controller->remove("drop", true));
  EXPECT_TRUE(QFile::exists(keep));
  EXPECT_FALSE(QFile::exists(keep + ".kestrin.part"));
  EXPECT_FALSE(QFile::exists(drop));
  EXPECT_TRUE(controller->state().empty());
}

TEST_F(ControllerTest, CancelRemovesMediaTemporaries) {
  seedAndLoad(
      {storedItem("h", DownloadStatus::paused, 0, {.fileName = "clip.mp4", .kind = DownloadKind::hls}),
       storedItem("m", DownloadStatus::paused, 0, {.fileName = "mv.mkv", .kind = DownloadKind::mediaMerge})});
  const QStringList files{downloads + "/clip.mp4.kestrin-hls.ts.part",
                          downloads + "/clip.ts.kestrin-hls.ts.part",
                          downloads + "/mv.mkv.kestrin-video.part", downloads + "/mv.mkv.kestrin-audio.part"};
  for (const auto& p : files) writeFile(p);
  finish(controller->cancel("h"));
  finish(controller->cancel("m"));
  for (const auto& p : files) EXPECT_FALSE(QFile::exists(p)) << p.toStdString();
}

// With an earlier figure, the new speed is 0.65 of the old one plus 0.35 of the current sample,
// which is the engine's own speed or else bytes divided by time. Without new bytes the figure is
// held for 3 s, halved on the later reports and zero after 6 s. The steps build on each other, so
// their order and waits cannot be changed singly.
TEST_F(ControllerTest, SmoothsSpeedAndLetsItFadeWithoutProgress) {
  seedAndLoad({storedItem("a", DownloadStatus::pending, 0, {.totalBytes = 1LL << 40})});
  struct Step {
    std::chrono::milliseconds after;
    qint64 received;
    qint64 reportedSpeed;
    qint64 expected;
  };
  // In the third step 500,000 bytes in 0.5 s make 1,000,000 per second, and 1,300,000 + 350,000 =
  // 1,650,000. Idle time runs from the last new byte: 1, 3, 4, 5 and then 6.5 s. The fade to zero
  // also clears the earlier figure, so the next sample of 4,000,000 is taken as it stands.
  const std::vector<Step> steps{
      {500ms, 1'000'000, 0, 2'000'000},          // instant 2 MB/s, no earlier figure
      {500ms, 2'000'000, 0, 2'000'000},          // 0.65 * 2M + 0.35 * 2M
      {500ms, 2'500'000, 0, 1'650'000},          // instant 1M: 1.3M + 0.35M
      {1000ms, 2'500'000, 0, 1'650'000},         // held
      {2000ms, 2'500'000, 0, 1'650'000},         // 3.0 s idle: still held
      {1000ms, 2'500'000, 0, 825'000},           // 4 s: halved
      {1000ms, 2'500'000, 0, 412'500},           // 5 s: halved again
      {1500ms, 2'500'000, 0, 0},                 // past 6 s
      {500ms, 3'000'000, 4'000'000, 4'000'000},  // the engine's own figure, no earlier one
      {500ms, 3'500'000, 2'000'000, 3'300'000},  // 0.65 * 4M + 0.35 * 2M
      {500ms, 100, 0, 0},                        // bytes went back: the report as it is
  };
  for (const auto& s : steps) {
    advance(s.after);
    engine->report("a", {.receivedBytes = s.received,
                         .status = DownloadStatus::downloading,
                         .bytesPerSecond = s.reportedSpeed});
    EXPECT_EQ(item("a")->bytesPerSecond(), s.expected) << "at " << s.received;
  }
  // Only a downloading item shows a speed, so the 5 in this report is ignored.
  engine->report("a", {.status = DownloadStatus::merging, .bytesPerSecond = 5});
  EXPECT_EQ(item("a")->bytesPerSecond(), 0);
}

// One timer serves all scheduled items and is set for the earliest. Dropping the time of "b" must
// move it from 20 s to 30 s instead of removing it or adding a second one.
TEST_F(ControllerTest, ScheduleTimerFollowsTheEarliestItem) {
  seedAndLoad({storedItem("a", DownloadStatus::paused), storedItem("b", DownloadStatus::paused)});
  finish(controller->scheduleDownload("a", clock.now().addSecs(30)));
  finish(controller->scheduleDownload("b", clock.now().addSecs(20)));
  EXPECT_EQ(clock.pendingTimers(), 1u);
  finish(controller->scheduleDownload("b", std::nullopt));
  EXPECT_EQ(clock.pendingTimers(), 1u);
  // This passes the dropped time of "b" at 20 s and stops one second short of "a".
  advance(29s);
  EXPECT_EQ(statusOf("a"), DownloadStatus::paused);
  advance(1s);
  EXPECT_EQ(statusOf("a"), DownloadStatus::downloading);
  EXPECT_FALSE(item("a")->scheduledAt());
  EXPECT_EQ(statusOf("b"), DownloadStatus::paused);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

// A single timer for the whole hour would miss a change of the wall clock. The wait is therefore
// cut to at most 60 s, and the due time is compared with the wall clock at each wake.
TEST_F(ControllerTest, ScheduleTimerWakesAtLeastEveryMinuteAndFollowsWallClockJumps) {
  seedAndLoad({storedItem("a", DownloadStatus::paused)});
  finish(controller->scheduleDownload("a", clock.now().addSecs(3600)));
  advance(60s);
  EXPECT_EQ(statusOf("a"), DownloadStatus::paused);
  EXPECT_EQ(clock.pendingTimers(), 1u) << "re-armed after the check";
  // The machine slept, or the user changed the time: the wall clock jumps past the time.
  clock.setNow(clock.now().addSecs(7200));
  // The jump alone starts nothing, since the check happens when the timer fires. By then the clock
  // stands more than 7200 s after the start, past the 3600 s that were set.
  advance(60s);
  EXPECT_EQ(statusOf("a"), DownloadStatus::downloading);
}

// Scheduling a transfer that is already running pauses it until its time. If it completes before
// then, the time is dropped and the timer goes with it, so the finished file is not fetched again.
TEST_F(ControllerTest, ScheduledCompletedItemOnlyLosesItsTime) {
  seedAndLoad({storedItem("a", DownloadStatus::pending)});
  finish(controller->scheduleDownload("a", clock.now().addSecs(30)));
  EXPECT_EQ(statusOf("a"), DownloadStatus::paused);
  finish(controller->resume("a"));
  // The clock has not moved since the item was scheduled, so the same expression gives the same
  // time.
  EXPECT_EQ(item("a")->scheduledAt(), clock.now().addSecs(30)) << "a manual start keeps the time";
  engine->complete("a", 1000);
  settle();
  EXPECT_FALSE(item("a")->scheduledAt()) << "completion clears the time";
  EXPECT_EQ(clock.pendingTimers(), 0u);

  // A completed item stored with a time (an older version kept it) is not fetched again.
  seed({storedItem("old", DownloadStatus::completed, 0, {.scheduledAt = clock.now().addSecs(5)})});
  makeController();
  finish(controller->load());
  // Only starts after this point matter. The following 10 s pass the stored time at 5 s, which may
  // clear the time but not start the item.
  const auto starts = engine->starts.size();
  advance(10s);
  EXPECT_EQ(statusOf("old"), DownloadStatus::completed);
  EXPECT_FALSE(item("old")->scheduledAt());
  EXPECT_EQ(engine->starts.size(), starts);
}

// Removing the time from an item that was started early must not stop it or put it back in the
// queue. With a single slot a mistake would show at once, because "b" would move up.
TEST_F(ControllerTest, UnschedulingARunningItemOnlyClearsItsTime) {
  settings = settings.copyWith({.maxConcurrentDownloads = 1});
  seedAndLoad({storedItem("a", DownloadStatus::paused, 0, {.scheduledAt = clock.now().addSecs(300)}),
               storedItem("b", DownloadStatus::pending, 1)});
  ASSERT_EQ(statusOf("b"), DownloadStatus::downloading);
  // "b" took the only slot at load. Pausing it makes room for "a", and resuming it afterwards
  // leaves it waiting.
  finish(controller->pause("b"));
  finish(controller->resume("a"));
  ASSERT_EQ(statusOf("a"), DownloadStatus::downloading) << "started by hand before its time";
  finish(controller->resume("b"));
  ASSERT_EQ(statusOf("b"), DownloadStatus::pending) << "waits for the one slot";
  const auto starts = engine->starts.size();

  finish(controller->scheduleDownload("a", std::nullopt));
  EXPECT_EQ(statusOf("a"), DownloadStatus::downloading);
  EXPECT_FALSE(item("a")->scheduledAt());
  EXPECT_FALSE(storedRow("a")->scheduledAt());
  EXPECT_TRUE(engine->isRunning("a"));
  EXPECT_EQ(engine->starts.size(), starts) << "the slot is still taken";
  EXPECT_EQ(statusOf("b"), DownloadStatus::pending);
}

// An item that came due while no controller was running is started instead of skipped.
// advance(0ms) moves no time and only lets a timer that is already due fire.
TEST_F(ControllerTest, ScheduledStartDueInThePastRunsAtOnceAfterLoad) {
  seedAndLoad({storedItem("a", DownloadStatus::paused, 0, {.scheduledAt = clock.now().addSecs(-5)})});
  advance(0ms);
  EXPECT_EQ(statusOf("a"), DownloadStatus::downloading);
}

// Changing the engine pauses the running items on the old one and starts them on the new one. An
// item that was paused beforehand stays so and meets the new engine only when resumed.
TEST_F(ControllerTest, EngineChangeRestartsRunningItemsOnTheNewRoute) {
  seedAndLoad({storedItem("a", DownloadStatus::pending), storedItem("b", DownloadStatus::paused)});
  // This copy of the shared pointer keeps the old engine within reach, so its pauses and its
  // running state can be checked after the switch.
  auto old = engine;
  auto fresh = std::make_shared<ScriptedEngine>();
  controller->setEngine(fresh);
  settle();
  EXPECT_EQ(old->pauses, std::vector<QString>{"a"});
  EXPECT_EQ(fresh->starts.size(), 1u);
  EXPECT_EQ(fresh->starts[0].id(), QStringLiteral("a"));
  EXPECT_FALSE(old->isRunning("a"));
  EXPECT_EQ(statusOf("a"), DownloadStatus::downloading);
  finish(controller->resume("b"));
  EXPECT_EQ(fresh->starts.size(), 2u) << "later runs use the new engine";
  EXPECT_EQ(old->starts.size(), 1u);
}

// The controller goes away while its pause is still waiting. The report, the end of the transfer
// and the 15 s limit all come afterwards, and none of them may reach into the destroyed object.
// There is no result to compare: the test passes by getting to its end.
TEST_F(ControllerTest, DestroyingTheControllerMidOperationIsSafe) {
  engine->stopsOnPause = false;
  seedAndLoad({storedItem("a", DownloadStatus::pending)});
  controller->pause("a");
  settle();
  // This must stand between the pause and the engine's reports, as only then are callbacks and a
  // timer still outstanding.
  controller.reset();
  engine->report("a", {.status = DownloadStatus::paused});
  engine->end("a");
  advance(20s);
  SUCCEED();
}

}  // namespace
}  // namespace kestrin::controller_test
