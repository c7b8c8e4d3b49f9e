// The bridge client against the real libforgecore of this build.
#include "forge/api.h"
#include "forge/torrent.h"
#include "forge/wyr_generated.h"
#include "qt_await.h"
#include "test_http_server.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace kestrin {
namespace {

using testing_support::awaitFinished;
using testing_support::failureOf;
using testing_support::messageOf;
using testing_support::processUntil;

// Turns a library's file name into its path in the build tree. Without KESTRIN_BUILD_DIR the path
// starts at the current folder, so the result then depends on where the tests are started.
QString buildLib(const char* file) {
  const char* dir = std::getenv("KESTRIN_BUILD_DIR");
  return QDir(QString::fromLocal8Bit(dir ? dir : ".")).filePath(QStringLiteral("lib/") + QLatin1String(file));
}

// The process-wide bridge, bound once for every test that needs it.
void ensureBridge() {
  // A second init() on a bound bridge throws, so this check lets tests call the helper in any
  // order and any number of times.
  if (!ForgeLib::instance().isInitialized()) ForgeLib::instance().init(openEngineLibrary());
}

TEST(ForgeLibBinding, WrappersFailAtOnceBeforeInit) {
  // A bridge of its own keeps this check independent of whether another test has already bound the
  // shared one.
  ForgeLib lib;
  EXPECT_FALSE(lib.isInitialized());
  try {
    lib.api();
    FAIL() << "api() of an unbound bridge must throw";
  } catch (const ForgeBridgeStateError& e) {
    EXPECT_NE(std::string(e.what()).find("has not been initialized"), std::string::npos) << e.what();
  }
  // The free functions go through the shared bridge. If an earlier test in this process has bound
  // it, they would not throw, so this part runs only while it is unbound.
  if (!ForgeLib::instance().isInitialized()) {
    EXPECT_THROW(pauseDownload(QStringLiteral("x")), ForgeBridgeStateError);
    EXPECT_THROW(startDownload(ForgeDownloadTask{}), ForgeBridgeStateError);
    EXPECT_THROW(torrentListSnapshot(), ForgeBridgeStateError);
  }
}

TEST(ForgeLibBinding, FindsTheEngineOfTheBuildTree) {
  const QStringList candidates = engineLibraryCandidates();
  ASSERT_FALSE(candidates.isEmpty());
  // Canonical paths resolve symbolic links and relative parts, so two spellings of the same file
  // compare equal.
  EXPECT_EQ(QFileInfo(candidates.front()).canonicalFilePath(),
            QFileInfo(buildLib("libforgecore.so")).canonicalFilePath());
}

TEST(ForgeLibBinding, RefusesAnEngineWithAnotherContentHashAndStaysUnbound) {
  ForgeLib lib;
  const ExternalLibrary other = ExternalLibrary::open(buildLib("libforgecore_testhash.so"));
  // The hash is read directly from the library's export, without binding it, so the message
  // checked below can be searched for both the expected and the actual number.
  const auto engineHash = reinterpret_cast<int32_t (*)()>(other.lookup("wyr_get_forge_content_hash"))();
  // The refusal can only be tested if the two hashes differ; with equal ones init() would have no
  // mismatch to report.
  ASSERT_NE(engineHash, kForgeContentHash);
  try {
    lib.init(other);
    FAIL() << "a mismatched engine must be refused";
  } catch (const ForgeBridgeStateError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find(std::to_string(kForgeContentHash)), std::string::npos) << text;
    EXPECT_NE(text.find(std::to_string(engineHash)), std::string::npos) << text;
    EXPECT_NE(text.find("out-of-sync"), std::string::npos) << text;
  }
  // The refused library must leave no half-made binding behind: the bridge reports itself unbound
  // and api() still throws, just as before the attempt.
  EXPECT_FALSE(lib.isInitialized());
  EXPECT_THROW(lib.api(), ForgeBridgeStateError);

  // The same bridge binds the right engine afterwards, and only once.
  lib.init(ExternalLibrary::open(buildLib("libforgecore.so")));
  EXPECT_TRUE(lib.isInitialized());
  EXPECT_THROW(lib.init(ExternalLibrary::open(buildLib("libforgecore.so"))), ForgeBridgeStateError);
  // A real call through the new binding shows that the earlier refusal did no lasting harm.
  auto pause = lib.api().crateApiPauseDownload(QStringLiteral("no-such-download"));
  ASSERT_TRUE(awaitFinished(pause));
  EXPECT_FALSE(failureOf(pause));
}

TEST(ForgeLibBinding, NamesTheMissingExportOfALibraryThatIsNoEngine) {
  ForgeLib lib;
  // The library opens normally but lacks the bridge's exports, so the failure arises at the symbol
  // lookup inside init() and not while opening the file.
  const ExternalLibrary notEngine = ExternalLibrary::open(QStringLiteral("libz.so.1"));
  try {
    lib.init(notEngine);
    FAIL() << "a library without the bridge must be refused";
  } catch (const ForgeBridgeSymbolError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("wyr_get_forge_content_hash"), std::string::npos) << text;
    EXPECT_NE(text.find("not loaded correctly"), std::string::npos) << text;
  }
  EXPECT_FALSE(lib.isInitialized());
}

TEST(ForgeBridgeCalls, PauseAndCancelOfAnUnknownIdComplete) {
  ensureBridge();
  // Both calls are started before either is awaited, so the second does not depend on the first
  // having finished.
  auto pause = pauseDownload(QStringLiteral("unknown-id"));
  auto cancel = cancelDownload(QStringLiteral("unknown-id"));
  ASSERT_TRUE(awaitFinished(pause));
  ASSERT_TRUE(awaitFinished(cancel));
  // Comparing the message with an empty text, instead of only testing for an error, makes a failed
  // run print what the engine said.
  EXPECT_EQ(messageOf(failureOf(pause)), "");
  EXPECT_EQ(messageOf(failureOf(cancel)), "");
}

// Every wrapper's arguments must decode on the engine's side: a malformed buffer would come
// back as a panic, an unknown one as a decode failure. Only engine answers are acceptable.
TEST(ForgeBridgeCalls, EveryTorrentWrapperReachesTheEngineWithArgumentsItDecodes) {
  ensureBridge();
  QTemporaryDir dir;
  // The calls are stored with one common type, QFuture<void>. The two add calls deliver a string,
  // which then() drops; an exception skips that continuation and reaches the resulting future
  // unchanged.
  struct Case {
    const char* name;
    std::function<QFuture<void>()> call;
  };
  const TorrentAddOptions options{{}, {}, true};
  const uint64_t maxU64 = std::numeric_limits<uint64_t>::max();
  // The inputs are well formed for the bridge but useless to the engine: a bencoded torrent whose
  // info dictionary holds just the name "a", ids that match no torrent, and numbers at the edge of
  // their types. The priority (1LL << 32) + 3 is 4294967299, which would turn into 3 if it were
  // cut to 32 bits on the way.
  const std::vector<Case> cases = {
      {"add file",
       [&] { return torrentAddFile(QByteArray("d4:infod4:name1:aee"), options).then([](QString) {}); }},
      {"add magnet",
       [&] {
         return torrentAddMagnet(
                    QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"),
                    TorrentAddOptions{{1, 2}, dir.path(), true})
             .then([](QString) {});
       }},
      {"pause", [] { return torrentPause(QStringLiteral("nope")); }},
      {"remove", [] { return torrentRemove(QStringLiteral("nope"), true); }},
      {"resume", [] { return torrentResume(QStringLiteral("nope")); }},
      {"file priorities",
       [] {
         return torrentSetFilePriorities(QStringLiteral("nope"), {0, 1, (1LL << 32) + 3});
       }},
      {"rate limits, largest values", [=] { return torrentSetRateLimits(maxU64, maxU64); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFuture<void> f = c.call();
    ASSERT_TRUE(awaitFinished(f));
    const auto error = failureOf(f);
    if (!error) continue;  // a running session may accept the call
    try {
      // Rethrowing sorts the failure by type. The engine's own error is accepted as long as it
      // says something; a panic or a decode failure falls through to the general handler and fails
      // the test with its type name.
      std::rethrow_exception(error);
    } catch (const ForgeEngineError& e) {
      EXPECT_FALSE(std::string(e.what()).empty());
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not an engine answer: " << typeid(e).name() << ": " << e.what();
    }
  }
}

TEST(ForgeBridgeCalls, SnapshotWithoutASessionIsEmpty) {
  ensureBridge();
  auto snapshot = torrentListSnapshot();
  ASSERT_TRUE(awaitFinished(snapshot));
  ASSERT_FALSE(failureOf(snapshot));
  EXPECT_TRUE(snapshot.result().empty());
}

TEST(ForgeBridgeCalls, LateSubscriptionStillGetsEveryDownloadItemFromTheFirst) {
  ensureBridge();
  kestrin::testing::TestHttpServer server;
  server.add_generated("/small.bin", 64 * 1024, 9);
  QTemporaryDir dir;
  ForgeDownloadTask task;
  task.id = QStringLiteral("late-subscriber");
  task.url = QString::fromStdString(server.url("/small.bin"));
  task.destinationPath = dir.filePath(QStringLiteral("small.bin"));
  task.tempPath = task.destinationPath + QStringLiteral(".kestrin.part");
  task.totalBytes = 64 * 1024;
  task.supportsResume = true;
  // The part's end is inclusive: bytes 0 to 65535 are the 65536 bytes of the file, and the last
  // field says that none has been received yet.
  task.parts = {{1, 0, 64 * 1024 - 1, 0}};
  task.headersJson = QStringLiteral("{}");
  auto stream = startDownload(task);
  // Nobody listens until the engine has released the stream: everything waits in the buffer.
  ASSERT_TRUE(processUntil([&] { return stream.hasEnded(); }));

  std::vector<ForgeDownloadProgress> items;
  bool done = false;
  std::exception_ptr error;
  // Listening starts only after the stream has ended, so the items, and then the end itself, must
  // be replayed from the buffer.
  stream.listen([&](const ForgeDownloadProgress& p) { items.push_back(p); },
                [&](std::exception_ptr e) { error = e; }, [&] { done = true; });
  ASSERT_TRUE(processUntil([&] { return done || error; }));
  EXPECT_TRUE(done) << messageOf(error);
  ASSERT_FALSE(items.empty());
  for (const auto& p : items) EXPECT_EQ(p.id, task.id);
  EXPECT_EQ(items.back().status, QStringLiteral("completed"))
      << items.back().errorMessage.value_or(QString()).toStdString();
  EXPECT_EQ(items.back().receivedBytes, 64u * 1024);
  // Progress may repeat a value but must not fall, which would show items replayed out of order.
  for (size_t i = 1; i < items.size(); ++i) EXPECT_GE(items[i].receivedBytes, items[i - 1].receivedBytes);
}

}  // namespace
}  // namespace kestrin

namespace kestrin {
namespace {

// The torrent service answers through the bridge without a session (a session would reach the
// DHT and the router, which tests must not): the events stream stays open and beats.
TEST(ForgeTorrentService, EventsWithoutASessionYieldHeartbeatsUntilCancelled) {
  ensureBridge();
  auto stream = torrentEvents();
  std::vector<TorrentUpdate> updates;
  bool ended = false;
  auto subscription = stream.listen([&](const TorrentUpdate& u) { updates.push_back(u); },
                                    [&](std::exception_ptr) { ended = true; }, [&] { ended = true; });
  // The first heartbeat comes at the engine's own pace, hence the longer limit. Waiting for the
  // end as well lets a closed stream fail at once instead of using up the whole time.
  ASSERT_TRUE(processUntil([&] { return !updates.empty() || ended; }, std::chrono::seconds(30)));
  ASSERT_FALSE(ended) << "the events stream must stay open while the app listens";
  // A heartbeat is recognised by its empty id, since it belongs to no torrent.
  EXPECT_TRUE(updates.front().id.isEmpty());
  // The callbacks hold references to local variables, so the subscription is cancelled once the
  // check is done.
  subscription.cancel();

  auto pause = torrentPause(QStringLiteral("0123456789abcdef0123456789abcdef01234567"));
  ASSERT_TRUE(awaitFinished(pause));
  try {
    // The future is already finished; this call is here because it rethrows the stored exception.
    pause.waitForFinished();
    FAIL() << "pausing without a session must fail";
  } catch (const ForgeEngineError& e) {
    EXPECT_EQ(QString::fromUtf8(e.what()), QString::fromUtf8("Torrent session chưa được khởi tạo"));
  }
}

}  // namespace
}  // namespace kestrin
