// File moves and deletions of the controller, and the write order of the history store.
#include "controller_fixture.h"

#include <QFileInfo>
#include <QThread>

#include <sys/stat.h>

namespace kestrin::controller_test {
namespace {

// Compares the device numbers of the two paths. If either path cannot be read the answer is false,
// so callers check first that both exist.
bool sameVolume(const QString& a, const QString& b) {
  struct stat sa {
  }, sb{};
  return ::stat(QFile::encodeName(a).constData(), &sa) == 0 &&
         ::stat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// A plain rename cannot cross file systems, so the move has to copy the bytes and then delete the
// source. The source and the target therefore need to lie on different volumes.
TEST(DownloadFileActionsTest, MovesAcrossVolumesOffTheCallingThread) {
  QTemporaryDir here;
  // Usually a memory-backed file system on Linux; where it is missing or shares the device, the
  // test is skipped.
  QTemporaryDir there(QStringLiteral("/dev/shm/kestrin-move-XXXXXX"));
  ASSERT_TRUE(here.isValid());
  if (!there.isValid() || sameVolume(here.path(), there.path())) GTEST_SKIP() << "no second volume here";
  const QString source = here.filePath("big.bin");
  const QByteArray bytes(8 * 1024 * 1024, 'k');
  {
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // The sub folder does not exist yet, so the move has to create it.
  const QString target = there.filePath("sub/big.bin");
  DownloadFileActions actions;
  QFuture<void> moving = actions.moveFile(source, target);
  ASSERT_TRUE(testing_support::awaitFinished(moving));
  EXPECT_FALSE(testing_support::failureOf(moving));
  EXPECT_FALSE(QFile::exists(source));
  QFile moved(target);
  ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
  EXPECT_EQ(moved.readAll(), bytes);
  EXPECT_FALSE(QFile::exists(target + ".kestrin-move")) << "no half-copied file is left";
}

// Deleting a missing file counts as done, while a folder raises an error and stays in place.
TEST(DownloadFileActionsTest, DeletesFilesOnlyAndToleratesMissingOnes) {
  QTemporaryDir dir;
  DownloadFileActions actions;
  EXPECT_NO_THROW(actions.deleteFile(dir.filePath("missing")));
  QDir().mkpath(dir.filePath("folder"));
  EXPECT_THROW(actions.deleteFile(dir.filePath("folder")), DownloadFileError) << "a folder is never removed";
  EXPECT_TRUE(QFileInfo(dir.filePath("folder")).isDir());
}

TEST(SerialDownloadStoreTest, WritesLandInSubmissionOrder) {
  QTemporaryDir dir;
  SerialDownloadStore store(std::make_unique<SqliteDownloadRepository>(dir.path()));
  const QDateTime t(QDate(2026, 3, 1), QTime(8, 0));
  DownloadItem item(DownloadItem::Fields{.id = "a",
                                         .url = "https://x.test/a",
                                         .finalUrl = "https://x.test/a",
                                         .fileName = "a",
                                         .status = DownloadStatus::downloading,
                                         .createdAt = t,
                                         .updatedAt = t,
                                         .destinationPath = "/d/a"});
  // Progress rows nobody waits for, then the final status: the status must win.
  for (int i = 1; i <= 200; ++i) store.upsert(item.copyWith({.receivedBytes = i}, t));
  // Has the same byte count as the last progress row, so the status alone shows which write came
  // last.
  store.upsert(item.copyWith({.receivedBytes = 200, .status = DownloadStatus::completed}, t));
  // Queued behind the 201 writes, so it needs no flush. One row comes back because they share an
  // id.
  auto rows = store.fetchAll();
  ASSERT_TRUE(testing_support::awaitFinished(rows));
  ASSERT_EQ(rows.result().size(), 1u);
  EXPECT_EQ(rows.result()[0].status(), DownloadStatus::completed);
  store.remove("a");
  // Nobody waits for the removal itself; the flush makes sure it has landed before a second
  // connection reads the file.
  auto flushed = store.flush();
  ASSERT_TRUE(testing_support::awaitFinished(flushed));
  EXPECT_TRUE(SqliteDownloadRepository(dir.path()).fetchAll().empty());
}

}  // namespace
}  // namespace kestrin::controller_test
