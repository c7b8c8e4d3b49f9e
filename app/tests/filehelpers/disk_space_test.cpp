#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "download/data/disk_space.h"
#include "future_wait.h"

namespace kestrin {
namespace {

TEST(FreeDiskSpaceBytes, ReportsTheVolumeOfAnExistingFolderAndNothingForAMissingOne) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const auto free = testing::awaitResult(freeDiskSpaceBytes(dir.path()));
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0);
  EXPECT_EQ(*free % 1024, 0);

  EXPECT_FALSE(
      testing::awaitResult(freeDiskSpaceBytes(dir.filePath(QStringLiteral("missing/deeper")))).has_value());
  // A path that looks like an option is still a path.
  EXPECT_FALSE(testing::awaitResult(freeDiskSpaceBytes(QStringLiteral("--version"))).has_value());
}

}  // namespace
}  // namespace kestrin
