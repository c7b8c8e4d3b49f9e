#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "download/data/media_merger.h"
#include "media_tool_support.h"

namespace kestrin {
namespace {

TEST(ProcessMediaMerger, JoinsSeparateVideoAndAudioIntoOnePlayableFile) {
  QTemporaryDir dir;
  const QString video = dir.filePath(QStringLiteral("v.part"));
  const QString audio = dir.filePath(QStringLiteral("a.part"));
  testing::makeVideoOnly(video, 2);
  testing::makeAudioOnly(audio, 2);
  const QString out = dir.filePath(QStringLiteral("joined.mp4"));
  ProcessMediaMerger().mergeMp4(video, audio, out);
  const testing::ProbedStreams probed = testing::probe(out);
  EXPECT_NEAR(probed.duration, 2.0, 0.2);
  EXPECT_TRUE(probed.codecTypes.contains(QStringLiteral("video")));
  EXPECT_TRUE(probed.codecTypes.contains(QStringLiteral("audio")));
}

TEST(ProcessMediaMerger, FailsWithFfmpegsErrorOutput) {
  QTemporaryDir dir;
  const QString junk = dir.filePath(QStringLiteral("junk.part"));
  QFile file(junk);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("not media at all");
  file.close();
  try {
    ProcessHlsMediaRemuxer().remuxTsToMp4(junk, dir.filePath(QStringLiteral("out.mp4")));
    FAIL() << "a broken input must fail";
  } catch (const MediaMergeException& e) {
    EXPECT_TRUE(e.message().contains(junk)) << e.message().toStdString();
    EXPECT_EQ(e.message(), e.message().trimmed());
  }
}

TEST(ProcessMediaMerger, AMissingFfmpegGivesTheMediaToolsMessage) {
  QTemporaryDir empty;
  ProcessMediaMerger merger(ToolContext{empty.path(), {empty.path()}});
  try {
    merger.mergeMp4(QStringLiteral("/v"), QStringLiteral("/a"), QStringLiteral("/o"));
    FAIL();
  } catch (const MediaMergeException& e) {
    EXPECT_EQ(e.message(), QString::fromUtf8(kMediaToolsMissingMessage));
  }
}

}  // namespace
}  // namespace kestrin
