#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "download/data/http_download_engine_limiter.h"
#include "download/data/http_download_engine_ytdlp.h"
#include "download/data/media_merger.h"

namespace kestrin {
namespace {

YtdlpJobOptions videoOptions() {
  YtdlpJobOptions options;
  options.pageUrl = QStringLiteral("http://127.0.0.1:1/watch?v=1");
  options.formatSelector = QStringLiteral("137+140");
  options.outputExtension = QStringLiteral("mp4");
  return options;
}

TEST(BuildYtdlpCommand, PutsTheOptionsInTheirOrder) {
  YtdlpJobOptions options = videoOptions();
  options.downloadSubtitles = true;
  options.cookiesFile = QStringLiteral("  /home/u/cookies.txt ");
  options.cookiesBrowser = QStringLiteral("chrome");
  options.extractorArgs = {QStringLiteral(" youtube:player_client=web "), QStringLiteral("  ")};
  const YtdlpCommand command =
      buildYtdlpCommand(options, QStringLiteral("/dl/My Clip.mp4"), QStringLiteral("/usr/bin/ffmpeg"),
                        QStringLiteral(" http://127.0.0.1:3128 "));
  const QStringList expected = {"--newline",
                                "--no-playlist",
                                "--continue",
                                "--ignore-errors",
                                "--paths",
                                "/dl",
                                "--output",
                                "/dl/My Clip.%(ext)s",
                                "--ffmpeg-location",
                                "/usr/bin/ffmpeg",
                                "--write-subs",
                                "--write-auto-subs",
                                "--embed-subs",
                                "--cookies",
                                "/home/u/cookies.txt",
                                "--extractor-args",
                                "youtube:player_client=web",
                                "--proxy",
                                "http://127.0.0.1:3128",
                                "--format",
                                "137+140",
                                "--merge-output-format",
                                "mp4",
                                "--",
                                "http://127.0.0.1:1/watch?v=1"};
  EXPECT_EQ(command.arguments, expected);
  EXPECT_FALSE(command.standardInput.has_value());

  YtdlpJobOptions audio = videoOptions();
  audio.extractAudio = true;
  audio.formatSelector = QStringLiteral("bestaudio/best");
  audio.outputExtension = QStringLiteral("mp3");
  audio.cookiesBrowser = QStringLiteral(" brave ");
  const QStringList audioArgs =
      buildYtdlpCommand(audio, QStringLiteral("/dl/a.mp3"), QStringLiteral("/f"), {}).arguments;
  EXPECT_EQ(audioArgs.mid(8),
            (QStringList{"--ffmpeg-location", "/f", "--cookies-from-browser", "brave", "--format",
                         "bestaudio/best", "--extract-audio", "--audio-format", "mp3", "--audio-quality", "0",
                         "--", "http://127.0.0.1:1/watch?v=1"}));
}

TEST(BuildYtdlpCommand, EscapesTemplateCharactersOfTheName) {
  const YtdlpCommand command = buildYtdlpCommand(
      videoOptions(), QStringLiteral("/dl/50% off $HOME %(id)s.mp4"), QStringLiteral("/f"), {});
  const int at = command.arguments.indexOf(QStringLiteral("--output"));
  EXPECT_EQ(command.arguments.at(at + 1),
            QStringLiteral("/dl/50%% off %(kestrin_literal|$)sHOME %%(id)s.%(ext)s"));
}

TEST(BuildYtdlpCommand, KeepsProxyCredentialsOffTheCommandLine) {
  const QString proxy = QStringLiteral("socks5://user:pa'ss@127.0.0.1:1080");
  const YtdlpCommand command =
      buildYtdlpCommand(videoOptions(), QStringLiteral("/dl/v.mp4"), QStringLiteral("/f"), proxy);
  EXPECT_FALSE(command.arguments.join(QLatin1Char(' ')).contains(QStringLiteral("pa'ss")));
  const int at = command.arguments.indexOf(QStringLiteral("--config-locations"));
  ASSERT_GE(at, 0);
  EXPECT_EQ(command.arguments.at(at + 1), QStringLiteral("-"));
  ASSERT_TRUE(command.standardInput.has_value());
  EXPECT_EQ(*command.standardInput, QByteArray("--proxy 'socks5://user:pa'\"'\"'ss@127.0.0.1:1080'\n"));
}

TEST(ParseYtdlpProgressLine, ReadsPercentOfTotalAndBareAmounts) {
  qint64 known = 0;
  auto first = parseYtdlpProgressLine(
      QStringLiteral("[download]  42.0% of ~ 10.00MiB at  1.00MiB/s ETA 00:05"), known);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->totalBytes, 10485760);
  EXPECT_EQ(first->receivedBytes, 4404019);
  auto second =
      parseYtdlpProgressLine(QStringLiteral("[download]   5.00MiB at  2.00MiB/s (00:00:02)"), known);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->receivedBytes, 5242880);
  EXPECT_EQ(second->totalBytes, 10485760);

  struct Case {
    const char* line;
    std::optional<qint64> received;
    std::optional<qint64> total;
  } cases[] = {
      {"[DOWNLOAD] 100% of 1.5KiB in 00:00:00", 1536, 1536},
      {"[download]  50.0% of 2GiB", 1073741824, 2147483648LL},
      {"[download]  50.0% of 300B", 150, 300},
      {"[download] Destination: /dl/v.mp4", std::nullopt, std::nullopt},
      {"[info] 12.0% of 5MiB", std::nullopt, std::nullopt},
      {"[download]  10.0% of 0B at 1B/s", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    qint64 total = 0;
    const auto progress = parseYtdlpProgressLine(QString::fromUtf8(c.line), total);
    EXPECT_EQ(progress.has_value(), c.received.has_value()) << c.line;
    if (progress && c.received) {
      EXPECT_EQ(progress->receivedBytes, *c.received) << c.line;
      EXPECT_EQ(progress->totalBytes, *c.total) << c.line;
    }
  }
}

TEST(DownloadSpeedLimiter, WaitsUntilTheAverageRateIsBackUnderTheLimit) {
  qint64 now = 5000;
  std::vector<qint64> waits;
  DownloadSpeedLimiter limiter(
      1000000, [&] { return now; }, [&](qint64 ms) { waits.push_back(ms); });
  now += 1200;
  limiter.throttle(2500000);
  EXPECT_EQ(waits, std::vector<qint64>{1300});
  now += 5000;
  limiter.throttle(1);
  EXPECT_EQ(waits.size(), 1u);

  DownloadSpeedLimiter unlimited(
      0, [&] { return now; }, [&](qint64 ms) { waits.push_back(ms); });
  unlimited.throttle(1 << 30);
  EXPECT_EQ(waits.size(), 1u);
}

class YtdlpOutputFiles : public ::testing::Test {
 protected:
  QString path(const char* name) const { return _dir.filePath(QString::fromUtf8(name)); }
  void write(const char* name, const QByteArray& bytes) {
    QFile file(path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  QByteArray read(const char* name) const {
    QFile file(path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }
  // What the folder held when the job started: the user's files.
  YtdlpFolderSnapshot snapshot(const char* target) const { return YtdlpFolderSnapshot::take(path(target)); }

  QTemporaryDir _dir;
};

TEST_F(YtdlpOutputFiles, NeverRenamesAUsersFileThatSharesThePrefix) {
  write("Movie 2 (mine).mp4", "user");
  write("Movie.mkv", "user-old");
  const YtdlpFolderSnapshot before = snapshot("Movie.mp4");
  normalizeYtdlpOutput(path("Movie.mp4"), before);
  EXPECT_FALSE(QFile::exists(path("Movie.mp4")));
  EXPECT_EQ(read("Movie 2 (mine).mp4"), QByteArray("user"));
  EXPECT_EQ(read("Movie.mkv"), QByteArray("user-old"));
}

TEST_F(YtdlpOutputFiles, RenamesTheJobsNewFileOfTheSameStem) {
  write("Movie 2.webm", "user");
  const YtdlpFolderSnapshot before = snapshot("Movie.mp4");
  write("Movie.webm.part", "partial");
  write("Movie 2.webm", "user changed by someone else");
  write("Movie.webm", "new");
  normalizeYtdlpOutput(path("Movie.mp4"), before);
  EXPECT_EQ(read("Movie.mp4"), QByteArray("new"));
  EXPECT_EQ(read("Movie.webm.part"), QByteArray("partial"));
  EXPECT_EQ(read("Movie 2.webm"), QByteArray("user changed by someone else"));
}

class RecordingMerger : public MediaMerger {
 public:
  void mergeMp4(const QString& video, const QString& audio, const QString& output) override {
    calls.append({video, audio, output});
    QFile file(output);
    if (file.open(QIODevice::WriteOnly)) file.write("merged");
  }
  QList<QStringList> calls;
};

TEST_F(YtdlpOutputFiles, MergesTheCompanionAudioOfThisJobOnly) {
  write("Clip extra.m4a", "user audio");
  write("Song.m4a", "old user audio");
  const YtdlpFolderSnapshot before = snapshot("Clip.mp4");
  write("Clip.f137.mp4", "video");
  write("Clip.f140.m4a", "audio");
  write("Song.f1.mp4", "song video");

  RecordingMerger merger;
  mergeYtdlpCompanionAudio(path("Clip.mp4"), before, merger);
  ASSERT_EQ(merger.calls.size(), 1);
  EXPECT_EQ(merger.calls.first(), (QStringList{path("Clip.f137.mp4"), path("Clip.f140.m4a"),
                                               path("Clip.mp4.kestrin-merged.part.mp4")}));
  EXPECT_EQ(read("Clip.mp4"), QByteArray("merged"));
  EXPECT_FALSE(QFile::exists(path("Clip.f137.mp4")));
  EXPECT_FALSE(QFile::exists(path("Clip.f140.m4a")));
  EXPECT_EQ(read("Clip extra.m4a"), QByteArray("user audio"));

  // The user's old audio file of the same stem is not taken for this job's companion.
  RecordingMerger untouched;
  mergeYtdlpCompanionAudio(path("Song.mp4"), before, untouched);
  EXPECT_TRUE(untouched.calls.isEmpty());
  EXPECT_EQ(read("Song.m4a"), QByteArray("old user audio"));
}

}  // namespace
}  // namespace kestrin
