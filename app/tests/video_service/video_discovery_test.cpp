#include "video/video_discovery.h"
#include "fake_reader.h"

#include "../forge/qt_await.h"

#include <gtest/gtest.h>

namespace kestrin::video_test {
namespace {

using testing_support::awaitFinished;
using testing_support::processUntil;

TEST(VideoDiscoveryParse, KeepsDistinctHttpLinksInOrder) {
  struct Case {
    const char* text;
    QStringList urls;
  };
  const Case cases[] = {
      {"", {}},
      {"https://a.test/v1, https://a.test/v1\nhttps://a.test/v1", {"https://a.test/v1"}},
      {"word ftp://a.test/f https://b.test/x", {"https://b.test/x"}},
      {" http://b.test/2,,https://a.test/1\t", {"http://b.test/2", "https://a.test/1"}},
      {"https:// mailto:x@y.test /relative", {}},
      {"HTTPS://A.test/Path?q=1", {"https://a.test/Path?q=1"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VideoDiscoveryService::parseUrls(QString::fromUtf8(c.text)), c.urls) << c.text;
}

TEST(VideoDiscoveryBestOption, PrefersPlayableCodecThenHeightThenSize) {
  const QString u = QStringLiteral("https://v.test/a");
  struct Case {
    const char* name;
    std::vector<YtdlpFormatOption> options;
    VideoOutputMode mode;
    std::optional<QString> picked;
  };
  const Case cases[] = {
      {"vp9 2160 against avc1 1080",
       {option(u, "2160p MP4", 2160, 9000, "vp09.00.51.08"),
        option(u, "1080p MP4", 1080, 800, "avc1.640028")},
       VideoOutputMode::mp4,
       QStringLiteral("1080p MP4")},
      {"av01 loses too",
       {option(u, "1440p MP4", 1440, 9000, "av01.0.12M"), option(u, "480p MP4", 480, 100)},
       VideoOutputMode::mp4,
       QStringLiteral("480p MP4")},
      {"only incompatible still picks",
       {option(u, "2160p MP4", 2160, 1, "vp9")},
       VideoOutputMode::mp4,
       QStringLiteral("2160p MP4")},
      {"same height, larger wins",
       {option(u, "720p A", 720, 100), option(u, "720p B", 720, 300)},
       VideoOutputMode::mp4,
       QStringLiteral("720p B")},
      {"mp3 with no audio", {option(u, "720p MP4", 720, 100)}, VideoOutputMode::mp3, std::nullopt},
      {"mp4 with only audio", {option(u, "MP3", 0, 10, "none", true)}, VideoOutputMode::mp4, std::nullopt},
      {"mp3 picks the audio",
       {option(u, "720p MP4", 720, 100), option(u, "MP3", 0, 10, "none", true)},
       VideoOutputMode::mp3,
       QStringLiteral("MP3")},
  };
  for (const auto& c : cases) {
    const auto best = VideoDiscoveryService::bestOption(c.options, c.mode);
    EXPECT_EQ(best ? std::optional<QString>(best->quality) : std::nullopt, c.picked) << c.name;
  }
}

TEST(VideoDiscoveryRows, NoOptionForTheModeIsAFailedRowWithTheReason) {
  const QString u = QStringLiteral("https://v.test/a");
  const auto mp3 = VideoDiscoveryService::rowFromInfo(infoFor(u, false), VideoOutputMode::mp3, u);
  EXPECT_EQ(mp3.status, VideoDiscoveryRowStatus::failed);
  EXPECT_EQ(mp3.error, QStringLiteral("No MP3 option found."));
  EXPECT_TRUE(mp3.options.empty());
  EXPECT_EQ(mp3.durationSeconds, 125);
  EXPECT_FALSE(mp3.isDownloadable());
  YtdlpVideoInfo audioOnly = infoFor(u);
  audioOnly.formats.erase(audioOnly.formats.begin(), audioOnly.formats.begin() + 2);
  EXPECT_EQ(VideoDiscoveryService::rowFromInfo(audioOnly, VideoOutputMode::mp4, u).error,
            QStringLiteral("No MP4 option found."));
  const auto ready = VideoDiscoveryService::rowFromInfo(infoFor(u), VideoOutputMode::mp4, u);
  EXPECT_TRUE(ready.isDownloadable());
  EXPECT_EQ(ready.options.size(), 3u);
  EXPECT_EQ(ready.selectedOption->quality, QStringLiteral("1080p MP4"));
}

TEST(VideoDiscoveryRows, MetadataOfAnOptionNamesTypeAndJob) {
  const auto audio = option(QStringLiteral("https://v.test/a"), "MP3", 0, 80, "none", true);
  const DownloadMetadata m = VideoDiscoveryService::metadataFromOption(audio);
  EXPECT_EQ(m.url, QStringLiteral("https://v.test/a"));
  EXPECT_EQ(m.finalUrl, m.url);
  EXPECT_EQ(m.fileName, QStringLiteral("Title of a.mp3"));
  EXPECT_EQ(m.mimeType, QStringLiteral("audio/mpeg"));
  EXPECT_EQ(m.totalBytes, 80);
  EXPECT_TRUE(m.supportsResume);
  EXPECT_EQ(m.kind, DownloadKind::ytdlp);
  ASSERT_TRUE(m.ytdlpTask);
  EXPECT_EQ(m.ytdlpTask->formatSelector, QStringLiteral("bestaudio/best"));
  EXPECT_FALSE(m.ytdlpTask->downloadSubtitles);
  const auto video = VideoDiscoveryService::metadataFromOption(
      option(QStringLiteral("https://v.test/a"), "720p MP4", 720, 5));
  EXPECT_EQ(video.mimeType, QStringLiteral("video/mp4"));
  EXPECT_EQ(video.fileName, QStringLiteral("Title of a - 720p MP4.mp4"));
}

DownloadMetadata detected(const QString& finalUrl, const QString& fileName) {
  DownloadMetadata m;
  m.url = finalUrl;
  m.finalUrl = finalUrl;
  m.fileName = fileName;
  m.kind = DownloadKind::file;
  return m;
}

TEST(VideoDiscoveryDetected, NewestFirstWithoutRepeatsAndTitlesFromNames) {
  DetectedVideoCandidatesController detectedRows;
  detectedRows.addMetadata(detected("https://cdn.test/a.m3u8", "movie.part.mp4"));
  detectedRows.addMetadata(detected("https://cdn.test/b.mp4", ".hidden"));
  DownloadMetadata again = detected("https://cdn.test/a.m3u8", "ignored.mp4");
  again.hlsTask = HlsDownloadTask{};
  again.hlsTask->title = QStringLiteral("Live show");
  detectedRows.addMetadata(again);
  const auto& rows = detectedRows.state();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].key, QStringLiteral("detected:https://cdn.test/a.m3u8"));
  EXPECT_EQ(rows[0].title, QStringLiteral("Live show"));
  EXPECT_EQ(rows[1].title, QStringLiteral(".hidden"));
  EXPECT_EQ(rows[1].label, QStringLiteral("Detected"));
  EXPECT_TRUE(rows[1].isDownloadable());
  EXPECT_EQ(VideoDiscoveryService::rowFromDetectedMetadata(detected("x", "movie.part.mp4")).title,
            QStringLiteral("movie.part"));
  EXPECT_EQ(VideoDiscoveryService::rowFromDetectedMetadata(detected("x", "  ")).title,
            QStringLiteral("Video"));
}

TEST(VideoDiscoveryProxy, ReadsUseTheProxyOnlyWhileEnabledAndNeverGoAroundIt) {
  const AppSettings base;
  const auto off =
      ProxyRoute::of(base.copyWith({.proxyEnabled = false, .proxyUrl = QStringLiteral("http://p.test:1")}));
  EXPECT_FALSE(off.blocked());
  EXPECT_EQ(off.proxy(), std::nullopt);
  const auto blank = ProxyRoute::of(base.copyWith({.proxyEnabled = true, .proxyUrl = QStringLiteral("  ")}));
  EXPECT_TRUE(blank.blocked()) << "an enabled proxy without an address must not turn into direct reads";
  const auto on =
      ProxyRoute::of(base.copyWith({.proxyEnabled = true, .proxyUrl = QStringLiteral("socks5://p.test:9")}));
  ASSERT_TRUE(on.proxy());
  EXPECT_EQ(on.proxy()->host, QStringLiteral("p.test"));
  EXPECT_EQ(on.proxy()->port, 9);
}

TEST(VideoDiscoveryProxy, AnUnusableProxyFailsTheRowWithoutARead) {
  auto reader = std::make_shared<FakeReader>();
  const AppSettings settings =
      AppSettings().copyWith({.proxyEnabled = true, .proxyUrl = QStringLiteral("http://")});
  VideoDiscoveryService service{reader, [settings] { return ProxyRoute::of(settings); }};
  auto rows = service.fetchRows(QStringLiteral("https://v.test/1"), VideoOutputMode::mp4);
  ASSERT_TRUE(processUntil([&] { return rows.isFinished(); }));
  EXPECT_TRUE(reader->reads.empty());
  ASSERT_EQ(rows.result().size(), 1u);
  EXPECT_EQ(rows.result()[0].status, VideoDiscoveryRowStatus::failed);
  EXPECT_EQ(rows.result()[0].error, ProxyRoute::of(settings).refusal().message);
}

class VideoDiscoveryFetch : public ::testing::Test {
 protected:
  std::shared_ptr<FakeReader> reader = std::make_shared<FakeReader>();
  std::optional<ProxyConfig> proxy;
  VideoDiscoveryService service{reader, [this] { return ProxyRoute::through(proxy); }};
};

TEST_F(VideoDiscoveryFetch, AtMostFourReadsAtOnceAndRowsKeepInputOrder) {
  QString text;
  for (int i = 0; i < 10; ++i) text += QStringLiteral("https://v.test/%1\n").arg(i);
  auto rows = service.fetchRows(text, VideoOutputMode::mp4);
  ASSERT_TRUE(processUntil([&] { return reader->reads.size() == 4; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(reader->reads.size(), 4u);
  // Answer out of order; each answer lets exactly one more read start.
  for (int round = 0; round < 10; ++round) {
    size_t pick = reader->reads.size();
    for (size_t i = reader->reads.size(); i-- > 0;) {
      if (!reader->reads[i].video->future().isFinished()) {
        pick = i;
        break;
      }
    }
    ASSERT_LT(pick, reader->reads.size());
    if (pick % 3 == 0) {
      reader->fail(pick, YtdlpException(QStringLiteral("ERROR: nope ") + reader->reads[pick].url));
    } else {
      reader->answer(pick, infoFor(reader->reads[pick].url));
    }
    ASSERT_TRUE(processUntil(
        [&] { return reader->openReads() == std::min<size_t>(4, 10 - round - 1) || rows.isFinished(); }));
    EXPECT_LE(reader->openReads(), 4u);
  }
  ASSERT_TRUE(awaitFinished(rows));
  const auto result = rows.result();
  ASSERT_EQ(result.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(result[i].key, QStringLiteral("https://v.test/%1").arg(i));
  int failed = 0;
  for (const auto& r : result) failed += r.status == VideoDiscoveryRowStatus::failed;
  EXPECT_GT(failed, 0);
}

TEST_F(VideoDiscoveryFetch, PlaylistExpandsAndAnEmptyOneIsReadAsAVideoThroughTheProxy) {
  proxy = parseProxyUrl(QStringLiteral("http://proxy.test:8080"));
  const QString list = QStringLiteral("https://www.youtube.com/playlist?list=PL1");
  const QString empty = QStringLiteral("https://www.youtube.com/playlist?list=PL2");
  auto rows = service.fetchRows(list + QLatin1Char(' ') + empty, VideoOutputMode::mp3);
  ASSERT_TRUE(processUntil([&] { return reader->reads.size() == 2; }));
  YtdlpPlaylistResult three;
  for (const char* u : {"https://v.test/x", "https://v.test/y", "https://v.test/z"})
    three.entries.push_back(infoFor(u));
  reader->answer(0, three);
  reader->answer(1, YtdlpPlaylistResult{});
  ASSERT_TRUE(processUntil([&] { return reader->reads.size() == 3; }));
  EXPECT_FALSE(reader->reads[2].playlist);
  EXPECT_EQ(reader->reads[2].url, empty);
  reader->fail(2, YtdlpNotInstalledException());
  ASSERT_TRUE(awaitFinished(rows));
  const auto result = rows.result();
  ASSERT_EQ(result.size(), 4u);
  EXPECT_EQ(result[0].key, QStringLiteral("https://v.test/x"));
  EXPECT_EQ(result[2].selectedOption->quality, QStringLiteral("MP3"));
  EXPECT_EQ(result[3].key, empty);
  EXPECT_EQ(result[3].title, empty);
  EXPECT_EQ(result[3].label, QStringLiteral("Youtube"));
  EXPECT_EQ(result[3].error, QString::fromUtf8(kMediaToolsMissingMessage));
  for (const auto& read : reader->reads) EXPECT_EQ(read.proxy, proxy) << read.url.toStdString();
}

}  // namespace
}  // namespace kestrin::video_test
