// The controller on a scripted engine: lazy start, the update stream while the page is visible,
// adds, removes and the bulk actions.
#include "torrent/application/torrent_controller.h"
#include "fake_torrent_engine.h"

#include "../forge/qt_await.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrin::torrent {
namespace {

using testing::FakeTorrentEngine;
using testing_support::awaitFinished;
using testing_support::failureOf;
using testing_support::messageOf;
using testing_support::processUntil;

// Runs a TorrentController against a scripted engine, then checks both the list the controller
// shows and the calls the engine recorded. A test sets the engine's script first: a snapshot, a
// failure, or a hold flag that keeps a future open until the test finishes it. Actions that return
// futures are waited for by running the event loop, while engine->push is checked straight after
// the call, so updates must be handled synchronously. Hold flags let a test place a second action
// in the middle of an unfinished one, which is how the ordering rules are pinned down.
TorrentItem report(const char* id, TorrentState state, const char* name = "Name") {
  return TorrentItem{.id = QString::fromLatin1(id), .name = QString::fromLatin1(name), .state = state};
}

class TorrentControllerTest : public ::testing::Test {
 protected:
  TorrentControllerTest() : engine(std::make_shared<FakeTorrentEngine>()) {}

  // Built on the first call, then the same object is returned, so a test can script the engine and
  // set storedLimits beforehand. The save folder comes back as an already finished future, so the
  // start does not wait for a real folder lookup.
  TorrentController& controller() {
    if (!_controller) {
      TorrentControllerServices services{
          .resolveSaveDir =
              [this] { return QtFuture::makeReadyFuture(dir.path() + QStringLiteral("/save")); },
          .applicationSupportFolder = [this] { return dir.path(); },
          .storedRateLimits = [this] { return storedLimits; },
          .httpClient = {},
          .log = [this](const QString& line) { logLines.push_back(line); },
      };
      _controller = std::make_unique<TorrentController>(engine, std::move(services));
    }
    return *_controller;
  }

  // For futures that must succeed: result() rethrows a stored exception, so a failed operation
  // ends the test here instead of yielding a value.
  template <class T>
  T waitValue(QFuture<T> f) {
    EXPECT_TRUE(awaitFinished(f));
    return f.result();
  }
  // A void future has no result to read, so its failure is looked for explicitly and its message
  // printed.
  void waitDone(QFuture<void> f) {
    EXPECT_TRUE(awaitFinished(f));
    EXPECT_EQ(failureOf(f), nullptr) << messageOf(failureOf(f));
  }
  // Subscribing is asynchronous: setActive returns before it is done, so the loop runs until
  // isSubscribed. The ASSERT leaves this helper alone, not the test that called it.
  void activate() {
    controller().setActive(true);
    ASSERT_TRUE(processUntil([this] { return controller().isSubscribed(); }));
  }
  int linesContaining(const char* text) const {
    return static_cast<int>(std::count_if(logLines.begin(), logLines.end(), [text](const QString& l) {
      return l.contains(QLatin1String(text));
    }));
  }
  std::vector<QString> listedIds() {
    std::vector<QString> out;
    for (const auto& i : controller().state()) out.push_back(i.id);
    return out;
  }

  QTemporaryDir dir;
  std::shared_ptr<FakeTorrentEngine> engine;
  // Read through the storedRateLimits callback when the controller asks. The pair reaches the
  // engine in this order.
  std::pair<qint64, qint64> storedLimits{0, 0};
  std::vector<QString> logLines;

 private:
  // Declared last and therefore destroyed first, while the folder, engine, limits and log that its
  // callbacks reach through this still exist.
  std::unique_ptr<TorrentController> _controller;
};

// The engine answers both adds with the same id, so the second must neither start the session
// again nor append a second row.
TEST_F(TorrentControllerTest, AddMagnetStartsTheSessionAddsPausedAndAppendsOnePlaceholder) {
  const QString magnet = QStringLiteral("magnet:?xt=urn:btih:aaaa");
  EXPECT_EQ(waitValue(controller().addMagnet(magnet)), QStringLiteral("aaaa"));
  EXPECT_EQ(waitValue(controller().addMagnet(magnet)), QStringLiteral("aaaa"));
  ASSERT_EQ(engine->initCalls.size(), 1u);
  EXPECT_EQ(engine->initCalls[0].first, dir.path() + QStringLiteral("/save"));
  // The session folder is derived from the application support folder, apart from the save folder,
  // which is passed on as resolved.
  EXPECT_EQ(engine->initCalls[0].second, dir.path() + QStringLiteral("/torrent_session"));
  EXPECT_TRUE(engine->lastPaused);
  ASSERT_EQ(controller().state().size(), 1u);
  EXPECT_EQ(controller().state()[0], TorrentItem::placeholder("aaaa", magnet));
  // Until the engine reports a real name, the row shows the magnet link itself.
  EXPECT_EQ(controller().state()[0].name, magnet);
}

// Unlike a magnet, a file add leaves the list alone; its row has to come from an engine update.
// The bytes reach the engine unchanged.
TEST_F(TorrentControllerTest, AddFileAppendsNoPlaceholder) {
  EXPECT_EQ(waitValue(controller().addFile(QByteArray("d4:infoe"))), QStringLiteral("aaaa"));
  EXPECT_EQ(engine->files, (std::vector<QByteArray>{"d4:infoe"}));
  EXPECT_TRUE(controller().state().empty());
}

// One non-zero half is enough to send the pair, with the zero passed along. Two adds but a single
// entry show that the limits go with the start and not with each add.
TEST_F(TorrentControllerTest, StoredLimitsAreAppliedAfterTheLazyStartOnlyWhenSet) {
  storedLimits = {2048, 0};
  waitValue(controller().addMagnet(QStringLiteral("magnet:?xt=urn:btih:aaaa")));
  waitValue(controller().addMagnet(QStringLiteral("magnet:?xt=urn:btih:aaaa")));
  EXPECT_EQ(engine->rateLimits, (std::vector<std::pair<uint64_t, uint64_t>>{{2048, 0}}));
}

// Neither 0 nor -5 counts as a set limit, so nothing is sent.
TEST_F(TorrentControllerTest, NoLimitsStoredSendsNoLimits) {
  storedLimits = {0, -5};
  waitValue(controller().addFile(QByteArray("x")));
  EXPECT_TRUE(engine->rateLimits.empty());
}

// The caller gets the controller's own text instead of the engine's, and the magnet does not reach
// the engine when the start failed.
TEST_F(TorrentControllerTest, AFailedLazyStartFailsTheAddAndIsRetried) {
  engine->initFailure = "Không thể khởi tạo torrent session: disk";
  auto first = controller().addMagnet(QStringLiteral("m"));
  ASSERT_TRUE(awaitFinished(first));
  EXPECT_EQ(messageOf(failureOf(first)), "The torrent engine could not start.");
  EXPECT_FALSE(controller().isInitialized());
  EXPECT_TRUE(engine->magnets.empty());
  // With the failure cleared, the next add must call init again. Two recorded calls show that a
  // failed start is not remembered as the final answer.
  engine->initFailure.reset();
  waitValue(controller().addMagnet(QStringLiteral("m")));
  EXPECT_EQ(engine->initCalls.size(), 2u);
  EXPECT_TRUE(controller().isInitialized());
}

TEST_F(TorrentControllerTest, UpdatesReplaceByIdAppendNewOnesAndIgnoreHeartbeats) {
  engine->snapshot = {report("a", TorrentState::paused)};
  activate();
  std::vector<std::vector<TorrentItem>> seen;
  // Attached after activation, so the snapshot load is not among the notifications seen here.
  auto sub = controller().listen([&seen](const std::vector<TorrentItem>& items) { seen.push_back(items); });
  // An empty id marks a report about no torrent: it must neither add a row nor notify listeners.
  engine->push(report("", TorrentState::downloading));  // heartbeat
  EXPECT_TRUE(seen.empty());
  engine->push(report("b", TorrentState::checking));
  engine->push(report("a", TorrentState::downloading, "Renamed"));
  // "b" is unknown and goes to the end; "a" is replaced where it stands and keeps index 0. Those
  // two pushes give exactly the two notifications counted below.
  EXPECT_EQ(listedIds(), (std::vector<QString>{"a", "b"}));
  EXPECT_EQ(controller().state()[0].name, QStringLiteral("Renamed"));
  EXPECT_EQ(controller().state()[0].state, TorrentState::downloading);
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(TorrentControllerTest, UpdatesWithTheSameFilesKeepTheListedFileListAndOthersReplaceIt) {
  const auto withFiles = [](TorrentState state, int64_t downloaded) {
    auto item = report("a", state);
    item.files = {
        TorrentFile{
            .index = 0, .path = "one.bin", .length = 10, .downloadedBytes = downloaded, .selected = true},
        TorrentFile{.index = 1, .path = "two.bin", .length = 20, .downloadedBytes = 0, .selected = true}};
    return item;
  };
  engine->snapshot = {withFiles(TorrentState::paused, 0)};
  activate();
  // Keeps a handle on the current list, so that sharesWith can later tell a kept list from an
  // equal but new one.
  const TorrentFileList listed = controller().state()[0].files;

  // Each report is a fresh list from the engine: only its figures tell whether it changed.
  engine->push(withFiles(TorrentState::downloading, 0));
  EXPECT_EQ(controller().state()[0].state, TorrentState::downloading);
  EXPECT_TRUE(controller().state()[0].files.sharesWith(listed));

  // One figure differs, 4 bytes instead of 0 in the first file, and that is enough to replace the
  // whole list.
  engine->push(withFiles(TorrentState::downloading, 4));
  const auto& files = controller().state()[0].files;
  EXPECT_FALSE(files.sharesWith(listed));
  EXPECT_EQ(files, withFiles(TorrentState::downloading, 4).files);
  EXPECT_EQ(files[0].downloadedBytes, 4);
  EXPECT_EQ(listed[0].downloadedBytes, 0);  // what a view held before stays as it was
}

TEST_F(TorrentControllerTest, ActivatingTwiceSubscribesAndLogsOnce) {
  activate();
  controller().setActive(true);
  // The predicate is never true, so this just runs the event loop for 50 ms, giving an unwanted
  // second subscription time to appear. The return value is ignored on purpose.
  processUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(engine->subscriptionsOpened, 1);
  EXPECT_EQ(linesContaining("[torrent] events subscribed (tab active)"), 1);
  controller().setActive(false);
  controller().setActive(false);
  // Checked without running the loop: deactivation has to close the subscription before setActive
  // returns.
  EXPECT_EQ(engine->openSubscriptions, 0);
  EXPECT_EQ(linesContaining("[torrent] events unsubscribed (tab inactive)"), 1);
}

TEST_F(TorrentControllerTest, AnActivationOvertakenByADeactivationLeavesNoSubscription) {
  engine->holdSnapshot = true;
  controller().setActive(true);
  // Here the activation is waiting for the snapshot, the step before it subscribes. Hiding the
  // page now must make the late answer count for nothing: no subscription and no rows.
  ASSERT_TRUE(processUntil([this] { return engine->heldSnapshots.size() == 1; }));
  controller().setActive(false);
  engine->heldSnapshots[0]->addResult(std::vector<TorrentItem>{report("a", TorrentState::paused)});
  engine->heldSnapshots[0]->finish();
  processUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(engine->subscriptionsOpened, 0);
  EXPECT_FALSE(controller().isSubscribed());
  EXPECT_TRUE(controller().state().empty());
}

TEST_F(TorrentControllerTest, HideAndShowDuringTheLazyStartEndsWithOneSubscription) {
  engine->holdInit = true;
  controller().setActive(true);
  ASSERT_TRUE(processUntil([this] { return engine->heldInits.size() == 1; }));
  controller().setActive(false);
  controller().setActive(true);
  // The second activation asks for its own start while the first is still held. When both finish,
  // only one of the two may go on to subscribe.
  ASSERT_TRUE(processUntil([this] { return engine->heldInits.size() == 2; }));
  for (auto& p : engine->heldInits) p->finish();
  ASSERT_TRUE(processUntil([this] { return controller().isSubscribed(); }));
  processUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(engine->subscriptionsOpened, 1);
  EXPECT_EQ(engine->openSubscriptions, 1);
}

// The engine's snapshot does not know "aaaa" yet. Loading it must not wipe the row that the add
// just created.
TEST_F(TorrentControllerTest, AnEmptySnapshotKeepsPlaceholders) {
  waitValue(controller().addMagnet(QStringLiteral("magnet:?xt=urn:btih:aaaa")));
  activate();
  EXPECT_EQ(listedIds(), (std::vector<QString>{"aaaa"}));
}

TEST_F(TorrentControllerTest, ALateUpdateAfterRemoveDoesNotBringTheTorrentBack) {
  engine->snapshot = {report("a", TorrentState::downloading), report("b", TorrentState::paused)};
  activate();
  waitDone(controller().remove(QStringLiteral("a"), true));
  EXPECT_EQ(engine->removes, (std::vector<std::pair<QString, bool>>{{"a", true}}));
  EXPECT_EQ(listedIds(), (std::vector<QString>{"b"}));
  // An update can still arrive after the removal. For a removed id it must be dropped, not
  // appended as a new torrent.
  engine->push(report("a", TorrentState::downloading));
  EXPECT_EQ(listedIds(), (std::vector<QString>{"b"}));

  // Added again, the same torrent is listed and followed again.
  engine->nextId = QStringLiteral("a");
  // Adding the id again lifts that block. The row is appended afresh, so "a" now stands after "b",
  // and the next update fills in its name.
  waitValue(controller().addMagnet(QStringLiteral("magnet:?xt=urn:btih:a")));
  engine->push(report("a", TorrentState::checking, "Back"));
  EXPECT_EQ(listedIds(), (std::vector<QString>{"b", "a"}));
  EXPECT_EQ(controller().state()[1].name, QStringLiteral("Back"));
}

TEST_F(TorrentControllerTest, PauseAllGoesInListOrderAndStopsAtTheFirstFailure) {
  engine->snapshot = {report("a", TorrentState::downloading), report("p", TorrentState::paused),
                      report("b", TorrentState::checking), report("c", TorrentState::seeding),
                      report("e", TorrentState::error)};
  activate();
  engine->failPauseFor = {QStringLiteral("b")};
  // Walking the list: "a" is paused, "p" is skipped because it already is, and "b" fails. The run
  // ends there with that error, so "c" is not reached.
  auto all = controller().pauseAll();
  ASSERT_TRUE(awaitFinished(all));
  EXPECT_EQ(messageOf(failureOf(all)), "pause failed for b");
  EXPECT_EQ(engine->calls, (std::vector<QString>{"pause:a", "pause:b"}));

  engine->calls.clear();
  // The engine pushed no update after the pause, so "a" is still listed as downloading. Only "p"
  // is listed as paused, and the torrent in error is not resumed.
  waitDone(controller().resumeAll());
  EXPECT_EQ(engine->calls, (std::vector<QString>{"resume:p"}));
}

TEST_F(TorrentControllerTest, StartChoosesTheFilesBeforeItResumes) {
  engine->holdFiles = true;
  // The id is in no list and the page is not active; starting depends on neither.
  auto started = controller().startWithSelection(QStringLiteral("a"), std::vector<int64_t>{0, 2});
  ASSERT_TRUE(processUntil([this] { return engine->heldFiles.size() == 1; }));
  processUntil([] { return false; }, std::chrono::milliseconds(20));
  EXPECT_EQ(engine->calls, (std::vector<QString>{"files:a"}));  // no resume while the choice runs
  engine->heldFiles[0]->finish();
  waitDone(started);
  EXPECT_EQ(engine->calls, (std::vector<QString>{"files:a", "resume:a"}));

  engine->calls.clear();
  // Without a selection there is no files call at all, and resume goes out alone.
  waitDone(controller().startWithSelection(QStringLiteral("m"), std::nullopt));
  EXPECT_EQ(engine->calls, (std::vector<QString>{"resume:m"}));
}

// dispose closes the subscription at once and is final: hiding and showing the page afterwards
// leaves the count of opened subscriptions at 1.
TEST_F(TorrentControllerTest, DisposeEndsTheSubscriptionAndIgnoresLaterActivations) {
  activate();
  controller().dispose();
  EXPECT_EQ(engine->openSubscriptions, 0);
  controller().setActive(false);
  controller().setActive(true);
  processUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(engine->subscriptionsOpened, 1);
}

// The session start is reserved for work that needs it, so setting limits must not trigger init.
TEST_F(TorrentControllerTest, RateLimitsGoStraightToTheEngineWithoutStartingTheSession) {
  waitDone(controller().setRateLimits(10, 20));
  EXPECT_TRUE(engine->initCalls.empty());
  EXPECT_EQ(engine->rateLimits, (std::vector<std::pair<uint64_t, uint64_t>>{{10, 20}}));
}

}  // namespace
}  // namespace kestrin::torrent
