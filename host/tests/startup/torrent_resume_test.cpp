// Resuming the torrent session at start-up, on stand-ins for the engine.
#include "app/startup/torrent_resume.h"
#include "forge/forge_errors.h"
#include "qt_wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QObject>
#include <QPromise>
#include <QTemporaryDir>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace kestrin;
using host_testing::awaitFinished;
using host_testing::processUntil;

namespace {

// Each case runs resumePersistedTorrents on a TorrentResumeSteps whose callbacks record their
// arguments in the fixture and answer with a finished, failed or pending future. The preferences
// store and the session folder are real ones in a temporary folder, so a case sets up its entries
// and limits there before it starts the step. Afterwards it compares the recorded session starts,
// limit calls and log lines. Since the step reports its errors by logging, the log lines are how a
// failure is seen.
const QString kSkipped =
    QString::fromUtf8("[torrent] startup session init skipped (no persisted torrents — lazy)");
const QString kResuming = QStringLiteral("[torrent] startup session init: resuming persisted torrents");

QFuture<void> done() { return QtFuture::makeReadyFuture(); }

// The exception has to go in between start() and finish(). The returned future shares the
// promise's state, so it is already finished and failed when the caller gets it, and outlives the
// local promise.
template <class T = void>
QFuture<T> failed(const QString& text) {
  QPromise<T> promise;
  promise.start();
  promise.setException(std::make_exception_ptr(ForgeEngineError(text)));
  promise.finish();
  return promise.future();
}

// The engine as the step sees it: what it was asked, answering as the case says.
class TorrentResumeTest : public ::testing::Test {
 protected:
  // The callbacks capture the fixture and the struct holds a pointer to its preferences, so a
  // started step has to end before the fixture is destroyed.
  TorrentResumeSteps steps() {
    return TorrentResumeSteps{
        .applicationSupportFolder = [this] { return support; },
        .resolveTorrentSaveDir =
            [] { return QtFuture::makeReadyFuture(QStringLiteral("/downloads/Kestrin/Torrent")); },
        .sessionInit =
            [this](const QString& downloadFolder, const QString& sessionFolder) {
              inits.emplace_back(downloadFolder, sessionFolder);
              // An empty std::function tests false, so a case that sets no answer gets an
              // immediate success; calling it empty would throw std::bad_function_call.
              return initAnswer ? initAnswer() : done();
            },
        .setRateLimits =
            [this](uint64_t downloadLimit, uint64_t uploadLimit) {
              limits.emplace_back(downloadLimit, uploadLimit);
              return limitsAnswer ? limitsAnswer() : done();
            },
        .preferences = &preferences,
        .log = [this](const QString& line) { lines << line; },
    };
  }

  // Only builds the path; the folder exists once persistTorrent or the case itself has made it.
  QString sessionFolder() const { return QDir(support).filePath("torrent_session"); }
  void persistTorrent(const QString& name = "0123abcd.resume") {
    // Opening a file for writing does not create its parent folders, so the path comes first.
    // mkpath also succeeds when the folder is already there.
    QDir().mkpath(sessionFolder());
    QFile file(QDir(sessionFolder()).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("d8:file-format22:libtorrent resume filee");
  }

  void run() {
    QFuture<void> resumed = resumePersistedTorrents(&context, steps());
    ASSERT_TRUE(awaitFinished(resumed));
    // Even the failure cases go through this check: an engine error has to end up in lines, not in
    // the returned future.
    EXPECT_FALSE(host_testing::failureOf(resumed)) << "the step never fails";
  }

  // Must stay the first member: support and preferences are initialised from its path, and members
  // are built in declaration order.
  QTemporaryDir root;
  QString support = root.filePath("support");
  JsonFilePreferencesStore preferences{root.filePath("preferences.json")};
  QObject context;
  std::vector<std::pair<QString, QString>> inits;
  std::vector<std::pair<uint64_t, uint64_t>> limits;
  std::function<QFuture<void>()> initAnswer;
  std::function<QFuture<void>()> limitsAnswer;
  QStringList lines;
};

TEST_F(TorrentResumeTest, NoSessionFolderLeavesTheSessionForItsFirstUse) {
  run();
  EXPECT_TRUE(inits.empty());
  EXPECT_TRUE(limits.empty());
  EXPECT_EQ(lines, QStringList{kSkipped});
}

TEST_F(TorrentResumeTest, AnEmptySessionFolderLeavesTheSessionForItsFirstUse) {
  ASSERT_TRUE(QDir().mkpath(sessionFolder()));
  // A stored limit makes the empty limits list below meaningful: without a session it must not be
  // applied.
  preferences.setInt("torrent_down_limit_bps", 1000);
  run();
  EXPECT_TRUE(inits.empty());
  EXPECT_TRUE(limits.empty());
  EXPECT_EQ(lines, QStringList{kSkipped});
}

// QDir leaves dot files out of a listing unless hidden entries are asked for, so a folder holding
// just ".state" could pass for empty.
TEST_F(TorrentResumeTest, AHiddenEntryIsAPersistedTorrentToo) {
  persistTorrent(".state");
  run();
  EXPECT_EQ(inits.size(), 1u);
}

TEST_F(TorrentResumeTest, PersistedTorrentsStartTheSessionInTheSaveFolderOnTheSessionFolder) {
  persistTorrent();
  run();
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_EQ(inits[0].first, QStringLiteral("/downloads/Kestrin/Torrent"));
  EXPECT_EQ(inits[0].second, sessionFolder());
  EXPECT_EQ(lines, QStringList{kResuming});
}

// An empty down or up leaves that key unwritten; an empty call means that no rate limit call is
// expected.
struct LimitCase {
  const char* name;
  std::optional<qint64> down;
  std::optional<qint64> up;
  std::optional<std::pair<uint64_t, uint64_t>> call;
};

class StoredLimits : public TorrentResumeTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(StoredLimits, AreAppliedOnceOnlyWhenOneIsSet) {
  persistTorrent();
  // This tests whether the optional holds a value, not whether the value is non-zero, so BothZero
  // really stores 0 and differs from Absent.
  if (GetParam().down) preferences.setInt("torrent_down_limit_bps", *GetParam().down);
  if (GetParam().up) preferences.setInt("torrent_up_limit_bps", *GetParam().up);
  run();
  ASSERT_EQ(inits.size(), 1u);
  if (GetParam().call) {
    ASSERT_EQ(limits.size(), 1u);
    EXPECT_EQ(limits[0], *GetParam().call);
  } else {
    EXPECT_TRUE(limits.empty());
  }
  EXPECT_EQ(lines, QStringList{kResuming});
}

// One limit is enough for a call, and the other side is then sent as 0. In NegativeBesideALimit,
// -5 becomes 0 and 300 passes through, giving {0, 300}; a plain conversion of -5 to uint64_t would
// give 18446744073709551611.
INSTANTIATE_TEST_SUITE_P(
    TorrentResume, StoredLimits,
    ::testing::Values(
        LimitCase{"Absent", std::nullopt, std::nullopt, std::nullopt},
        LimitCase{"BothZero", 0, 0, std::nullopt},
        LimitCase{"DownloadOnly", 5'000'000, std::nullopt, std::pair<uint64_t, uint64_t>{5'000'000, 0}},
        LimitCase{"UploadOnly", 0, 250'000, std::pair<uint64_t, uint64_t>{0, 250'000}},
        LimitCase{"Both", 8'000'000, 1'000'000, std::pair<uint64_t, uint64_t>{8'000'000, 1'000'000}},
        // A negative value is no limit, not an enormous one.
        LimitCase{"NegativeIsNoLimit", -5, 0, std::nullopt},
        LimitCase{"NegativeBesideALimit", -5, 300, std::pair<uint64_t, uint64_t>{0, 300}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TorrentResumeTest, AFailingSessionStartIsLoggedAndSkipsTheLimits) {
  persistTorrent();
  preferences.setInt("torrent_down_limit_bps", 1000);
  initAnswer = [] { return failed("Torrent chưa sẵn sàng: session folder is unusable"); };
  run();
  EXPECT_TRUE(limits.empty());
  // The failure is the only line: kResuming is not logged when the session did not start.
  EXPECT_EQ(lines,
            QStringList{QString::fromUtf8("Torrent session init skipped/failed: Torrent chưa sẵn sàng: "
                                          "session folder is unusable")});
}

TEST_F(TorrentResumeTest, AFailingRateLimitCallIsLogged) {
  persistTorrent();
  preferences.setInt("torrent_up_limit_bps", 1000);
  limitsAnswer = [] { return failed("no session"); };
  run();
  EXPECT_EQ(limits.size(), 1u);
  // The session did start here, yet kResuming is absent, so that line stands for a completed
  // resume including its limits.
  EXPECT_EQ(lines, QStringList{"Torrent session init skipped/failed: no session"});
}

TEST_F(TorrentResumeTest, AMistypedLimitIsLoggedAfterTheSessionStarted) {
  persistTorrent();
  // Text under a key that is read as a number makes the read fail, and by then the session has
  // already been started once.
  preferences.setString("torrent_down_limit_bps", "fast");
  run();
  EXPECT_EQ(inits.size(), 1u);
  EXPECT_TRUE(limits.empty());
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].startsWith("Torrent session init skipped/failed: ")) << lines[0].toStdString();
}

TEST_F(TorrentResumeTest, NoApplicationSupportFolderIsLogged) {
  TorrentResumeSteps broken = steps();
  // This throws straight from the callback instead of through a future; the step has to turn both
  // into the same kind of log line.
  broken.applicationSupportFolder = []() -> QString { throw std::runtime_error("no home folder"); };
  QFuture<void> resumed = resumePersistedTorrents(&context, std::move(broken));
  ASSERT_TRUE(awaitFinished(resumed));
  EXPECT_EQ(lines, QStringList{"Torrent session init skipped/failed: no home folder"});
}

TEST_F(TorrentResumeTest, WaitsForTheSessionToStartBeforeItEnds) {
  persistTorrent();
  preferences.setInt("torrent_down_limit_bps", 64);
  // A std::function needs a copyable callable and QPromise can only be moved, so the lambda shares
  // it through a pointer. The test keeps the other reference to finish it later.
  auto pending = std::make_shared<QPromise<void>>();
  initAnswer = [pending] {
    pending->start();
    return pending->future();
  };

  QFuture<void> resumed = resumePersistedTorrents(&context, steps());
  ASSERT_TRUE(processUntil([&] { return inits.size() == 1; }));
  // With the session start still open, neither the step may end nor the limits be sent.
  EXPECT_FALSE(resumed.isFinished());
  EXPECT_TRUE(limits.empty());

  // Finishing the promise lets the rest run in order: the limits call, then the log line, then the
  // end of the step.
  pending->finish();
  ASSERT_TRUE(awaitFinished(resumed));
  EXPECT_EQ(limits.size(), 1u);
  EXPECT_EQ(lines, QStringList{kResuming});
}

}  // namespace
