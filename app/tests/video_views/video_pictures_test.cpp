// Not checks: pictures of the video page and the quality picker in both modes, in the build
// folder, to look at.
#include "video_views_fixture.h"

#include "download/application/proxied_client.h"
#include "kit/views/kestrin_theme.h"
#include "test_http_server.h"
#include "video/presentation/video_thumb.h"
#include "video/presentation/youtube_flow_overlay_dialogs.h"
#include "video/youtube_quality_picker.h"

#include <QDir>

namespace kestrin::video_views_test {
namespace {

// The theme is set on the application object, not on the window, so this fixture has to undo it
// after the pictures are taken.
class VideoPicturesTest : public VideoViewsTest {
 protected:
  // The loop in the test ends on the dark pass, so light mode is put back before the base fixture
  // tears down; otherwise later tests in the same process would start dark.
  void TearDown() override {
    applyTheme(*qApp, false);
    VideoViewsTest::TearDown();
  }
  // Settles first so that the grab shows finished layout. A failed write marks the test as failed,
  // but the assertion returns only from this helper, so the remaining pictures are still
  // attempted.
  void save(const QString& name) {
    settle();
    const QString folder =
        qEnvironmentVariable("KESTRIN_BUILD_DIR", QDir::tempPath()) + QStringLiteral("/video_pngs");
    QDir().mkpath(folder);
    ASSERT_TRUE(window->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
  }
};

TEST_F(VideoPicturesTest, SavesThePageWithRowsAndThePickerInBothModes) {
  save(QStringLiteral("video-empty-light"));
  DownloadMetadata hls;
  hls.url = hls.finalUrl = QStringLiteral("https://cdn.test/live/master.m3u8");
  hls.fileName = QStringLiteral("Live stream.mp4");
  hls.totalBytes = 48 * 1024 * 1024;
  hls.kind = DownloadKind::hls;
  hls.hlsTask = HlsDownloadTask{};
  hls.hlsTask->playlistUrl = hls.url;
  hls.hlsTask->quality = QStringLiteral("720p");
  detected.addMetadata(hls);
  settle();
  save(QStringLiteral("video-detected-only-light"));
  kestrin::testing::TestHttpServer server;
  server.add_bytes("/first.png", pngOf(QSize(480, 270), QColor(0x3B, 0x82, 0xF6)).toStdString(), "image/png");
  thumbnails =
      std::make_shared<VideoThumbnailLoader>(std::shared_ptr<HttpClient>(buildProxiedClient(std::nullopt)));
  // Only the first link gets a picture address, and it is entered before the links are fetched.
  thumbnailFor[QStringLiteral("https://v.test/first-video")] =
      QString::fromStdString(server.url("/first.png"));
  makeScreen();
  settle();
  fetchLinks(QStringLiteral("https://v.test/first-video https://v.test/bad https://v.test/second-video"));
  // The rows are fetched once, before the loop, so both modes show the same content.
  for (bool dark : {false, true}) {
    applyTheme(*qApp, dark);
    const QString mode = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
    // Waits until no thumbnail is still loading, so the picture doesn't depend on download speed.
    // A page without thumbnails passes at once.
    ASSERT_TRUE(processUntil([&] {
      for (auto* widget : window->findChildren<QWidget*>(QStringLiteral("video-thumb"))) {
        auto* thumb = dynamic_cast<VideoThumb*>(widget);
        if (thumb && thumb->picture() == VideoThumb::Picture::loading) return false;
      }
      return true;
    }));
    save(QStringLiteral("video-rows") + mode);

    OverlayYoutubeFlowDialogs dialogs(window.get(), [] { return AppL10n(L10nLanguage::en); });
    YtdlpVideoInfo info = infoFor(QStringLiteral("https://www.youtube.com/watch?v=clip"));
    info.title = QStringLiteral(
        "A rather long video title that goes on and on so that it needs two lines in the "
        "picker, and then some more words to be cut");
    // Needs at least two formats from infoFor; zero bytes here puts an option with no size in the
    // picture.
    info.formats[1].bytes = 0;
    auto picked =
        dialogs.showQualityPicker(YoutubeQualityPickerModel::build(info, AppL10n(L10nLanguage::en)));
    save(QStringLiteral("quality-picker") + mode);
    // Closes the picker so that it can't cover the progress overlay in the next picture.
    press(QStringLiteral("youtube-quality-picker-cancel"));

    dialogs.openFetchingProgress();
    save(QStringLiteral("fetching-progress") + mode);
    dialogs.closeFetchingProgress();
    settle();
  }
}

}  // namespace
}  // namespace kestrin::video_views_test
