/*
 * Checks how the release tools are located on disk: a tool in the bin folder beside the library
 * wins, then the folders of the search path are tried, and a tool found nowhere ends in an
 * exception with a text for the user. The tests fill temporary folders with empty files, hand the
 * folders to the resolver in a ToolContext and compare the returned paths, so a lookup needs a
 * matching name and not a working program. The machine name matters only for ffmpeg, where it
 * selects the processor's own build.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "download/application/ffmpeg_executable.h"
#include "download/application/release_tool_resolver.h"
#include "download/application/ytdlp_executable.h"
#include "download/data/media_merger.h"

namespace kestrin {
namespace {

// Parent folders are created first because opening a file for writing does not create them, which
// "bin/yt-dlp" relies on. A failed assertion here leaves only this helper, not the calling test.
void touch(const QString& path) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(ReleaseToolResolver, PrefersTheBinFolderBesideTheLibraryThenTheSearchPath) {
  QTemporaryDir lib;
  QTemporaryDir pathA;
  QTemporaryDir pathB;
  touch(pathB.filePath(QStringLiteral("yt-dlp")));
  touch(pathB.filePath(QStringLiteral("7zz")));
  touch(pathA.filePath(QStringLiteral("ffmpeg")));
  ToolContext context{lib.path(), {pathA.path(), pathB.path()}};

  EXPECT_EQ(ReleaseToolResolver::findYtdlp(context), pathB.filePath(QStringLiteral("yt-dlp")));
  EXPECT_EQ(ReleaseToolResolver::findSevenZip(context), pathB.filePath(QStringLiteral("7zz")));
  EXPECT_EQ(ReleaseToolResolver::findFfmpeg(context), pathA.filePath(QStringLiteral("ffmpeg")));

  // The same context is used again, so the new file must be noticed by a fresh lookup and win over
  // the copy in pathB.
  touch(lib.filePath(QStringLiteral("bin/yt-dlp")));
  EXPECT_EQ(ReleaseToolResolver::findYtdlp(context), lib.filePath(QStringLiteral("bin/yt-dlp")));

  // The processor's own build is found when the plain name is absent.
  QTemporaryDir archLib;
  // The expected name comes from the resolver's own machine name, so the test holds on either
  // processor.
  const QString build =
      ReleaseToolResolver::ffmpegBuildFor(ReleaseToolResolver::machineArchitecture(context));
  touch(archLib.filePath(QStringLiteral("bin/") + build));
  EXPECT_EQ(ReleaseToolResolver::findFfmpeg(ToolContext{archLib.path(), {}}),
            archLib.filePath(QStringLiteral("bin/") + build));
}

TEST(ReleaseToolResolver, MissingToolsGiveTheirMessages) {
  QTemporaryDir empty;
  const ToolContext context{empty.path(), {empty.path()}};
  const QString media = QStringLiteral(
      "Kestrin media tools are missing. Please reinstall Kestrin or download the latest installer.");
  const QString archive = QStringLiteral(
      "Kestrin archive tools are missing. Please reinstall Kestrin or download the latest installer.");
  // FAIL() is reached only when the lookup returns instead of throwing.
  try {
    ReleaseToolResolver::findSevenZip(context);
    FAIL();
  } catch (const ReleaseToolNotFoundException& e) {
    EXPECT_EQ(e.message(), archive);
  }
  try {
    YtdlpExecutable::find(context);
    FAIL();
  } catch (const YtdlpNotInstalledException& e) {
    EXPECT_EQ(e.message(), media);
  }
  try {
    FfmpegExecutable::find(context);
    FAIL();
  } catch (const MediaMergeException& e) {
    EXPECT_EQ(e.message(), media);
  }
}

TEST(ReleaseToolResolver, ChoosesTheFfmpegBuildByMachineName) {
  EXPECT_EQ(ReleaseToolResolver::ffmpegBuildFor(QStringLiteral("aarch64")),
            QStringLiteral("ffmpeg-linux-arm64"));
  EXPECT_EQ(ReleaseToolResolver::ffmpegBuildFor(QStringLiteral("ARM64")),
            QStringLiteral("ffmpeg-linux-arm64"));
  EXPECT_EQ(ReleaseToolResolver::ffmpegBuildFor(QStringLiteral("x86_64")),
            QStringLiteral("ffmpeg-linux-x64"));
  EXPECT_EQ(ReleaseToolResolver::ffmpegBuildFor(QString()), QStringLiteral("ffmpeg-linux-x64"));

  EXPECT_FALSE(ReleaseToolResolver::machineArchitecture(ToolContext{}).isEmpty());
  // A uname that cannot be run gives an empty name, which ffmpegBuildFor maps to the x64 build as
  // checked above.
  ToolContext noUname;
  noUname.unameProgram = QStringLiteral("/nonexistent/uname");
  EXPECT_EQ(ReleaseToolResolver::machineArchitecture(noUname), QString());
}

}  // namespace
}  // namespace kestrin
