/*
 * Drives the overlay dialogs of the YouTube flow with real clicks and key presses in the fixture's
 * window. Some tests open the quality picker directly and read the future it returns; two run a
 * YoutubeDownloadFlow, whose read stays open in the scripted reader until the test answers it.
 * After an input or an answer, settle() must run before the checks, because the dialogs react
 * through posted work. The flow borrows the dialogs, and the dialogs stand on the window, so
 * teardown goes in that order.
 */
#include "video_views_fixture.h"

#include "../video_flow/flow_fakes.h"
#include "download/presentation/add_link/add_link_widgets.h"
#include "video/presentation/youtube_flow_overlay_dialogs.h"
#include "video/youtube_download_flow.h"
#include "video/youtube_quality_picker.h"

#include <kestrin/testing/qt_await.h>

#include <QDir>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

namespace kestrin::video_views_test {
namespace {

using testing_support::awaitFinished;
using video_test::FakeAddDialogs;
using video_test::RecordingNotices;

const QString kLink = QStringLiteral("https://www.youtube.com/watch?v=clip");

class YoutubeDialogsTest : public VideoViewsTest {
 protected:
  void SetUp() override {
    VideoViewsTest::SetUp();
    flowDialogs =
        std::make_unique<OverlayYoutubeFlowDialogs>(window.get(), [] { return AppL10n(L10nLanguage::en); });
  }
  void TearDown() override {
    // The flow holds a plain pointer to the dialogs, and they were built on the window that the
    // base class destroys, so the borrower goes first at both steps.
    flow.reset();
    flowDialogs.reset();
    VideoViewsTest::TearDown();
  }

  // Called by the tests that need the whole flow. It hands over the fixture's own reader, so a
  // test can count the reads the flow starts and decide when they end.
  void makeFlow() {
    const QString folder = downloads;
    auto directories = std::make_shared<DownloadDirectoryResolver>(DownloadDirectoryResolver::Lookups{
        .hostDownloadsDirectory = {},
        .platformDownloadsDirectory = [folder] { return folder; },
        .documentsDirectory = [folder] { return folder; },
        .temporaryDirectory = [] { return QDir::tempPath(); },
    });
    // Accepts the add request at once with the suggested folder and name, so a choice in the
    // picker leads straight to a queued download without another dialog to click.
    addDialogs.requestAnswer = [](const DownloadRequestDialogParams& params) {
      DownloadRequestSelection s;
      s.destinationDirectory = params.defaultDirectory;
      s.fileName = params.fileName;
      s.preferredConnectionCount = 1;
      return std::optional<DownloadRequestSelection>(s);
    };
    flow = std::make_unique<YoutubeDownloadFlow>(YoutubeDownloadFlow::Services{
        .controller = controller.get(),
        .dialogs = &addDialogs,
        .flowDialogs = flowDialogs.get(),
        .notices = &flowNotices,
        .ytdlp = reader,
        .settings = [this] { return settings; },
        .l10n = [] { return AppL10n(L10nLanguage::en); },
        .isActive = {},
        .windowWidth = [] { return 1280; },
        .directories = directories,
    });
  }

  template <class T>
  T result(const QFuture<T>& future) {
    // ASSERT macros need a function that returns void, so a timeout is recorded with EXPECT here.
    EXPECT_TRUE(awaitFinished(future, std::chrono::milliseconds(5000)));
    return future.result();
  }
  // The picker's cards, top to bottom. The tiles carry no meta-object of their own, so they are
  // told apart from other buttons by their type.
  std::vector<YoutubeFormatOptionTile*> tiles() const {
    std::vector<YoutubeFormatOptionTile*> found;
    for (auto* button : window->findChildren<QAbstractButton*>()) {
      if (auto* tile = dynamic_cast<YoutubeFormatOptionTile*>(button)) found.push_back(tile);
    }
    // A widget's own y() is relative to its parent, so positions are compared in window
    // coordinates.
    std::sort(found.begin(), found.end(), [this](auto* a, auto* b) {
      return a->mapTo(window.get(), QPoint()).y() < b->mapTo(window.get(), QPoint()).y();
    });
    return found;
  }
  void escape() {
    // A key press goes to the focused widget, as from a keyboard; the window stands in when
    // nothing has the focus.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), Qt::Key_Escape);
    settle();
  }

  std::unique_ptr<OverlayYoutubeFlowDialogs> flowDialogs;
  // Declared before addDialogs, which is constructed from it: members are initialised in the order
  // of declaration.
  std::vector<std::string> log;
  FakeAddDialogs addDialogs{log};
  RecordingNotices flowNotices;
  std::unique_ptr<YoutubeDownloadFlow> flow;
};

TEST_F(YoutubeDialogsTest, ThePickerShowsVideosThenAudioAndAnswersTheChosenOption) {
  const YtdlpVideoInfo info = infoFor(kLink);
  const auto model = YoutubeQualityPickerModel::build(info, AppL10n(L10nLanguage::en));
  QFuture<std::optional<YtdlpFormatOption>> picked = flowDialogs->showQualityPicker(model);
  settle();
  ASSERT_TRUE(openSheet(QStringLiteral("youtube-quality-picker")));
  EXPECT_EQ(find<QLabel>(QStringLiteral("youtube-quality-picker-title"))->text(),
            QStringLiteral("Select download quality"));
  EXPECT_EQ(find<ClampedText>(QStringLiteral("youtube-quality-picker-video-title"))->text(), info.title);
  const auto shown = tiles();
  // Stops the test here on a wrong count, since the lines below index the cards directly.
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0]->tile().quality, QStringLiteral("1080p MP4"));
  EXPECT_EQ(shown[1]->tile().quality, QStringLiteral("720p MP4"));
  EXPECT_TRUE(shown[2]->tile().audio);
  auto* divider = find(QStringLiteral("youtube-quality-picker-divider"));
  ASSERT_TRUE(divider);
  // The divider must lie below the last video card and above the audio card, which the next two
  // checks measure by their top edges.
  EXPECT_GT(divider->mapTo(window.get(), QPoint()).y(), shown[1]->mapTo(window.get(), QPoint()).y());
  EXPECT_LT(divider->mapTo(window.get(), QPoint()).y(), shown[2]->mapTo(window.get(), QPoint()).y());

  click(shown[1]);
  const auto chosen = result(picked);
  ASSERT_TRUE(chosen);
  // The second card must answer the second format of the info, so the order on screen and the
  // order of the formats agree for the videos.
  EXPECT_EQ(*chosen, info.formats[1]);
  EXPECT_FALSE(openSheet(QStringLiteral("youtube-quality-picker")));
}

TEST_F(YoutubeDialogsTest, ManyOptionsScrollInsideTheWindowsShare) {
  YtdlpVideoInfo info = infoFor(kLink);
  // Adds sixteen options, 100p to 1600p. Inserting at the front leaves the tallest first, ahead of
  // those infoFor gave.
  for (int height = 100; height < 1700; height += 100)
    info.formats.insert(info.formats.begin(),
                        video_test::option(kLink, QStringLiteral("%1p MP4").arg(height), height, height));
  auto picked =
      flowDialogs->showQualityPicker(YoutubeQualityPickerModel::build(info, AppL10n(L10nLanguage::en)));
  settle();
  auto* sheet = openSheet(QStringLiteral("youtube-quality-picker"));
  ASSERT_TRUE(sheet);
  auto* scroll = find<QScrollArea>(QStringLiteral("youtube-quality-picker-scroll"));
  ASSERT_TRUE(scroll);
  // 800 is the window height the fixture sets, so the limit is that share of it in whole pixels.
  EXPECT_LE(scroll->height(), static_cast<int>(800 * OverlayYoutubeFlowDialogs::kPickerMaxHeightShare));
  EXPECT_TRUE(window->rect().contains(sheet->card()->geometry())) << "the whole card stays in the window";
  // A scroll bar's maximum is above zero when the content is taller than the viewport.
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the options scroll";
  EXPECT_TRUE(find(QStringLiteral("youtube-quality-picker-cancel"))->isVisibleTo(window.get()));
  press(QStringLiteral("youtube-quality-picker-cancel"));
  EXPECT_FALSE(result(picked));
}

TEST_F(YoutubeDialogsTest, CancelEscapeAndTheScrimAllAnswerNone) {
  YtdlpVideoInfo videoOnly = infoFor(kLink, false);
  const auto model = YoutubeQualityPickerModel::build(videoOnly, AppL10n(L10nLanguage::en));
  auto cancelled = flowDialogs->showQualityPicker(model);
  settle();
  // With videos alone there is nothing to set apart, so no divider is made.
  EXPECT_FALSE(find(QStringLiteral("youtube-quality-picker-divider")));
  press(QStringLiteral("youtube-quality-picker-cancel"));
  EXPECT_FALSE(result(cancelled));

  auto escaped = flowDialogs->showQualityPicker(model);
  settle();
  escape();
  EXPECT_FALSE(result(escaped));

  auto outside = flowDialogs->showQualityPicker(model);
  settle();
  auto* sheet = openSheet(QStringLiteral("youtube-quality-picker"));
  ASSERT_TRUE(sheet);
  // The point is near the corner of the sheet, which also covers the area around the card, so the
  // press lands on the scrim.
  QTest::mouseClick(sheet, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
  settle();
  EXPECT_FALSE(result(outside));
  EXPECT_FALSE(openSheet(QStringLiteral("youtube-quality-picker")));
}

TEST_F(YoutubeDialogsTest, TheProgressClosesItselfWhenTheReadEndsAndTheChoiceIsQueued) {
  makeFlow();
  // This future spans the whole flow: it stays open through the read and the picker.
  QFuture<bool> handled = flow->maybeHandleYoutubeDownload(kLink);
  settle();
  auto* progress = openSheet(QStringLiteral("youtube-fetching-dialog"));
  ASSERT_TRUE(progress);
  EXPECT_EQ(find<QLabel>(QStringLiteral("youtube-fetching-dialog-text"))->text(),
            QStringLiteral("Fetching video quality..."));
  // A press beside the card does not close it.
  QTest::mouseClick(progress, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
  settle();
  ASSERT_TRUE(openSheet(QStringLiteral("youtube-fetching-dialog")));
  ASSERT_EQ(reader->reads.size(), 1u);

  reader->answer(0, infoFor(kLink));
  settle();
  EXPECT_FALSE(openSheet(QStringLiteral("youtube-fetching-dialog")));
  ASSERT_TRUE(openSheet(QStringLiteral("youtube-quality-picker")));
  click(tiles().back());  // the MP3
  EXPECT_TRUE(result(handled));
  // Gives the queue and the store's writes more rounds of the event loop before the list is read.
  for (int i = 0; i < 10; ++i) settle();
  ASSERT_EQ(controller->state().size(), 1u);
  EXPECT_EQ(controller->state().front().mimeType(), QStringLiteral("audio/mpeg"));
  // The chosen option comes from the read already made; queueing it starts no second one.
  EXPECT_EQ(reader->reads.size(), 1u);
}

TEST_F(YoutubeDialogsTest, ClosingTheProgressEarlyWaitsForTheSameRead) {
  makeFlow();
  QFuture<bool> handled = flow->maybeHandleYoutubeDownload(kLink);
  settle();
  ASSERT_TRUE(openSheet(QStringLiteral("youtube-fetching-dialog")));
  escape();
  EXPECT_FALSE(openSheet(QStringLiteral("youtube-fetching-dialog")));
  // Closing the progress hides it but does not abandon the link: the flow still waits for the open
  // read, and the picker follows once that is answered.
  EXPECT_FALSE(handled.isFinished());
  ASSERT_EQ(reader->reads.size(), 1u);

  reader->answer(0, infoFor(kLink));
  settle();
  EXPECT_EQ(reader->reads.size(), 1u);
  ASSERT_TRUE(openSheet(QStringLiteral("youtube-quality-picker")));
  press(QStringLiteral("youtube-quality-picker-cancel"));
  // Cancelling the picker still counts as handling the link, so the answer is true although
  // nothing is queued and no notice is shown.
  EXPECT_TRUE(result(handled));
  EXPECT_TRUE(controller->state().empty());
  EXPECT_TRUE(flowNotices.shown.empty());
}

TEST_F(YoutubeDialogsTest, WithoutAHostTheProgressCountsAsClosedAndThePickerAnswersNone) {
  OverlayYoutubeFlowDialogs hostless(nullptr, [] { return AppL10n(L10nLanguage::en); });
  EXPECT_TRUE(hostless.openFetchingProgress().isFinished());
  // Closing must also be harmless when no progress sheet was ever put up.
  hostless.closeFetchingProgress();
  auto picked =
      hostless.showQualityPicker(YoutubeQualityPickerModel::build(infoFor(kLink), AppL10n(L10nLanguage::en)));
  EXPECT_FALSE(result(picked));
}

}  // namespace
}  // namespace kestrin::video_views_test
