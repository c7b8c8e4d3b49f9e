#include "video/ytdlp_service.h"
#include "fake_ytdlp.h"

#include "../forge/qt_await.h"

#include <gtest/gtest.h>

#include <signal.h>

namespace kestrin::video_test {
namespace {

using testing_support::awaitFinished;
using testing_support::failureOf;
using testing_support::messageOf;

const QString kPage = QStringLiteral("https://www.youtube.com/watch?v=abc123");

Json format(std::initializer_list<std::pair<const char*, Json>> members) {
  Json f = Json::object();
  for (const auto& [k, v] : members) f[k] = v;
  return f;
}

Json videoJson(Json formats) {
  Json j = Json::object();
  j["title"] = "Clip: one/two?";
  j["extractor_key"] = "Youtube";
  j["webpage_url"] = kPage.toStdString();
  j["uploader"] = " Someone ";
  j["duration"] = 61.4;
  j["formats"] = std::move(formats);
  return j;
}

QStringList labels(const YtdlpVideoInfo& info) {
  QStringList out;
  for (const auto& o : info.formats)
    out << o.quality + QLatin1Char('=') + o.formatSelector + QLatin1Char('=') + QString::number(o.bytes);
  return out;
}

YtdlpVideoInfo read(const Json& j) {
  return YtdlpVideoInfo::fromJson(j, std::nullopt, std::nullopt, {}, kPage);
}

TEST(YtdlpFormats, VideoOnlyMp4GetsCompanionAudioAndLargerEstimateWinsPerHeight) {
  const Json formats = Json::array({
      format({{"format_id", "137"},
              {"ext", "mp4"},
              {"vcodec", "avc1.640028"},
              {"acodec", "none"},
              {"height", 1080},
              {"fps", 30},
              {"filesize", 1000}}),
      format({{"format_id", "140"},
              {"ext", "m4a"},
              {"vcodec", "none"},
              {"acodec", "mp4a.40.2"},
              {"tbr", 129.5},
              {"filesize", 100}}),
      format({{"format_id", "139"},
              {"ext", "m4a"},
              {"vcodec", "none"},
              {"acodec", "mp4a.40.5"},
              {"tbr", 48},
              {"filesize", 50}}),
      format({{"format_id", "251"},
              {"ext", "webm"},
              {"vcodec", "none"},
              {"acodec", "opus"},
              {"tbr", "160"},
              {"filesize", 120}}),
      format({{"format_id", "22"},
              {"ext", "mp4"},
              {"vcodec", "avc1"},
              {"acodec", "mp4a"},
              {"height", 720},
              {"fps", 30},
              {"filesize", 300}}),
      format({{"format_id", "298"},
              {"ext", "mp4"},
              {"vcodec", "avc1"},
              {"acodec", "none"},
              {"height", 720},
              {"fps", 59.94},
              {"filesize_approx", 500}}),
      format({{"format_id", "248"},
              {"ext", "webm"},
              {"vcodec", "vp9"},
              {"acodec", "none"},
              {"height", 1080},
              {"filesize", 9000}}),
  });
  const YtdlpVideoInfo info = read(videoJson(formats));
  // The m4a track joins the MP4 videos; the best audio of any kind (opus, by bit rate) sizes the MP3.
  EXPECT_EQ(labels(info),
            (QStringList{"1080p MP4=137+140=1100", "720p 60fps MP4=298+140=600", "MP3=bestaudio/best=120"}));
  EXPECT_EQ(info.title, QStringLiteral("Clip one two"));
  EXPECT_EQ(info.siteLabel, QStringLiteral("Youtube"));
  EXPECT_EQ(info.uploader, QStringLiteral("Someone"));
  EXPECT_EQ(info.durationSeconds, 61);
  EXPECT_EQ(info.formats[0].fileName(), QStringLiteral("Clip one two - 1080p MP4.mp4"));
  EXPECT_EQ(info.formats[2].fileName(), QStringLiteral("Clip one two.mp3"));
  EXPECT_TRUE(info.formats[2].extractAudio);
  EXPECT_EQ(info.formats[2].videoCodec, QStringLiteral("none"));
}

TEST(YtdlpFormats, WithoutAudioOnlyFormatsKeepsMuxedMp4AndOffersNoMp3) {
  const Json formats = Json::array({
      format({{"format_id", "18"},
              {"ext", "mp4"},
              {"vcodec", "avc1"},
              {"acodec", "mp4a"},
              {"height", 360},
              {"filesize", 70}}),
      format({{"format_id", "137"},
              {"ext", "mp4"},
              {"vcodec", "avc1"},
              {"acodec", "none"},
              {"height", 1080},
              {"filesize", 900}}),
  });
  EXPECT_EQ(labels(read(videoJson(formats))), QStringList{"360p MP4=18=70"});
}

TEST(YtdlpFormats, NamedQualitiesWithoutFieldsCountAsHdAndSd) {
  const Json formats = Json::array(
      {format({{"format_id", "sd"}, {"ext", "mp4"}}), format({{"format_id", "hd"}, {"ext", "mp4"}})});
  const YtdlpVideoInfo info = read(videoJson(formats));
  EXPECT_EQ(labels(info), (QStringList{"720p MP4=hd=0", "360p MP4=sd=0"}));
  EXPECT_EQ(info.formats[0].videoCodec, QStringLiteral("unknown"));
}

TEST(YtdlpFormats, AnMp4OfUnknownHeightIsOneOptionAfterTheKnownHeights) {
  const Json m4a = format(
      {{"format_id", "140"}, {"ext", "m4a"}, {"vcodec", "none"}, {"acodec", "mp4a.40.2"}, {"filesize", 100}});
  const struct {
    const char* name;
    Json formats;
    QStringList options;
  } cases[] = {
      // What the generic extractor reports for a page's <video src="clip.mp4">.
      {"a plain video element",
       Json::array(
           {format({{"format_id", "0"}, {"ext", "mp4"}, {"vcodec", nullptr}, {"resolution", nullptr}})}),
       {"MP4=0=0"}},
      {"after the known heights, with companion audio when it has none",
       Json::array({format({{"format_id", "7"},
                            {"ext", "mp4"},
                            {"vcodec", "avc1"},
                            {"acodec", "none"},
                            {"filesize", 400}}),
                    format({{"format_id", "22"},
                            {"ext", "mp4"},
                            {"vcodec", "avc1"},
                            {"acodec", "mp4a"},
                            {"height", 240},
                            {"filesize", 300}}),
                    m4a}),
       {"240p MP4=22=300", "MP4=7+140=500", "MP3=bestaudio/best=100"}},
      {"the larger of two is the one option",
       Json::array({format({{"format_id", "a"}, {"ext", "mp4"}, {"filesize", 10}}),
                    format({{"format_id", "b"}, {"ext", "mp4"}, {"filesize", 20}})}),
       {"MP4=b=20"}},
      {"never another container",
       Json::array({format({{"format_id", "w"}, {"ext", "webm"}, {"vcodec", "vp9"}, {"acodec", "opus"}})}),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(labels(read(videoJson(c.formats))), c.options);
  }
  const YtdlpVideoInfo plain = read(videoJson(cases[0].formats));
  ASSERT_EQ(plain.formats.size(), 1u);
  EXPECT_EQ(plain.formats[0].fileName(), QStringLiteral("Clip one two - MP4.mp4"));
  EXPECT_FALSE(plain.formats[0].extractAudio);
  EXPECT_EQ(plain.formats[0].outputExtension, QStringLiteral("mp4"));
}

TEST(YtdlpFormats, LongTitleIsCutAndWrongKindOfTitleFailsTheRead) {
  Json j = videoJson(Json::array());
  j["title"] = std::string(200, 'a');
  const YtdlpVideoInfo info = read(j);
  EXPECT_EQ(info.title.size(), 120);
  EXPECT_TRUE(info.formats.empty());
  j["title"] = 42;
  EXPECT_THROW(read(j), RecordReadError);
}

TEST(YtdlpAddresses, YoutubeHostsAndPlaylists) {
  struct Case {
    const char* text;
    bool youtube;
    bool playlist;
  };
  const Case cases[] = {
      {"https://www.youtube.com/watch?v=x", true, false},
      {"  https://youtu.be/x  ", true, false},
      {"https://m.youtube.com/watch?v=x", true, false},
      {"https://music.YOUTUBE.com/watch?v=x", true, false},
      {"https://notyoutube.com/watch?v=x", false, false},
      {"https://youtube.com.evil.test/watch?v=x", false, false},
      {"https://vimeo.com/123", false, false},
      {"not a url", false, false},
      {"https://www.youtube.com/playlist?list=PL123", true, true},
      {"https://www.youtube.com/watch?v=x&list=PL123", true, true},
      {"https://www.youtube.com/watch?v=x&list=RDabc", true, false},
      {"https://www.youtube.com/watch?v=x&list=rdabc", true, false},
      {"https://www.youtube.com/watch?v=x&list=%20", true, false},
      {"https://example.test/Playlists/7", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(YtdlpService::isYoutubeUrl(QString::fromUtf8(c.text)), c.youtube) << c.text;
    EXPECT_EQ(YtdlpService::looksLikePlaylistUrl(QString::fromUtf8(c.text)), c.playlist) << c.text;
  }
}

TEST(YtdlpAttempts, WithoutHomeThePlainAttemptAndThreeBrowsersEachTwice) {
  const auto attempts = YtdlpService::authAttempts(QString());
  ASSERT_EQ(attempts.size(), 7u);
  EXPECT_EQ(attempts[0], YtdlpAuthAttempt{});
  QStringList browsers;
  for (size_t i = 1; i < attempts.size(); ++i) browsers << attempts[i].toArgs().join(QLatin1Char(' '));
  const QString x = QString::fromUtf8(kYtdlpFallbackExtractorArgs);
  EXPECT_EQ(
      browsers,
      (QStringList{"--cookies-from-browser chrome", "--cookies-from-browser chrome --extractor-args " + x,
                   "--cookies-from-browser firefox", "--cookies-from-browser firefox --extractor-args " + x,
                   "--cookies-from-browser brave", "--cookies-from-browser brave --extractor-args " + x}));
}

class YtdlpServiceTest : public ::testing::Test {
 protected:
  template <class T>
  T await(QFuture<T> future) {
    EXPECT_TRUE(awaitFinished(future));
    return future.result();
  }
  template <class T>
  std::string failure(QFuture<T> future) {
    EXPECT_TRUE(awaitFinished(future));
    return messageOf(failureOf(future));
  }
  FakeYtdlp fake;
};

TEST_F(YtdlpServiceTest, ReadsOneVideoWithTheDocumentedArguments) {
  const Json formats = Json::array({format({{"format_id", "18"},
                                            {"ext", "mp4"},
                                            {"vcodec", "avc1"},
                                            {"acodec", "mp4a"},
                                            {"height", 360},
                                            {"filesize", 70}})});
  fake.fixture("video.json", QByteArray::fromStdString(videoJson(formats).dump()));
  fake.behave(R"SH(cat "$dir/video.json")SH");
  YtdlpService service(fake.environment());
  const YtdlpVideoInfo info = await(service.fetchVideoInfo(kPage));
  ASSERT_EQ(fake.calls().size(), 1u);
  EXPECT_EQ(fake.calls()[0],
            (QStringList{"--dump-single-json", "--no-warnings", "--no-playlist", "--", kPage}));
  EXPECT_EQ(labels(info), QStringList{"360p MP4=18=70"});
  EXPECT_EQ(info.formats[0].cookiesBrowser, std::nullopt);
}

TEST_F(YtdlpServiceTest, MissingProgramIsNotInstalled) {
  YtdlpService::Environment env = fake.environment();
  const ToolContext nowhere{.libraryDir = {}, .searchPath = {fake.home()}};
  env.findProgram = [nowhere] { return YtdlpExecutable::find(nowhere); };
  YtdlpService service(env);
  auto future = service.fetchVideoInfo(kPage);
  ASSERT_TRUE(awaitFinished(future));
  EXPECT_THROW(future.waitForFinished(), YtdlpNotInstalledException);
}

TEST_F(YtdlpServiceTest, ErrorThatIsNotAboutSignInStopsAfterOneAttempt) {
  fake.behave(R"SH(echo "ERROR: [youtube] abc123: Video unavailable" >&2; exit 1)SH");
  YtdlpService service(fake.environment());
  EXPECT_EQ(failure(service.fetchVideoInfo(kPage)), "ERROR: [youtube] abc123: Video unavailable");
  EXPECT_EQ(fake.calls().size(), 1u);
}

TEST_F(YtdlpServiceTest, SignInWalksCookieFilesThenProfilesInTextOrder) {
  FakeYtdlp::write(fake.home() + "/Downloads/youtube-cookies.txt", "# Netscape HTTP Cookie File\n");
  for (const char* name : {"Default", "Profile 2", "Profile 10", "Guest Profile", "System Profile"})
    QDir().mkpath(fake.home() + "/.config/google-chrome/" + name);
  FakeYtdlp::write(fake.home() + "/.config/google-chrome/Profile 3", "a file, not a profile");
  QDir().mkpath(fake.home() + "/.config/BraveSoftware/Brave-Browser/Profile 1");
  fake.behave(
      R"SH(echo "ERROR: Sign in to confirm you're not a bot. Use --cookies-from-browser" >&2; exit 1)SH");
  YtdlpService service(fake.environment());
  const std::string message = failure(service.fetchVideoInfo(kPage));

  QStringList sources;
  for (const QStringList& call : fake.calls()) {
    const qsizetype at = call.indexOf(QStringLiteral("--"));
    sources << call.mid(3, at - 3).join(QLatin1Char(' '));
  }
  const QString file = fake.home() + "/Downloads/youtube-cookies.txt";
  const QString x = QStringLiteral(" --extractor-args ") + kYtdlpFallbackExtractorArgs;
  QStringList expected{QString()};
  expected << "--cookies " + file << "--cookies " + file + x;
  for (const char* source : {"chrome", "firefox", "brave", "chrome:Default", "chrome:Profile 10",
                             "chrome:Profile 2", "brave:Profile 1"}) {
    expected << QStringLiteral("--cookies-from-browser ") + source;
    expected << QStringLiteral("--cookies-from-browser ") + source + x;
  }
  EXPECT_EQ(sources, expected);
  EXPECT_TRUE(QString::fromStdString(message).startsWith(QStringLiteral("YouTube vẫn yêu cầu xác minh")));
  EXPECT_TRUE(QString::fromStdString(message).endsWith(QStringLiteral("Use --cookies-from-browser")));
}

TEST_F(YtdlpServiceTest, FirstWorkingProfileEndsTheWalkAndTravelsWithTheOptions) {
  QDir().mkpath(fake.home() + "/.config/google-chrome/Profile 10");
  const Json formats = Json::array({format(
      {{"format_id", "18"}, {"ext", "mp4"}, {"vcodec", "avc1"}, {"acodec", "mp4a"}, {"height", 360}})});
  fake.fixture("video.json", QByteArray::fromStdString(videoJson(formats).dump()));
  fake.behave(R"SH(
for a in "$@"; do [ "$a" = "chrome:Profile 10" ] && { cat "$dir/video.json"; exit 0; }; done
echo "ERROR: HTTP Error 403: Forbidden" >&2; exit 1)SH");
  YtdlpService service(fake.environment());
  const YtdlpVideoInfo info = await(service.fetchVideoInfo(kPage));
  EXPECT_EQ(fake.calls().size(), 8u);  // plain, 3 browsers twice, then the profile
  ASSERT_EQ(info.formats.size(), 1u);
  EXPECT_EQ(info.formats[0].cookiesBrowser, QStringLiteral("chrome:Profile 10"));
  EXPECT_TRUE(info.formats[0].extractorArgs.isEmpty());
  EXPECT_EQ(info.formats[0].toTask().cookiesBrowser, QStringLiteral("chrome:Profile 10"));
}

TEST_F(YtdlpServiceTest, TimeOutEndsTheWholeProcessGroup) {
  // The script notes and ignores the request to terminate and leaves a child behind: both must
  // go, the kill coming after the grace period.
  fake.behave(
      R"SH(trap 'echo TERM >> "$dir/signals"' TERM; sleep 30 & echo $! > "$dir/child"; echo $$ > "$dir/parent"; wait; wait)SH");
  YtdlpService service(fake.environment(std::chrono::milliseconds(300)));
  EXPECT_EQ(failure(service.fetchVideoInfo(kPage)), "yt-dlp took too long to read this video.");
  EXPECT_EQ(fake.calls().size(), 1u);
  for (const char* name : {"parent", "child"}) {
    const int pid = fake.file(QString::fromUtf8(name)).trimmed().toInt();
    ASSERT_GT(pid, 0) << name;
    const QByteArray stat = FakeYtdlp::readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    // Gone, or a zombie waiting for its reaper: either way nothing runs any more.
    const bool ended = stat.isEmpty() || stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z";
    EXPECT_TRUE(ended) << name << " " << stat.toStdString();
  }
  EXPECT_EQ(fake.file(QStringLiteral("signals")).trimmed(), QByteArray("TERM"));
}

TEST_F(YtdlpServiceTest, PlaylistSkipsTheBadLineAndAcceptsPartialFailure) {
  Json a = videoJson(Json::array());
  a["webpage_url"] = "https://www.youtube.com/watch?v=a";
  a["title"] = "First";
  Json b = a;
  b["webpage_url"] = "https://www.youtube.com/watch?v=b";
  b["title"] = "Second";
  Json bad = a;
  bad["title"] = Json::array();
  fake.fixture("list.txt", QByteArray::fromStdString(a.dump() + "\n{\"title\": broken\n" + bad.dump() +
                                                     "\nWARNING: skipped\n" + b.dump() + "\n"));
  fake.behave(R"SH(cat "$dir/list.txt"; echo "ERROR: one entry failed" >&2; exit 1)SH");
  YtdlpService service(fake.environment());
  const QString list = QStringLiteral("https://www.youtube.com/playlist?list=PL1");
  const YtdlpPlaylistResult result = await(service.fetchPlaylist(list));
  ASSERT_EQ(result.entries.size(), 2u);
  EXPECT_EQ(result.entries[0].title, QStringLiteral("First"));
  EXPECT_EQ(result.entries[1].webpageUrl, QStringLiteral("https://www.youtube.com/watch?v=b"));
  EXPECT_EQ(fake.calls()[0], (QStringList{"--dump-json", "--yes-playlist", "--no-warnings", "--ignore-errors",
                                          "--playlist-end", "100", "--", list}));
}

TEST_F(YtdlpServiceTest, PlaylistFailureWithoutOutputCarriesTheErrorText) {
  fake.behave(R"SH(exit 2)SH");
  YtdlpService service(fake.environment());
  EXPECT_EQ(failure(service.fetchPlaylist(QStringLiteral("https://www.youtube.com/playlist?list=PL1"), 0)),
            "yt-dlp could not read this playlist.");
  EXPECT_FALSE(fake.calls()[0].contains(QStringLiteral("--playlist-end")));
}

TEST_F(YtdlpServiceTest, ProxyPasswordNeverReachesTheCommandLineOrTheErrorText) {
  fake.behave(R"SH(echo "Reading options from STDIN: --proxy ..." >&2
echo "ERROR: Unable to connect to proxy http://user:s3cret@proxy.test:3128 (via http://other:pw2@relay.test)" >&2; exit 1)SH");
  YtdlpService service(fake.environment());
  const auto proxy = parseProxyUrl(QStringLiteral("http://user:s3cret@proxy.test:3128"));
  ASSERT_TRUE(proxy);
  const std::string message = failure(service.fetchVideoInfo(kPage, proxy));

  const QByteArray cmdline = fake.cmdline(0);
  ASSERT_TRUE(cmdline.contains("--dump-single-json"));
  EXPECT_FALSE(cmdline.contains("s3cret"));
  EXPECT_TRUE(cmdline.contains("--config-locations\x1f-\x1f--\x1f"));
  EXPECT_EQ(fake.standardInput(0), QByteArray("--proxy 'http://user:s3cret@proxy.test:3128'\n"));
  EXPECT_EQ(message, "ERROR: Unable to connect to proxy http://proxy.test:3128 (via http://relay.test)");
}

TEST_F(YtdlpServiceTest, ProxyWithoutCredentialsGoesOnTheCommandLine) {
  fake.behave(R"SH(echo "ERROR: nope" >&2; exit 1)SH");
  YtdlpService service(fake.environment());
  failure(service.fetchVideoInfo(kPage, parseProxyUrl(QStringLiteral("socks5://127.0.0.1:1080"))));
  EXPECT_EQ(fake.calls()[0], (QStringList{"--dump-single-json", "--no-warnings", "--no-playlist", "--proxy",
                                          "socks5://127.0.0.1:1080", "--", kPage}));
}

}  // namespace
}  // namespace kestrin::video_test
