/*
 * Drives the video page's model without widgets, with a scripted reader in place of yt-dlp. A test
 * enters links, starts a fetch, answers the open reads and then checks the rows, the view built
 * for each row, and what reaches the download controller. Reads and queueing finish through the
 * event loop, so the tests poll or call finish before they look at results. Detected videos come
 * from a separate controller and are shown in front of the fetched rows. The first two tests need
 * no page and check plain text functions.
 */
#include "video/video_page_model.h"
#include "../download_controller/controller_fixture.h"
#include "../video_service/fake_reader.h"
#include "flow_fakes.h"
#include "l10n/lookup_app_l10n.h"

#include <gtest/gtest.h>

namespace kestrin::video_test {
namespace {

using controller_test::ControllerTest;
using testing_support::processUntil;

// The cases sit on both sides of each change of form. Minutes get a leading zero only behind an
// hour: 61 seconds is 1:01, while 3661 is one hour, one minute and one second, so 1:01:01.
TEST(VideoPageTexts, DurationsBelowAndFromAnHour) {
  const std::pair<qint64, const char*> cases[] = {{0, "0:00"},        {59, "0:59"},      {61, "1:01"},
                                                  {3599, "59:59"},    {3600, "1:00:00"}, {3661, "1:01:01"},
                                                  {36000, "10:00:00"}};
  for (const auto& [seconds, text] : cases)
    EXPECT_EQ(formatVideoDuration(seconds), QString::fromUtf8(text)) << seconds;
}

// Several wordings lead to one piece of advice, and letter case does not matter, as the upper-case
// FORBIDDEN shows. A text that matches nothing is shown unchanged.
TEST(VideoPageTexts, ErrorMessagesFirstMatchWins) {
  const std::pair<const char*, const char*> cases[] = {
      {"Kestrin media tools are missing. Please reinstall", "Install yt-dlp and ffmpeg from Settings."},
      {"YtdlpNotInstalledException", "Install yt-dlp and ffmpeg from Settings."},
      {"ERROR: Sign in to confirm you're not a bot", "Log in through the browser profile used by yt-dlp."},
      {"use --cookies for the authentication", "Log in through the browser profile used by yt-dlp."},
      {"HTTP Error 403: FORBIDDEN", "Log in through the browser profile used by yt-dlp."},
      {"No MP3 option found.", "No MP3 option found."},
  };
  for (const auto& [text, shown] : cases)
    EXPECT_EQ(videoErrorMessage(QString::fromUtf8(text)), QString::fromUtf8(shown)) << text;
  // A size of zero means unknown and becomes Auto. Other sizes are divided by 1024, so 2048 gives
  // 2.0 KB.
  EXPECT_EQ(videoSizeLabel(0), QStringLiteral("Auto"));
  EXPECT_EQ(videoSizeLabel(2048), QStringLiteral("2.0 KB"));
}

// Puts the page model on top of the controller fixture. The model gets plain pointers to the
// members here, so they have to stay alive as long as it does.
class VideoPageTest : public ControllerTest {
 protected:
  void SetUp() override {
    // The base has to run first, because the controller handed to the page is made there.
    ControllerTest::SetUp();
    page = std::make_unique<VideoPageModel>(VideoPageModel::Services{
        .discovery = &discovery,
        .detected = &detected,
        .controller = controller.get(),
        .dialogs = &dialogs,
        .notices = &notices,
        .l10n = [] { return lookupAppL10n(QStringLiteral("en")); },
        .isShown = [this] { return shown; },
        .shell = &shell,
    });
  }
  void TearDown() override {
    // The page goes before the base takes down the controller it points to.
    page.reset();
    ControllerTest::TearDown();
  }

  // Answers every open read: a failed read for addresses ending in "bad", else a video.
  void answerReads() {
    // The size is read again on each turn, so reads that an answer sets off are covered too.
    for (size_t i = 0; i < reader->reads.size(); ++i) {
      const auto& read = reader->reads[i];
      // This helper is called over and over while a test polls, and a read may be answered only
      // once.
      if (read.video->future().isFinished()) continue;
      if (read.url.endsWith(QStringLiteral("bad"))) {
        reader->fail(i, YtdlpException(QStringLiteral("ERROR: HTTP Error 403: Forbidden")));
      } else {
        YtdlpVideoInfo info = infoFor(read.url);
        // The uploader is filled in because it opens the details line that a test checks.
        info.uploader = QStringLiteral("Someone");
        reader->answer(i, info);
      }
    }
  }
  void fetchAndAnswer() {
    QFuture<void> done = page->fetch();
    // Answers on each poll, so it does not matter whether the page starts its reads together or
    // one after another.
    ASSERT_TRUE(processUntil([&] {
      answerReads();
      return done.isFinished();
    }));
    settle();
  }
  std::vector<QString> queuedUrls() const {
    std::vector<QString> urls;
    // The controller lists the newest item first, so putting each one at the front turns the order
    // round.
    for (const auto& item : controller->state()) urls.insert(urls.begin(), item.url());  // oldest first
    return urls;
  }

  std::shared_ptr<FakeReader> reader = std::make_shared<FakeReader>();
  VideoDiscoveryService discovery{reader};
  DetectedVideoCandidatesController detected;
  // Declared before the dialogs, which keep a reference to it.
  std::vector<std::string> log;
  FakeAddDialogs dialogs{log};
  RecordingNotices notices;
  ShellState shell;
  // Read through a callback on each question, so a test can make the page count as hidden in the
  // middle of a fetch.
  bool shown = true;
  std::unique_ptr<VideoPageModel> page;
};

TEST_F(VideoPageTest, FetchFillsRowsAndBestChoicesAndTheModeSwitchRefetches) {
  // Commas, spaces and line breaks all separate links, and the repeated link is dropped: three
  // entries give two rows.
  page->setInputText(QStringLiteral("https://v.test/a, https://v.test/a\nhttps://v.test/b"));
  page->setOutputMode(VideoOutputMode::mp3);  // nothing fetched yet: no read
  EXPECT_TRUE(reader->reads.empty());
  page->setOutputMode(VideoOutputMode::mp4);
  // Loading is set before fetch returns, which is why the next line can check it without running
  // events.
  QFuture<void> running = page->fetch();
  EXPECT_TRUE(page->state().loading);
  page->setOutputMode(VideoOutputMode::mp3);  // ignored while loading
  EXPECT_EQ(page->state().outputMode, VideoOutputMode::mp4);
  ASSERT_TRUE(processUntil([&] {
    answerReads();
    return running.isFinished();
  }));
  ASSERT_EQ(page->state().rows.size(), 2u);
  EXPECT_FALSE(page->state().loading);
  const VideoDiscoveryRow rowA = page->state().rows[0];
  EXPECT_EQ(page->optionFor(rowA)->quality, QStringLiteral("1080p MP4"));

  // A picked resolution stands until the next fetch replaces it with the best option.
  page->chooseOption(rowA.key, rowA.options[1]);
  EXPECT_EQ(page->optionFor(rowA)->quality, QStringLiteral("720p MP4"));
  const size_t readsBefore = reader->reads.size();
  // After a first fetch the switch starts a new one by itself. It hands back no future, so the
  // test watches the loading flag.
  page->setOutputMode(VideoOutputMode::mp3);
  EXPECT_TRUE(page->state().loading);
  ASSERT_TRUE(processUntil([&] {
    answerReads();
    return !page->state().loading;
  }));
  // One new read for each of the two rows; the answers for MP4 are not used again.
  EXPECT_EQ(reader->reads.size(), readsBefore + 2);
  const VideoRowView view = page->rowView(page->state().rows[0]);
  EXPECT_TRUE(view.audio);
  EXPECT_TRUE(view.resolutionChoices.empty());
  EXPECT_FALSE(view.showSubtitlesSwitch);
  // The 720p choice made above is gone, since the new fetch has set its own best option.
  EXPECT_EQ(page->optionFor(page->state().rows[0])->quality, QStringLiteral("MP3"));
}

TEST_F(VideoPageTest, RowViewsForReadyFailedAndDetectedRows) {
  page->setInputText(QStringLiteral("https://v.test/a https://v.test/bad"));
  fetchAndAnswer();
  ASSERT_EQ(page->state().rows.size(), 2u);
  const VideoRowView ready = page->rowView(page->state().rows[0]);
  // Made of the uploader in capitals, the duration, the chosen quality and its size. The duration
  // 2:05 stands for 125 seconds.
  EXPECT_EQ(ready.details, QStringLiteral("SOMEONE  •  2:05  •  1080P MP4  •  900 B"));
  EXPECT_EQ(ready.resolutionChoices.size(), 2u);
  EXPECT_TRUE(ready.showSubtitlesSwitch);
  EXPECT_TRUE(ready.downloadEnabled);
  // A failed link keeps its row and its place after the ready one, so the user can see which link
  // went wrong.
  const VideoRowView failed = page->rowView(page->state().rows[1]);
  EXPECT_EQ(failed.details, QStringLiteral("FAILED  •  V"));
  EXPECT_EQ(failed.errorText, QStringLiteral("Log in through the browser profile used by yt-dlp."));
  EXPECT_FALSE(failed.downloadEnabled);

  DownloadMetadata hls;
  hls.url = hls.finalUrl = QStringLiteral("https://cdn.test/live.m3u8");
  hls.fileName = QStringLiteral("live.mp4");
  hls.totalBytes = 3 * 1024 * 1024;
  hls.kind = DownloadKind::hls;
  hls.hlsTask = HlsDownloadTask{};
  hls.hlsTask->quality = QStringLiteral("720p");
  detected.addMetadata(hls);
  // The detected video is not part of the fetched rows in the state: displayedRows joins the two
  // fetched rows with it, which makes three, and puts it first.
  ASSERT_EQ(page->displayedRows().size(), 3u);
  const VideoRowView detectedView = page->rowView(page->displayedRows()[0]);
  // The size is 3 * 1024 * 1024 bytes, hence 3.0 MB. The quality is taken from the HLS task.
  EXPECT_EQ(detectedView.details, QStringLiteral("DETECTED  •  720P  •  3.0 MB"));
  EXPECT_TRUE(detectedView.downloadEnabled);
  EXPECT_TRUE(detectedView.resolutionChoices.empty());
}

TEST_F(VideoPageTest, DownloadAllQueuesInOrderSkipsFailedRowsAndSaysItOnce) {
  DownloadMetadata hls;
  hls.url = hls.finalUrl = QStringLiteral("https://cdn.test/live.m3u8");
  hls.fileName = QStringLiteral("live.mp4");
  hls.mimeType = QStringLiteral("video/mp4");
  hls.kind = DownloadKind::hls;
  hls.hlsTask = HlsDownloadTask{};
  hls.hlsTask->playlistUrl = hls.url;
  detected.addMetadata(hls);
  page->setInputText(QStringLiteral("https://v.test/a https://v.test/bad https://v.test/c"));
  fetchAndAnswer();
  // Subtitles are switched on for one link only, to show that the setting belongs to a row and not
  // to the page.
  page->setSubtitles(QStringLiteral("https://v.test/c"), true);

  QFuture<void> all = page->downloadAll();
  finish(all);
  // The detected video comes first, as on the page, and the failed link between the two good ones
  // is left out without stopping the rest.
  EXPECT_EQ(queuedUrls(),
            (std::vector<QString>{"https://cdn.test/live.m3u8", "https://v.test/a", "https://v.test/c"}));
  // One notice covers the whole batch, where a single row would name its quality.
  EXPECT_EQ(
      notices.shown,
      (std::vector<ShownNotice>{{"Ready videos were added to Downloads.", KestrinNoticeType::success}}));
  // Only items with a yt-dlp task are entered, so the HLS item is absent from the expected map.
  std::map<QString, bool> subtitles;
  for (const auto& item : controller->state()) {
    if (item.ytdlpTask()) subtitles[item.url()] = item.ytdlpTask()->downloadSubtitles;
  }
  EXPECT_EQ(subtitles, (std::map<QString, bool>{{"https://v.test/a", false}, {"https://v.test/c", true}}));
  for (const auto& item : controller->state()) {
    if (item.url() == QStringLiteral("https://cdn.test/live.m3u8")) {
      EXPECT_EQ(item.kind(), DownloadKind::hls);
    }
  }
}

TEST_F(VideoPageTest, OneRowSaysWhatWasAddedAndADuplicateAsksFirst) {
  page->setInputText(QStringLiteral("https://v.test/a"));
  fetchAndAnswer();
  const VideoDiscoveryRow row = page->state().rows[0];
  // The notice below names 720p, which shows that the user's choice is queued and not the best
  // option.
  page->chooseOption(row.key, row.options[1]);
  finish(page->downloadRow(row));
  EXPECT_EQ(notices.shown,
            (std::vector<ShownNotice>{{"Added 720p MP4 to Downloads.", KestrinNoticeType::success}}));
  ASSERT_EQ(controller->state().size(), 1u);
  const QString firstId = controller->state()[0].id();
  EXPECT_EQ(controller->state()[0].mimeType(), QStringLiteral("video/mp4"));

  notices.shown.clear();
  // The same row again meets the item already in the list. The dialog's default answer is no, so
  // that item stays as it is.
  finish(page->downloadRow(row));
  EXPECT_EQ(log, std::vector<std::string>{"duplicate"});
  EXPECT_TRUE(notices.shown.empty());
  EXPECT_EQ(controller->state()[0].id(), firstId);

  // With a yes the old item is replaced: the count stays at one but the id is new. The page says
  // nothing about it.
  dialogs.duplicateAnswer = true;
  finish(page->downloadRow(row));
  ASSERT_EQ(controller->state().size(), 1u);
  EXPECT_NE(controller->state()[0].id(), firstId);
  EXPECT_TRUE(notices.shown.empty());
}

TEST_F(VideoPageTest, HandedOverLinkIsTakenOnceAndFetched) {
  // Setting the value is enough; the page listens for it and starts the fetch without a further
  // call.
  shell.videoScreenIncomingUrl().set(QStringLiteral("https://v.test/handed"));
  ASSERT_TRUE(processUntil([&] { return !reader->reads.empty(); }));
  EXPECT_EQ(page->state().inputText, QStringLiteral("https://v.test/handed"));
  // The link is cleared once taken, so it cannot be fetched a second time.
  EXPECT_EQ(shell.videoScreenIncomingUrl().state(), std::nullopt);
  EXPECT_TRUE(page->state().loading);
  // Gives a second fetch the chance to appear before the reads are counted.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(reader->reads.size(), 1u);
  // False because the link has already been taken and there is nothing left to consume.
  EXPECT_FALSE(page->consumeIncomingUrl());
  answerReads();
  ASSERT_TRUE(processUntil([&] { return !page->state().loading; }));
  EXPECT_EQ(page->state().rows.size(), 1u);
}

TEST_F(VideoPageTest, NothingIsStoredOrSaidOnceThePageIsGone) {
  page->setInputText(QStringLiteral("https://v.test/a"));
  QFuture<void> running = page->fetch();
  ASSERT_TRUE(processUntil([&] { return !reader->reads.empty(); }));
  // Hidden while the read is still open, so the answer arrives for a page that is gone. The fetch
  // still finishes, but its rows are not stored.
  shown = false;
  answerReads();
  ASSERT_TRUE(processUntil([&] { return running.isFinished(); }));
  EXPECT_TRUE(page->state().rows.empty());
}

}  // namespace
}  // namespace kestrin::video_test
