/*
 * Drives the video page through its widgets and checks what reaches the link reader, the page's
 * model, the download controller and the notices. The usual path is to enter links, fetch them,
 * let answerReads finish the recorded reads while processUntil polls the loading state, and then
 * inspect or click the resulting rows. The window, screen, reader and controller are shared
 * fixture state, and settle has to run between an action and a check that depends on redrawn
 * widgets. Thumbnail decoding is also tested on its own, without a page, and then through rows
 * that load from a local HTTP server.
 */
#include "video_views_fixture.h"

#include "download/application/proxied_client.h"
#include "download/presentation/add_link/add_link_widgets.h"
#include "test_http_server.h"
#include "video/presentation/video_thumb.h"

#include <QBuffer>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStackedWidget>

namespace kestrin::video_views_test {
namespace {

// Reads the full text rather than the elided one, so the checks don't depend on the row's width. A
// row without the label gives an empty string; the row itself must not be null.
QString detailsOf(VideoResultRow* row) {
  auto* details = row->findChild<ElidedLabel*>(QStringLiteral("video-row-details"));
  return details ? details->fullText() : QString();
}

TEST_F(VideoViewsTest, EmptyPageShowsTheEmptyStateAndNoDownloadAll) {
  auto* body = find<QStackedWidget>(QStringLiteral("video-body"));
  ASSERT_TRUE(body);
  EXPECT_EQ(body->currentWidget()->objectName(), QStringLiteral("video-empty-state"));
  // Visibility is asked relative to the window, so the answer doesn't depend on the window itself
  // being on screen.
  EXPECT_FALSE(find(QStringLiteral("video-download-all-button"))->isVisibleTo(window.get()));
  // The content is centred and no wider than its maximum with the side padding.
  const QWidget* content = find(QStringLiteral("video-content"));
  EXPECT_EQ(content->width(), VideoScreen::kMaxContentWidth + 2 * VideoScreen::kSidePadding);
  // One pixel of slack covers integer rounding: a rectangle from 0 with width 1000 has its centre
  // at 499, while 1000 / 2 is 500.
  EXPECT_NEAR(content->geometry().center().x(), window->width() / 2, 1);
  EXPECT_EQ(find<QPlainTextEdit>(QStringLiteral("video-url-input"))->placeholderText(),
            QStringLiteral("Paste video links here..."));

  // Nothing that looks like a link: no read, still empty.
  fetchLinks(QStringLiteral("just words, no links"));
  EXPECT_TRUE(reader->reads.empty());
  EXPECT_EQ(body->currentWidget()->objectName(), QStringLiteral("video-empty-state"));
}

TEST_F(VideoViewsTest, TheMp4Mp3SwitchRefetchesFetchedRowsInTheNewMode) {
  // Before anything was fetched the switch only changes the mode.
  press(QStringLiteral("video-mode-mp3-label"));
  EXPECT_TRUE(reader->reads.empty());
  EXPECT_EQ(screen->model().state().outputMode, VideoOutputMode::mp3);
  press(QStringLiteral("video-mode-mp4-label"));

  // Three links, two of them equal and split by both a space and a line break, so the fetch below
  // must start two reads.
  type(find(QStringLiteral("video-url-input")),
       QStringLiteral("https://v.test/a https://v.test/a\nhttps://v.test/b"));
  // Return in the normal field starts a new line; it fetches nothing.
  EXPECT_TRUE(reader->reads.empty());
  EXPECT_EQ(screen->model().state().inputText,
            QStringLiteral("https://v.test/a https://v.test/a\nhttps://v.test/b"));
  press(QStringLiteral("video-fetch-button"));
  EXPECT_EQ(reader->reads.size(), 2u);
  // While yt-dlp reads, FETCH and the switch do nothing.
  auto* fetch = dynamic_cast<VideoActionButton*>(find(QStringLiteral("video-fetch-button")));
  ASSERT_TRUE(fetch);
  EXPECT_TRUE(fetch->busy());
  EXPECT_FALSE(fetch->isEnabled());
  click(find(QStringLiteral("video-mode-mp3-label")));
  EXPECT_EQ(screen->model().state().outputMode, VideoOutputMode::mp4);
  // Answers are given inside the polled condition, so reads that start later are answered as well.
  ASSERT_TRUE(processUntil([&] {
    answerReads();
    return !screen->model().state().loading;
  }));
  settle();
  ASSERT_EQ(rows().size(), 2u);
  EXPECT_FALSE(fetch->busy());
  EXPECT_EQ(detailsOf(rows()[0]), QStringLiteral("CHANNEL A  •  2:05  •  1080P MP4  •  900 B"));
  EXPECT_TRUE(rows()[0]->findChild<QComboBox*>(QStringLiteral("video-row-resolution")));

  press(QStringLiteral("video-mode-mp3-label"));
  // The count is cumulative: two reads for MP4 plus one more for each of the two rows in MP3.
  EXPECT_EQ(reader->reads.size(), 4u);
  ASSERT_TRUE(processUntil([&] {
    answerReads();
    return !screen->model().state().loading;
  }));
  settle();
  ASSERT_EQ(rows().size(), 2u);
  // Resolution and subtitles belong to video output, so the MP3 rows must have lost both controls,
  // not just changed their text.
  for (auto* row : rows()) {
    EXPECT_TRUE(detailsOf(row).contains(QStringLiteral("MP3"))) << detailsOf(row).toStdString();
    EXPECT_FALSE(row->findChild<QComboBox*>(QStringLiteral("video-row-resolution")));
    EXPECT_FALSE(row->findChild<QWidget*>(QStringLiteral("video-row-subtitles")));
  }
  click(rows()[1]->findChild<QWidget*>(QStringLiteral("video-row-download")));
  // Adding a download gets several rounds of event handling before the controller's list is read.
  for (int i = 0; i < 10; ++i) settle();
  ASSERT_EQ(controller->state().size(), 1u);
  EXPECT_EQ(controller->state().front().mimeType(), QStringLiteral("audio/mpeg"));
  EXPECT_EQ(shownNotices.back(), QStringLiteral("Added MP3 to Downloads."));
}

// Mixes one detected stream with three links, the middle one failing, to check both the order of
// the rows and what is left out when everything is queued.
TEST_F(VideoViewsTest, DownloadAllQueuesRowsInOrderSkipsFailedOnesAndSaysItOnce) {
  DownloadMetadata hls;
  hls.url = hls.finalUrl = QStringLiteral("https://cdn.test/live.m3u8");
  hls.fileName = QStringLiteral("live.mp4");
  hls.mimeType = QStringLiteral("video/mp4");
  hls.totalBytes = 3 * 1024 * 1024;
  hls.kind = DownloadKind::hls;
  hls.hlsTask = HlsDownloadTask{};
  hls.hlsTask->playlistUrl = hls.url;
  hls.hlsTask->quality = QStringLiteral("720p");
  detected.addMetadata(hls);
  settle();
  fetchLinks(QStringLiteral("https://v.test/a https://v.test/bad https://v.test/c"));
  const auto shown = rows();
  // One detected stream comes first, followed by the three links in typed order; the failed link
  // keeps its row.
  ASSERT_EQ(shown.size(), 4u);
  // The size is 3 * 1024 * 1024 = 3145728 bytes, shown as 3.0 MB, so a megabyte here is 1024 *
  // 1024 bytes.
  EXPECT_EQ(detailsOf(shown[0]), QStringLiteral("DETECTED  •  720P  •  3.0 MB"));
  // Titles come from the sites: never read as markup.
  EXPECT_EQ(shown[1]->findChild<QLabel*>(QStringLiteral("video-row-title"))->textFormat(), Qt::PlainText);
  // The failed row says why, in the user's words, and offers no download.
  EXPECT_EQ(detailsOf(shown[2]), QStringLiteral("FAILED  •  V"));
  auto* error = shown[2]->findChild<ClampedText*>(QStringLiteral("video-row-error"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text(), QStringLiteral("Log in through the browser profile used by yt-dlp."));
  EXPECT_FALSE(shown[2]->findChild<QWidget*>(QStringLiteral("video-row-download")));

  // Earlier notices are dropped so that the exact comparison below proves a single summary, not
  // one notice per video.
  shownNotices.clear();
  press(QStringLiteral("video-download-all-button"));
  for (int i = 0; i < 20; ++i) settle();
  // Four rows give three downloads: the failed one is skipped without stopping those after it.
  EXPECT_EQ(queuedUrls(),
            (std::vector<QString>{"https://cdn.test/live.m3u8", "https://v.test/a", "https://v.test/c"}));
  EXPECT_EQ(shownNotices, (std::vector<QString>{"Ready videos were added to Downloads."}));
}

TEST_F(VideoViewsTest, TheSubtitlesSwitchAndTheChosenResolutionReachTheTask) {
  fetchLinks(QStringLiteral("https://v.test/a https://v.test/b"));
  VideoResultRow* row = rowFor(QStringLiteral("https://v.test/b"));
  ASSERT_TRUE(row);
  auto* subtitles = row->findChild<QAbstractButton*>(QStringLiteral("video-row-subtitles"));
  ASSERT_TRUE(subtitles);
  EXPECT_EQ(subtitles->text(), QString::fromUtf8("Tải kèm phụ đề"));
  EXPECT_FALSE(subtitles->isChecked());
  click(subtitles);
  EXPECT_TRUE(screen->model().subtitlesFor(QStringLiteral("https://v.test/b")));
  // The row stays the same widget and shows the choice.
  ASSERT_EQ(rowFor(QStringLiteral("https://v.test/b")), row);
  EXPECT_TRUE(subtitles->isChecked());

  auto* picker = row->findChild<QComboBox*>(QStringLiteral("video-row-resolution"));
  ASSERT_TRUE(picker);
  ASSERT_EQ(picker->count(), 2);
  EXPECT_EQ(picker->currentText(), QStringLiteral("1080p MP4"));
  picker->setCurrentIndex(1);
  // Changing the index from code doesn't emit activated, which Qt sends only for a user's choice,
  // so the test emits it by hand.
  emit picker->activated(1);
  settle();
  EXPECT_TRUE(detailsOf(row).contains(QStringLiteral("720P MP4")));

  click(row->findChild<QWidget*>(QStringLiteral("video-row-download")));
  for (int i = 0; i < 10; ++i) settle();
  ASSERT_EQ(controller->state().size(), 1u);
  const DownloadItem& item = controller->state().front();
  ASSERT_TRUE(item.ytdlpTask());
  EXPECT_TRUE(item.ytdlpTask()->downloadSubtitles);
  EXPECT_EQ(item.ytdlpTask()->formatSelector, QStringLiteral("720"));
  EXPECT_EQ(shownNotices.back(), QStringLiteral("Added 720p MP4 to Downloads."));

  // The other row keeps subtitles off.
  click(
      rowFor(QStringLiteral("https://v.test/a"))->findChild<QWidget*>(QStringLiteral("video-row-download")));
  for (int i = 0; i < 10; ++i) settle();
  ASSERT_EQ(controller->state().size(), 2u);
  // The newest download is at the front. The item for the other link was queued with subtitles on,
  // so a false here also shows that this is the new one.
  EXPECT_FALSE(controller->state().front().ytdlpTask()->downloadSubtitles);
}

TEST_F(VideoViewsTest, AnIncomingLinkIsTakenOnceAndFetched) {
  shell.videoScreenIncomingUrl().set(QStringLiteral("https://v.test/handed"));
  settle();
  // Taking the link empties the shared value, which is what keeps a later redraw from fetching it
  // again.
  EXPECT_FALSE(shell.videoScreenIncomingUrl().state().has_value());
  EXPECT_EQ(find<QPlainTextEdit>(QStringLiteral("video-url-input"))->toPlainText(),
            QStringLiteral("https://v.test/handed"));
  ASSERT_EQ(reader->reads.size(), 1u);
  EXPECT_EQ(reader->reads[0].url, QStringLiteral("https://v.test/handed"));
  ASSERT_TRUE(processUntil([&] {
    answerReads();
    return !screen->model().state().loading;
  }));
  settle();
  ASSERT_EQ(rows().size(), 1u);
  // Redraws after it fetch nothing more.
  click(find(QStringLiteral("video-mode-mp4-label")));
  settle();
  EXPECT_EQ(reader->reads.size(), 1u);

  // A page built while a link waits takes it, too.
  shell.videoScreenIncomingUrl().set(QStringLiteral("https://v.test/later"));
  makeScreen();
  settle();
  EXPECT_FALSE(shell.videoScreenIncomingUrl().state().has_value());
  ASSERT_EQ(reader->reads.size(), 2u);
  EXPECT_EQ(reader->reads[1].url, QStringLiteral("https://v.test/later"));
}

TEST_F(VideoViewsTest, TheCompactLayoutTakesOneLineWhoseEnterFetches) {
  settingsController->setCompactDownloadsUi(true);
  settle();
  EXPECT_EQ(screen->objectName(), QStringLiteral("video-compact-screen"));
  EXPECT_TRUE(find(QStringLiteral("video-compact-header")));
  auto* field = find<QLineEdit>(QStringLiteral("video-url-input"));
  ASSERT_TRUE(field);
  EXPECT_EQ(find(QStringLiteral("video-mode-toggle"))->width(), 106);
  EXPECT_EQ(find(QStringLiteral("video-fetch-button"))->height(), 32);
  field->setFocus();
  QTest::keyClicks(field, QStringLiteral("https://v.test/a"));
  QTest::keyClick(field, Qt::Key_Return);
  settle();
  ASSERT_EQ(reader->reads.size(), 1u);
  // Enter again while the read runs starts nothing.
  QTest::keyClick(find<QLineEdit>(QStringLiteral("video-url-input")), Qt::Key_Return);
  settle();
  EXPECT_EQ(reader->reads.size(), 1u);
  ASSERT_TRUE(processUntil([&] {
    answerReads();
    return !screen->model().state().loading;
  }));
  settle();
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0]->findChild<QAbstractButton*>(QStringLiteral("video-row-download"))->text(),
            QStringLiteral("GET"));

  // A narrow window keeps the normal layout, whatever the setting; the links stay.
  window->resize(740, 800);
  settle();
  EXPECT_EQ(screen->objectName(), QStringLiteral("video-screen"));
  auto* links = find<QPlainTextEdit>(QStringLiteral("video-url-input"));
  ASSERT_TRUE(links);
  EXPECT_EQ(links->toPlainText(), QStringLiteral("https://v.test/a"));
  EXPECT_EQ(find(QStringLiteral("video-fetch-button"))->height(), 44);
}

TEST(VideoThumbDecoding, PicturesAreCappedAndScaledAndJunkIsRefused) {
  const QSize cover(288, 160);
  const auto small = decodeVideoThumbnail(pngOf(QSize(200, 100)), cover);
  ASSERT_TRUE(small);
  // A picture smaller than the cover in both directions keeps its size; it is not scaled up.
  EXPECT_EQ(small->size(), QSize(200, 100));
  // A large picture is decoded straight at the size it is shown at.
  const auto large = decodeVideoThumbnail(pngOf(QSize(1920, 1080)), cover);
  ASSERT_TRUE(large);
  // Covering 288x160 from 1920x1080 takes the larger of the two ratios, 288 / 1920 = 0.15, which
  // gives about 288x162. The bounds leave room for rounding but rule out full-size decoding.
  EXPECT_LE(large->width(), 300);
  EXPECT_GE(large->height(), 160);
  // A canvas beyond the cap is never decoded, however small its file.
  EXPECT_FALSE(decodeVideoThumbnail(pngOf(QSize(kThumbnailMaxSide + 1, 4)), cover));
  EXPECT_FALSE(decodeVideoThumbnail(QByteArray("<html>not a picture</html>"), cover));
  EXPECT_FALSE(decodeVideoThumbnail(QByteArray(), cover));
}

TEST_F(VideoViewsTest, RowsShowTheirThumbnailAndThePlayMarkWhenItCannotLoad) {
  kestrin::testing::TestHttpServer server;
  const QByteArray png = pngOf(QSize(480, 270));
  server.add_bytes("/good.png", png.toStdString(), "image/png");
  // The junk is served as image/png, so the failure has to come from decoding the body, not from
  // the declared type.
  server.add_bytes("/junk.png", "<html>no picture</html>", "image/png");
  thumbnails =
      std::make_shared<VideoThumbnailLoader>(std::shared_ptr<HttpClient>(buildProxiedClient(std::nullopt)));
  thumbnailFor[QStringLiteral("https://v.test/a")] = QString::fromStdString(server.url("/good.png"));
  thumbnailFor[QStringLiteral("https://v.test/b")] = QString::fromStdString(server.url("/junk.png"));
  // The page is built again after the loader is replaced, and the links are fetched only after
  // their picture addresses are set.
  makeScreen();
  settle();
  fetchLinks(QStringLiteral("https://v.test/a https://v.test/b https://v.test/c"));
  const auto pictureOf = [&](const QString& key) {
    auto* thumb = dynamic_cast<VideoThumb*>(rowFor(key)->findChild<QWidget*>(QStringLiteral("video-thumb")));
    // A missing thumbnail counts as loading, so the wait below can't end early on a row that isn't
    // ready. The row itself must exist.
    return thumb ? thumb->picture() : VideoThumb::Picture::loading;
  };
  ASSERT_TRUE(processUntil([&] {
    return pictureOf(QStringLiteral("https://v.test/a")) != VideoThumb::Picture::loading &&
           pictureOf(QStringLiteral("https://v.test/b")) != VideoThumb::Picture::loading;
  }));
  EXPECT_EQ(pictureOf(QStringLiteral("https://v.test/a")), VideoThumb::Picture::shown);
  EXPECT_EQ(pictureOf(QStringLiteral("https://v.test/b")), VideoThumb::Picture::failed);
  // This link has no picture address, so nothing is loaded for it: its state is none rather than
  // failed, and the wait above leaves it out.
  EXPECT_EQ(pictureOf(QStringLiteral("https://v.test/c")), VideoThumb::Picture::none);
}

}  // namespace
}  // namespace kestrin::video_views_test
