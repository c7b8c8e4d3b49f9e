// Resuming the torrent session at start-up with the real engine, in a network namespace where
// only loopback is up. The session belongs to the whole process, so one test walks both starts:
// an empty session folder leaves the engine without a session, a folder with an entry starts it.
#include "app/startup/engine_binding.h"
#include "app/startup/torrent_resume.h"
#include "forge/forge_errors.h"
#include "forge/torrent.h"
#include "qt_wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace kestrin;
using host_testing::awaitFinished;
using host_testing::failsWith;

namespace {

TEST(TorrentResumeWithTheEngine, StartsTheSessionOnlyWhenTheSessionFolderHoldsSomething) {
  ASSERT_NO_THROW(bindEngineLibrary());
  QTemporaryDir root;
  const AppFolders folders = AppFolders::under(root.path());
  JsonFilePreferencesStore preferences(folders.preferencesFile());
  preferences.setInt("torrent_down_limit_bps", 4096);
  QObject context;
  QStringList lines;
  const auto steps = [&] {
    TorrentResumeSteps s = TorrentResumeSteps::engine(folders, preferences);
    s.log = [&lines](const QString& line) { lines << line; };
    return s;
  };
  const QString sessionFolder = QDir(folders.applicationSupport).filePath("torrent_session");
  ASSERT_TRUE(QDir().mkpath(sessionFolder));

  QFuture<void> first = resumePersistedTorrents(&context, steps());
  ASSERT_TRUE(awaitFinished(first));
  EXPECT_EQ(lines, QStringList{QString::fromUtf8(
                       "[torrent] startup session init skipped (no persisted torrents — lazy)")});
  QFuture<void> noSession = torrentSetRateLimits(1, 1);
  ASSERT_TRUE(awaitFinished(noSession));
  EXPECT_TRUE(failsWith<ForgeEngineError>(noSession)) << "the engine must not have started a session";

  QFile leftover(QDir(sessionFolder).filePath("session.state"));
  ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
  leftover.write("d2:idi1ee");
  leftover.close();
  lines.clear();

  QFuture<void> second = resumePersistedTorrents(&context, steps());
  ASSERT_TRUE(awaitFinished(second));
  EXPECT_EQ(lines, QStringList{"[torrent] startup session init: resuming persisted torrents"});
  QFuture<std::vector<TorrentUpdate>> listed = torrentListSnapshot();
  ASSERT_TRUE(awaitFinished(listed));
  EXPECT_FALSE(host_testing::failureOf(listed)) << "the session runs";
  EXPECT_TRUE(QDir(QDir(folders.downloads).filePath("Kestrin/Torrent")).exists());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
