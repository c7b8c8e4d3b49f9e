#include <gtest/gtest.h>

#include <QDeadlineTimer>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include "download/application/ffmpeg_executable.h"
#include "download/application/proxied_client.h"
#include "download/application/ytdlp_executable.h"
#include "download/data/hls_playlist.h"
#include "download/data/http_download_engine.h"
#include "future_wait.h"
#include "media_tool_support.h"
#include "peers.h"
#include "test_http_server.h"

namespace kestrin {
namespace {

using kestrin::testing::TestHttpServer;

std::string readAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

void writeText(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
}

QString q(const std::string& text) { return QString::fromStdString(text); }

struct JobOutcome {
  std::vector<DownloadItem> updates;
  std::exception_ptr error;

  QString errorText() const {
    if (!error) return QString();
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      return QString::fromUtf8(e.what());
    } catch (...) {
      return QStringLiteral("<unknown>");
    }
  }
  template <class E>
  bool failedWith() const {
    if (!error) return false;
    try {
      std::rethrow_exception(error);
    } catch (const E&) {
      return true;
    } catch (...) {
      return false;
    }
  }
  const DownloadItem& last() const { return updates.back(); }
};

class RecordingSleep {
 public:
  HttpDownloadEngine::Sleep sleeper() {
    return [this](qint64 ms, const std::function<bool()>&) { waits.push_back(ms); };
  }
  std::vector<qint64> waits;
};

class HttpDownloadEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kestrin::testing::testApp();
    _fixtures = new QTemporaryDir();
    const QString hls = _fixtures->filePath(QStringLiteral("hls"));
    QDir().mkpath(hls);
    // Four seconds of picture and tone cut into one-second TS segments with their playlist.
    kestrin::testing::runTool(kestrin::testing::ffmpegPath(),
                              {"-y",
                               "-v",
                               "error",
                               "-f",
                               "lavfi",
                               "-i",
                               "testsrc=size=160x120:rate=25:duration=4",
                               "-f",
                               "lavfi",
                               "-i",
                               "sine=frequency=440:sample_rate=44100:duration=4",
                               "-c:v",
                               "libx264",
                               "-preset",
                               "ultrafast",
                               "-g",
                               "25",
                               "-c:a",
                               "aac",
                               "-shortest",
                               "-f",
                               "hls",
                               "-hls_time",
                               "1",
                               "-hls_list_size",
                               "0",
                               "-hls_segment_filename",
                               hls + QStringLiteral("/seg%03d.ts"),
                               hls + QStringLiteral("/media.m3u8")});
    kestrin::testing::makeVideoOnly(_fixtures->filePath(QStringLiteral("video.mp4")), 3);
    kestrin::testing::makeAudioOnly(_fixtures->filePath(QStringLiteral("audio.m4a")), 3);
  }
  static void TearDownTestSuite() {
    delete _fixtures;
    _fixtures = nullptr;
  }
  static QString fixture(const char* name) { return _fixtures->filePath(QString::fromUtf8(name)); }

  void SetUp() override { ASSERT_TRUE(_dir.isValid()); }

  // Serves the HLS fixture: a master playlist whose best variant is the media playlist.
  QStringList serveHls() {
    _server.add_bytes("/hls/master.m3u8",
                      "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\nlo/media.m3u8\n"
                      "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=160x120\nhi/media.m3u8\n",
                      "application/vnd.apple.mpegurl");
    _server.add_bytes("/hls/hi/media.m3u8", readAll(fixture("hls/media.m3u8")),
                      "application/vnd.apple.mpegurl");
    QStringList segments = QDir(fixture("hls")).entryList({QStringLiteral("*.ts")}, QDir::Files, QDir::Name);
    for (const QString& name : segments) {
      _server.add_bytes("/hls/hi/" + name.toStdString(), readAll(fixture("hls/") + name), "video/mp2t");
    }
    return segments;
  }

  HttpDownloadEngine::Collaborators collaborators() {
    HttpDownloadEngine::Collaborators c;
    c.clientFactory = [] { return buildProxiedClient(std::nullopt); };
    c.retrySleep = _sleep.sleeper();
    return c;
  }

  DownloadItem item(DownloadKind kind, const QString& fileName) const {
    DownloadItem::Fields f;
    f.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    f.url = f.finalUrl = q(_server.url("/"));
    f.fileName = fileName;
    f.mimeType = QStringLiteral("video/mp4");
    f.createdAt = f.updatedAt = QDateTime::currentDateTime();
    f.destinationPath = _dir.filePath(QStringLiteral("out/") + fileName);
    f.kind = kind;
    f.status = DownloadStatus::downloading;
    return DownloadItem(f);
  }
  DownloadItem hlsItem(const QString& fileName, bool preferMp4 = true) const {
    DownloadItem::Fields f = item(DownloadKind::hls, fileName).fields();
    HlsDownloadTask task;
    task.playlistUrl = q(_server.url("/hls/master.m3u8?token=t1"));
    task.preferMp4 = preferMp4;
    task.referer = QStringLiteral("  https://page.test/watch  ");
    f.hlsTask = task;
    return DownloadItem(f);
  }
  DownloadItem mediaItem(const QString& fileName, const std::string& video,
                         const std::optional<std::string>& audio) {
    DownloadItem::Fields f = item(DownloadKind::mediaMerge, fileName).fields();
    MediaMergeTask task;
    task.videoUrl = q(_server.url(video));
    if (audio) task.audioUrl = q(_server.url(*audio));
    f.mediaTask = task;
    return DownloadItem(f);
  }

  JobOutcome run(HttpDownloadEngine& engine, const DownloadItem& job,
                 const std::function<void(const DownloadItem&)>& onUpdate = {}) {
    JobOutcome outcome;
    QFuture<void> future = engine.start(job, [&](const DownloadItem& update) {
      outcome.updates.push_back(update);
      if (onUpdate) onUpdate(update);
    });
    kestrin::testing::spinUntilFinished(future);
    EXPECT_TRUE(future.isFinished());
    try {
      future.waitForFinished();
    } catch (...) {
      outcome.error = std::current_exception();
    }
    return outcome;
  }

  static QTemporaryDir* _fixtures;
  QTemporaryDir _dir;
  TestHttpServer _server;
  RecordingSleep _sleep;
};

QTemporaryDir* HttpDownloadEngineTest::_fixtures = nullptr;

// --- HLS -----------------------------------------------------------------------------------

TEST_F(HttpDownloadEngineTest, HlsPlaylistIsJoinedIntoAPlayableMp4) {
  const QStringList segments = serveHls();
  ASSERT_GE(segments.size(), 4);
  HttpDownloadEngine engine(std::nullopt, collaborators());
  const DownloadItem job = hlsItem(QStringLiteral("clip.mp4"));
  const JobOutcome outcome = run(engine, job);
  ASSERT_FALSE(outcome.error) << outcome.errorText().toStdString();

  ASSERT_EQ(outcome.updates.size(), static_cast<std::size_t>(segments.size()) + 1);
  for (std::size_t i = 0; i + 1 < outcome.updates.size(); ++i) {
    EXPECT_EQ(outcome.updates[i].status(), DownloadStatus::downloading);
    EXPECT_FALSE(outcome.updates[i].supportsResume());
  }
  EXPECT_LT(outcome.updates[0].receivedBytes(), outcome.updates[1].receivedBytes());
  const DownloadItem& done = outcome.last();
  EXPECT_EQ(done.status(), DownloadStatus::completed);
  EXPECT_EQ(done.mimeType(), QStringLiteral("video/mp4"));
  EXPECT_EQ(done.totalBytes(), QFileInfo(job.destinationPath()).size());
  EXPECT_EQ(done.receivedBytes(), done.totalBytes());
  EXPECT_FALSE(QFile::exists(job.destinationPath() + QStringLiteral(".kestrin-hls.ts.part")));

  const kestrin::testing::ProbedStreams probed = kestrin::testing::probe(job.destinationPath());
  EXPECT_NEAR(probed.duration, 4.0, 0.3);
  EXPECT_TRUE(probed.formatName.contains(QStringLiteral("mp4"))) << probed.formatName.toStdString();
  EXPECT_TRUE(probed.codecTypes.contains(QStringLiteral("audio")));

  // Segments inherit the playlist's query and carry the job's headers; the weaker variant is
  // never fetched.
  const auto first = _server.requests_for("/hls/hi/seg000.ts");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].target, "/hls/hi/seg000.ts?token=t1");
  EXPECT_EQ(first[0].header("Referer").value_or(""), "https://page.test/watch");
  EXPECT_EQ(first[0].header("Accept").value_or(""), "*/*");
  EXPECT_NE(first[0].header("User-Agent").value_or("").find("Safari/605.1.15"), std::string::npos);
  EXPECT_TRUE(_server.requests_for("/hls/lo/media.m3u8").empty());
}

class FailingRemuxer : public HlsMediaRemuxer {
 public:
  void remuxTsToMp4(const QString&, const QString& output) override {
    writeText(output, "half-written");
    throw MediaMergeException(QStringLiteral("remux broke"));
  }
};

TEST_F(HttpDownloadEngineTest, HlsFallsBackToTheTsFileWhenRemuxFails) {
  serveHls();
  auto c = collaborators();
  c.remuxer = std::make_shared<FailingRemuxer>();
  HttpDownloadEngine engine(std::nullopt, c);
  const DownloadItem job = hlsItem(QStringLiteral("show.mp4"));
  const JobOutcome outcome = run(engine, job);
  ASSERT_FALSE(outcome.error) << outcome.errorText().toStdString();
  const QString ts = _dir.filePath(QStringLiteral("out/show.ts"));
  const DownloadItem& done = outcome.last();
  EXPECT_EQ(done.status(), DownloadStatus::completed);
  EXPECT_EQ(done.destinationPath(), ts);
  EXPECT_EQ(done.fileName(), QStringLiteral("show.ts"));
  EXPECT_EQ(done.mimeType(), QStringLiteral("video/mp2t"));
  EXPECT_EQ(done.totalBytes(), QFileInfo(ts).size());
  EXPECT_FALSE(QFile::exists(job.destinationPath()));
  EXPECT_NEAR(kestrin::testing::probe(ts).duration, 4.0, 0.3);
}

TEST_F(HttpDownloadEngineTest, HlsSegmentsRetryTransientStatusesOnly) {
  serveHls();
  HttpDownloadEngine engine(std::nullopt, collaborators());
  struct Case {
    int status;
    unsigned failures;
    std::vector<qint64> waits;
    bool succeeds;
    const char* error;
  } cases[] = {
      {503, 2, {300, 600}, true, ""},
      {404, 1, {}, false, "HTTP 404"},
      {429, 6, {300, 600, 900, 1200, 1500}, false, "HTTP 429"},
      {500, 5, {300, 600, 900, 1200, 1500}, true, ""},
  };
  for (const auto& c : cases) {
    serveHls();  // fresh resources, no faults left over
    kestrin::testing::Fault fault;
    fault.status = c.status;
    fault.first_requests = c.failures;
    _server.inject_fault("/hls/hi/seg001.ts", fault);
    _sleep.waits.clear();
    const JobOutcome outcome = run(engine, hlsItem(QStringLiteral("r.mp4"), false));
    EXPECT_EQ(_sleep.waits, c.waits) << c.status;
    EXPECT_EQ(!outcome.error, c.succeeds) << c.status << " " << outcome.errorText().toStdString();
    if (!c.succeeds) {
      EXPECT_EQ(outcome.errorText(), QString::fromUtf8(c.error));
    }
  }
}

TEST_F(HttpDownloadEngineTest, HlsReportsPlaylistProblems) {
  _server.add_bytes("/hls/enc.m3u8", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXTINF:1,\na.ts\n");
  _server.add_bytes("/hls/loop.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nloop.m3u8\n");
  HttpDownloadEngine engine(std::nullopt, collaborators());
  struct Case {
    const char* path;
    const char* message;
  } cases[] = {
      {"/hls/enc.m3u8", "Encrypted HLS streams are not supported yet."},
      {"/hls/loop.m3u8", "HLS master playlists are nested too deeply."},
      {"/hls/missing.m3u8", "HTTP 404"},
      {"/hls/huge.m3u8", "HLS playlist is too large."},
      {"/hls/local.m3u8", "Not an http(s) URL"},
  };
  // A segment on this machine's disk is never read into the download.
  _server.add_bytes("/hls/local.m3u8", "#EXTM3U\n#EXTINF:1,\nfile:///etc/passwd\n#EXT-X-ENDLIST\n");
  // A "playlist" far larger than any real one is refused instead of being held in memory.
  _server.add(
      "/hls/huge.m3u8",
      kestrin::testing::Resource{.content = kestrin::testing::Content::generated(kMaxHlsPlaylistBytes + 1)});
  for (const auto& c : cases) {
    DownloadItem::Fields f = hlsItem(QStringLiteral("p.mp4")).fields();
    f.hlsTask->playlistUrl = q(_server.url(c.path));
    const JobOutcome outcome = run(engine, DownloadItem(f));
    EXPECT_EQ(outcome.errorText(), QString::fromUtf8(c.message)) << c.path;
    const QString joined = f.destinationPath + QStringLiteral(".kestrin-hls.ts.part");
    QFile part(joined);
    if (part.open(QIODevice::ReadOnly)) EXPECT_FALSE(part.readAll().contains("root:")) << c.path;
  }
  DownloadItem::Fields f = item(DownloadKind::hls, QStringLiteral("x.mp4")).fields();
  EXPECT_EQ(run(engine, DownloadItem(f)).errorText(), QStringLiteral("Missing HLS task"));
}

TEST_F(HttpDownloadEngineTest, PausingOrCancellingHlsRemovesTheJoinedStream) {
  const QStringList segments = serveHls();
  // The first segment arrives at once; the rest trickle, so the stop lands mid-transfer.
  for (const QString& name : segments.mid(1)) {
    kestrin::testing::Resource slow;
    slow.content = kestrin::testing::Content::bytes(readAll(fixture("hls/") + name));
    slow.throttle_bytes_per_second = 20000;
    _server.add("/hls/hi/" + name.toStdString(), slow);
  }
  for (const bool forGood : {false, true}) {
    HttpDownloadEngine engine(std::nullopt, collaborators());
    const DownloadItem job = hlsItem(QStringLiteral("stop.mp4"));
    const QString temp = job.destinationPath() + QStringLiteral(".kestrin-hls.ts.part");
    bool sawTemp = false;
    const JobOutcome outcome = run(engine, job, [&](const DownloadItem&) {
      sawTemp = sawTemp || QFile::exists(temp);
      forGood ? engine.cancel(job.id()) : static_cast<void>(engine.pause(job.id()));
    });
    EXPECT_TRUE(outcome.failedWith<DownloadCancelled>()) << outcome.errorText().toStdString();
    EXPECT_TRUE(sawTemp);
    EXPECT_FALSE(QFile::exists(temp));
    EXPECT_FALSE(QFile::exists(job.destinationPath()));
    EXPECT_LT(outcome.updates.size(), static_cast<std::size_t>(segments.size()));
  }
}

TEST_F(HttpDownloadEngineTest, ARunnerDestroyedMidJobNeverCallsBackAndStillEndsTheJob) {
  const QStringList segments = serveHls();
  for (const QString& name : segments.mid(1)) {
    kestrin::testing::Resource slow;
    slow.content = kestrin::testing::Content::bytes(readAll(fixture("hls/") + name));
    slow.throttle_bytes_per_second = 200000;
    _server.add("/hls/hi/" + name.toStdString(), slow);
  }
  auto engine = std::make_unique<HttpDownloadEngine>(std::nullopt, collaborators());
  bool destroyed = false;
  int updatesAfter = 0;
  int updatesBefore = 0;
  QFuture<void> future = engine->start(hlsItem(QStringLiteral("gone.mp4")), [&](const DownloadItem&) {
    (destroyed ? updatesAfter : updatesBefore)++;
  });
  QDeadlineTimer bound(std::chrono::seconds(60));
  while (updatesBefore == 0 && !bound.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  ASSERT_GT(updatesBefore, 0);
  engine.reset();
  destroyed = true;
  kestrin::testing::spinUntilFinished(future);
  EXPECT_TRUE(future.isFinished()) << "the job's future must end without its runner";
  QCoreApplication::processEvents();
  EXPECT_EQ(updatesAfter, 0);
}

// --- media merge ---------------------------------------------------------------------------

TEST_F(HttpDownloadEngineTest, SeparateVideoAndAudioAreMergedIntoOneFile) {
  _server.add_bytes("/m/video.mp4", readAll(fixture("video.mp4")), "video/mp4");
  _server.add_bytes("/m/audio.m4a", readAll(fixture("audio.m4a")), "audio/mp4");
  HttpDownloadEngine engine(std::nullopt, collaborators());
  const DownloadItem job =
      mediaItem(QStringLiteral("merged.mp4"), "/m/video.mp4", std::string("/m/audio.m4a"));
  const JobOutcome outcome = run(engine, job);
  ASSERT_FALSE(outcome.error) << outcome.errorText().toStdString();
  const qint64 sum = QFileInfo(fixture("video.mp4")).size() + QFileInfo(fixture("audio.m4a")).size();
  const DownloadItem& done = outcome.last();
  EXPECT_EQ(done.status(), DownloadStatus::completed);
  EXPECT_EQ(done.totalBytes(), sum);
  EXPECT_EQ(done.receivedBytes(), sum);
  EXPECT_TRUE(done.supportsResume());
  const kestrin::testing::ProbedStreams probed = kestrin::testing::probe(job.destinationPath());
  EXPECT_TRUE(probed.codecTypes.contains(QStringLiteral("video")));
  EXPECT_TRUE(probed.codecTypes.contains(QStringLiteral("audio")));
  EXPECT_NEAR(probed.duration, 3.0, 0.3);
  EXPECT_FALSE(QFile::exists(job.destinationPath() + QStringLiteral(".kestrin-video.part")));
  EXPECT_FALSE(QFile::exists(job.destinationPath() + QStringLiteral(".kestrin-audio.part")));
}

class ForbiddenMerger : public MediaMerger {
 public:
  void mergeMp4(const QString&, const QString&, const QString&) override {
    ADD_FAILURE() << "no merge expected";
  }
};

TEST_F(HttpDownloadEngineTest, ASingleStreamGoesStraightToTheTargetAndResumes) {
  const std::string body = kestrin::testing::generated_bytes(7, 0, 300000);
  _server.add_bytes("/m/single.mp4", body, "video/mp4");
  auto c = collaborators();
  c.merger = std::make_shared<ForbiddenMerger>();
  HttpDownloadEngine engine(std::nullopt, c);

  const DownloadItem fresh = mediaItem(QStringLiteral("single.mp4"), "/m/single.mp4", std::nullopt);
  JobOutcome outcome = run(engine, fresh);
  ASSERT_FALSE(outcome.error) << outcome.errorText().toStdString();
  EXPECT_TRUE(readAll(fresh.destinationPath()) == body);
  EXPECT_EQ(outcome.last().totalBytes(), 300000);

  // A kept partial file continues with a range request when the server agrees...
  writeText(fresh.destinationPath(), QByteArray::fromStdString(body.substr(0, 100000)));
  _server.clear_requests();
  outcome = run(engine, fresh);
  ASSERT_FALSE(outcome.error) << outcome.errorText().toStdString();
  EXPECT_TRUE(readAll(fresh.destinationPath()) == body);
  const auto ranged = _server.requests_for("/m/single.mp4");
  ASSERT_FALSE(ranged.empty());
  EXPECT_EQ(ranged.back().header("Range").value_or(""), "bytes=100000-");

  // ...and is written again from the start when the server ignores the range.
  writeText(fresh.destinationPath(), QByteArray(150000, 'x'));
  kestrin::testing::Fault ignore;
  ignore.ignore_range = true;
  ignore.first_requests = 0;
  _server.inject_fault("/m/single.mp4", ignore);
  outcome = run(engine, fresh);
  ASSERT_FALSE(outcome.error) << outcome.errorText().toStdString();
  EXPECT_TRUE(readAll(fresh.destinationPath()) == body);
}

TEST_F(HttpDownloadEngineTest, MediaStreamErrorsKeepThePartialFileIntact) {
  const std::string body = kestrin::testing::generated_bytes(9, 0, 200000);
  _server.add_bytes("/m/v.mp4", body, "video/mp4");
  HttpDownloadEngine engine(std::nullopt, collaborators());
  const DownloadItem job = mediaItem(QStringLiteral("e.mp4"), "/m/v.mp4", std::nullopt);
  writeText(job.destinationPath(), QByteArray::fromStdString(body.substr(0, 5000)));
  kestrin::testing::Fault broken;
  broken.status = 503;
  broken.first_requests = 0;
  _server.inject_fault("/m/v.mp4", broken);
  const JobOutcome outcome = run(engine, job);
  EXPECT_EQ(outcome.errorText(), QStringLiteral("HTTP 503"));
  EXPECT_TRUE(readAll(job.destinationPath()) == body.substr(0, 5000));
  EXPECT_EQ(run(engine, item(DownloadKind::mediaMerge, QStringLiteral("n.mp4"))).errorText(),
            QStringLiteral("Missing media merge task"));
}

TEST_F(HttpDownloadEngineTest, AMediaStreamThatGoesSilentTimesOut) {
  kestrin::testing::Resource silent;
  silent.content = kestrin::testing::Content::generated(1000);
  silent.delay_before_headers = std::chrono::milliseconds(3000);
  _server.add("/m/silent.mp4", silent);
  auto c = collaborators();
  c.timeouts.stall = std::chrono::milliseconds(300);
  HttpDownloadEngine engine(std::nullopt, c);
  const JobOutcome outcome =
      run(engine, mediaItem(QStringLiteral("silent.mp4"), "/m/silent.mp4", std::nullopt));
  EXPECT_TRUE(outcome.failedWith<HttpTransportException>()) << outcome.errorText().toStdString();
  EXPECT_EQ(outcome.errorText(), QStringLiteral("No data received for 0.3 s"));
}

TEST_F(HttpDownloadEngineTest, PauseKeepsMediaPartsForResumeAndCancelRemovesThem) {
  kestrin::testing::Resource slow;
  slow.content = kestrin::testing::Content::generated(2000000, 3);
  slow.throttle_bytes_per_second = 100000;
  _server.add("/m/slow-video.mp4", slow);
  _server.add_bytes("/m/audio.m4a", readAll(fixture("audio.m4a")), "audio/mp4");
  for (const bool forGood : {false, true}) {
    HttpDownloadEngine engine(std::nullopt, collaborators());
    const DownloadItem job =
        mediaItem(QStringLiteral("slow.mp4"), "/m/slow-video.mp4", std::string("/m/audio.m4a"));
    const QString video = job.destinationPath() + QStringLiteral(".kestrin-video.part");
    const JobOutcome outcome = run(engine, job, [&](const DownloadItem& update) {
      if (update.receivedBytes() > 0)
        forGood ? engine.cancel(job.id()) : static_cast<void>(engine.pause(job.id()));
    });
    EXPECT_TRUE(outcome.failedWith<DownloadCancelled>()) << outcome.errorText().toStdString();
    EXPECT_EQ(QFile::exists(video), !forGood);
    EXPECT_FALSE(QFile::exists(job.destinationPath() + QStringLiteral(".kestrin-audio.part")));
    EXPECT_FALSE(QFile::exists(job.destinationPath()));
    if (!forGood) {
      EXPECT_GT(QFileInfo(video).size(), 0);
    }
  }
}

// --- yt-dlp --------------------------------------------------------------------------------

class YtdlpJobTest : public HttpDownloadEngineTest {
 protected:
  void SetUp() override {
    HttpDownloadEngineTest::SetUp();
    // yt-dlp reads no configuration of this machine's user, checks for no update and talks to
    // the loopback server only.
    _home = _dir.filePath(QStringLiteral("home"));
    writeText(_home + QStringLiteral("/.config/yt-dlp/config"), "--no-update\n--socket-timeout 20\n");
    _saved = {qgetenv("HOME"), qgetenv("XDG_CONFIG_HOME"), qgetenv("XDG_CACHE_HOME")};
    qputenv("HOME", _home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (_home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (_home + QStringLiteral("/.cache")).toUtf8());
    for (const char* name :
         {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
      qunsetenv(name);
    }
  }
  void TearDown() override {
    qputenv("HOME", _saved[0]);
    qputenv("XDG_CONFIG_HOME", _saved[1]);
    qputenv("XDG_CACHE_HOME", _saved[2]);
  }
  DownloadItem ytdlpItem(const QString& fileName, const std::string& path) const {
    DownloadItem::Fields f = item(DownloadKind::ytdlp, fileName).fields();
    YtdlpTask task;
    task.pageUrl = q(_server.url(path));
    task.formatSelector = QStringLiteral("best");
    task.outputExtension = QStringLiteral("mp4");
    f.ytdlpTask = task;
    return DownloadItem(f);
  }
  QString fakeTool(const char* script) const {
    const QString path = _dir.filePath(QStringLiteral("fake-yt-dlp"));
    writeText(path, QByteArray("#!/bin/sh\n") + script);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
  }

  QString _home;
  QList<QByteArray> _saved;
};

TEST_F(YtdlpJobTest, DownloadsAMediaFileToTheExpectedNameWithProgress) {
  const std::string body = readAll(fixture("video.mp4"));
  kestrin::testing::Resource media;
  media.content = kestrin::testing::Content::bytes(body);
  media.content_type = "video/mp4";
  media.throttle_bytes_per_second = 40000;
  _server.add("/media/clip.mp4", media);
  HttpDownloadEngine engine(std::nullopt, collaborators());
  // "%" and "$" are template characters for yt-dlp; the file must still get this name.
  const DownloadItem job = ytdlpItem(QStringLiteral("clip 50% off $HOME.mp4"), "/media/clip.mp4");
  const JobOutcome outcome = run(engine, job);
  ASSERT_FALSE(outcome.error) << outcome.errorText().toStdString();
  EXPECT_TRUE(readAll(job.destinationPath()) == body);
  ASSERT_GE(outcome.updates.size(), 2u);
  bool sawProgress = false;
  for (std::size_t i = 0; i + 1 < outcome.updates.size(); ++i) {
    const DownloadItem& u = outcome.updates[i];
    EXPECT_EQ(u.status(), DownloadStatus::downloading);
    if (u.totalBytes() > 0 && u.receivedBytes() > 0) sawProgress = true;
  }
  EXPECT_TRUE(sawProgress);
  EXPECT_EQ(outcome.last().status(), DownloadStatus::completed);
  EXPECT_EQ(outcome.last().totalBytes(), static_cast<qint64>(body.size()));
  const QStringList left = QDir(_dir.filePath(QStringLiteral("out"))).entryList(QDir::Files);
  EXPECT_EQ(left, QStringList{job.fileName()});
}

TEST_F(YtdlpJobTest, AProxyPasswordReachesYtdlpThroughStandardInput) {
  kestrin::testing::HttpProxy proxy("kestrin", "s3cret-Pass");
  _server.add_bytes("/media/p.mp4", readAll(fixture("video.mp4")), "video/mp4");
  // A wrong password fails, so the download really goes through the proxy; the right one,
  // handed over on standard input, gets through.
  const auto wrong =
      parseProxyUrl(QStringLiteral("http://kestrin:wrong-Pass@127.0.0.1:%1").arg(proxy.port()));
  ASSERT_TRUE(wrong.has_value());
  HttpDownloadEngine refused(wrong, collaborators());
  const JobOutcome denied = run(refused, ytdlpItem(QStringLiteral("denied.mp4"), "/media/p.mp4"));
  EXPECT_TRUE(denied.failedWith<YtdlpException>()) << denied.errorText().toStdString();
  EXPECT_TRUE(_server.requests_for("/media/p.mp4").empty());

  const auto config =
      parseProxyUrl(QStringLiteral("http://kestrin:s3cret-Pass@127.0.0.1:%1").arg(proxy.port()));
  ASSERT_TRUE(config.has_value());
  HttpDownloadEngine engine(config, collaborators());
  const DownloadItem job = ytdlpItem(QStringLiteral("p.mp4"), "/media/p.mp4");
  const JobOutcome outcome = run(engine, job);
  ASSERT_FALSE(outcome.error) << outcome.errorText().toStdString();
  EXPECT_TRUE(readAll(job.destinationPath()) == readAll(fixture("video.mp4")));
  EXPECT_FALSE(_server.requests_for("/media/p.mp4").empty());
}

TEST_F(YtdlpJobTest, AFailingRunReportsYtdlpsLastLines) {
  HttpDownloadEngine engine(std::nullopt, collaborators());
  JobOutcome outcome = run(engine, ytdlpItem(QStringLiteral("gone.mp4"), "/media/missing.mp4"));
  ASSERT_TRUE(outcome.failedWith<YtdlpException>()) << outcome.errorText().toStdString();
  EXPECT_TRUE(outcome.errorText().contains(QStringLiteral("404"))) << outcome.errorText().toStdString();
  EXPECT_LE(outcome.errorText().split(QLatin1Char('\n')).size(), 8);

  auto c = collaborators();
  c.findYtdlp = [this] {
    return fakeTool("i=1; while [ $i -le 12 ]; do echo \"line $i\"; echo; i=$((i+1)); done; exit 1\n");
  };
  HttpDownloadEngine fake(std::nullopt, c);
  outcome = run(fake, ytdlpItem(QStringLiteral("f.mp4"), "/x"));
  EXPECT_EQ(outcome.errorText(),
            QStringLiteral("line 5\nline 6\nline 7\nline 8\nline 9\nline 10\nline 11\nline 12"));

  c.findYtdlp = [this] { return fakeTool("exit 3\n"); };
  HttpDownloadEngine silent(std::nullopt, c);
  EXPECT_EQ(run(silent, ytdlpItem(QStringLiteral("s.mp4"), "/x")).errorText(),
            QStringLiteral("yt-dlp failed with exit code 3"));
}

TEST_F(YtdlpJobTest, MissingToolsGiveTheirMessages) {
  QTemporaryDir empty;
  const ToolContext nowhere{empty.path(), {empty.path()}};
  auto c = collaborators();
  c.findYtdlp = [nowhere] { return YtdlpExecutable::find(nowhere); };
  HttpDownloadEngine noYtdlp(std::nullopt, c);
  JobOutcome outcome = run(noYtdlp, ytdlpItem(QStringLiteral("m.mp4"), "/x"));
  EXPECT_TRUE(outcome.failedWith<YtdlpNotInstalledException>());
  EXPECT_EQ(outcome.errorText(), QString::fromUtf8(kMediaToolsMissingMessage));

  c = collaborators();
  c.findFfmpeg = [nowhere] { return FfmpegExecutable::find(nowhere); };
  HttpDownloadEngine noFfmpeg(std::nullopt, c);
  outcome = run(noFfmpeg, ytdlpItem(QStringLiteral("m.mp4"), "/x"));
  EXPECT_TRUE(outcome.failedWith<MediaMergeException>());
  EXPECT_EQ(outcome.errorText(), QString::fromUtf8(kMediaToolsMissingMessage));
}

TEST_F(YtdlpJobTest, PauseInterruptsYtdlpAndEndsAsCancelled) {
  kestrin::testing::Resource slow;
  slow.content = kestrin::testing::Content::generated(3000000, 5);
  slow.content_type = "video/mp4";
  slow.throttle_bytes_per_second = 100000;
  _server.add("/media/slow.mp4", slow);
  HttpDownloadEngine engine(std::nullopt, collaborators());
  const DownloadItem job = ytdlpItem(QStringLiteral("slow.mp4"), "/media/slow.mp4");
  const JobOutcome outcome = run(engine, job, [&](const DownloadItem&) { engine.pause(job.id()); });
  EXPECT_TRUE(outcome.failedWith<DownloadCancelled>()) << outcome.errorText().toStdString();
  EXPECT_FALSE(outcome.updates.empty());
}

}  // namespace
}  // namespace kestrin
