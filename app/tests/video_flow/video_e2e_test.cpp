// The video page's road on real parts: Debian's yt-dlp reads a page of the project's HTTP test
// server with its generic extractor, the row is queued into the real controller, and the yt-dlp
// job of the download engine fetches the file until the row is completed.
#include "../download_controller_e2e/controller_rig.h"
#include "../media/media_tool_support.h"
#include "download/data/download_engine_factory.h"
#include "flow_fakes.h"
#include "l10n/lookup_app_l10n.h"
#include "test_http_server.h"
#include "video/video_page_model.h"

#include "../forge/qt_await.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrin::video_test {
namespace {

using testing_support::awaitFinished;
using testing_support::processUntil;

constexpr std::chrono::milliseconds kLimit{120000};

QString q(const std::string& s) { return QString::fromStdString(s); }

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class VideoEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_THROW(e2e::initEngineLibrary());
    ASSERT_TRUE(dir.isValid());
    // yt-dlp reads no configuration of this machine's user and talks to the loopback server only.
    const QString home = dir.filePath(QStringLiteral("home"));
    QDir().mkpath(home + QStringLiteral("/.config/yt-dlp"));
    _saved = {qgetenv("HOME"), qgetenv("XDG_CONFIG_HOME"), qgetenv("XDG_CACHE_HOME")};
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
    for (const char* name :
         {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
      qunsetenv(name);
    }
    downloads = dir.filePath(QStringLiteral("Downloads"));
    QDir().mkpath(downloads);
    rig = std::make_unique<e2e::ControllerRig>(dir.filePath(QStringLiteral("db")), downloads,
                                               createDownloadEngine(std::nullopt));
    auto loaded = rig->controller->load();
    ASSERT_TRUE(awaitFinished(loaded, kLimit));
  }
  void TearDown() override {
    page.reset();
    rig.reset();
    qputenv("HOME", _saved[0]);
    qputenv("XDG_CONFIG_HOME", _saved[1]);
    qputenv("XDG_CACHE_HOME", _saved[2]);
  }

  QTemporaryDir dir;
  QString downloads;
  kestrin::testing::TestHttpServer server;
  std::unique_ptr<e2e::ControllerRig> rig;
  std::shared_ptr<YtdlpService> ytdlp = std::make_shared<YtdlpService>();
  VideoDiscoveryService discovery{ytdlp};
  DetectedVideoCandidatesController detected;
  std::vector<std::string> log;
  FakeAddDialogs dialogs{log};
  RecordingNotices notices;
  std::unique_ptr<VideoPageModel> page;
  QList<QByteArray> _saved;
};

TEST_F(VideoEndToEnd, PastedPageBecomesACompletedYtdlpDownload) {
  const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
  kestrin::testing::makeVideoOnly(clip, 2);
  const QByteArray bytes = readFile(clip);
  ASSERT_FALSE(bytes.isEmpty());
  server.add_bytes("/media/clip.mp4", bytes.toStdString(), "video/mp4");
  server.add_html("/watch/clip.html",
                  "<html><head><title>Clip page</title></head><body><video controls>"
                  "<source src=\"/media/clip.mp4\" type=\"video/mp4\" height=\"120\"></video></body></html>");

  page = std::make_unique<VideoPageModel>(VideoPageModel::Services{
      .discovery = &discovery,
      .detected = &detected,
      .controller = rig->controller.get(),
      .dialogs = &dialogs,
      .notices = &notices,
      .l10n = [] { return lookupAppL10n(QStringLiteral("en")); },
      .isShown = {},
      .shell = nullptr,
  });
  page->setInputText(q(server.url("/watch/clip.html")));
  auto fetched = page->fetch();
  ASSERT_TRUE(awaitFinished(fetched, kLimit));
  ASSERT_EQ(page->state().rows.size(), 1u);
  const VideoDiscoveryRow row = page->state().rows[0];
  ASSERT_EQ(row.status, VideoDiscoveryRowStatus::ready) << row.error.value_or(QString()).toStdString();
  ASSERT_TRUE(row.selectedOption);
  EXPECT_EQ(row.selectedOption->quality, QStringLiteral("120p MP4"));

  auto queued = page->downloadRow(row);
  ASSERT_TRUE(awaitFinished(queued, kLimit));
  ASSERT_EQ(rig->controller->state().size(), 1u);
  const QString id = rig->controller->state()[0].id();
  EXPECT_EQ(rig->controller->state()[0].kind(), DownloadKind::ytdlp);
  ASSERT_TRUE(processUntil(
      [&] {
        const auto item = rig->item(id);
        return item &&
               (item->status() == DownloadStatus::completed || item->status() == DownloadStatus::failed);
      },
      kLimit));
  const DownloadItem done = *rig->item(id);
  ASSERT_EQ(done.status(), DownloadStatus::completed)
      << done.errorMessage().value_or(QString()).toStdString();
  EXPECT_EQ(readFile(done.destinationPath()), bytes);
  EXPECT_EQ(notices.shown,
            (std::vector<ShownNotice>{{"Added 120p MP4 to Downloads.", KestrinNoticeType::success}}));
}

}  // namespace
}  // namespace kestrin::video_test
