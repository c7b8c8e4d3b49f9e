// The details sheet in a window, over the screen's real actions and a real controller: which
// controls it offers, what they reach, how it follows the download, and how it closes.
#include "details_sheet_fixture.h"

namespace kestrin::controller_test {
namespace {

using S = DownloadStatus;

TEST_F(DetailsSheetTest, APausingDownloadOffersNeitherResumeNorCancelNorSchedule) {
  startDownloading("a");
  engine->stopsOnPause = false;
  auto pausing = controller->pause("a");
  settle();
  ASSERT_EQ(statusOf("a"), S::pausing);
  openDetails("a");
  ASSERT_TRUE(detailsSheet());
  for (const char* name : {"details-action-resume", "details-action-cancel", "details-action-schedule"}) {
    auto* button = inSheet<QAbstractButton>(name);
    ASSERT_TRUE(button) << name;
    EXPECT_FALSE(button->isEnabled()) << name;
  }
  EXPECT_TRUE(inSheet<QAbstractButton>("details-action-delete")->isEnabled());
  EXPECT_EQ(inSheet<DetailsStatusPill>("details-status-badge")->mark().text, "PAUSING");

  // A press on a disabled button reaches nothing.
  const auto pausesBefore = engine->pauses.size();
  QTest::mouseClick(inSheet<QAbstractButton>("details-action-resume"), Qt::LeftButton);
  settle();
  EXPECT_EQ(statusOf("a"), S::pausing);
  EXPECT_EQ(engine->pauses.size(), pausesBefore);
}

TEST_F(DetailsSheetTest, ButtonsOfARunningDownloadReachTheController) {
  startDownloading("a");
  openDetails("a");
  auto* pause = inSheet<QAbstractButton>("details-action-pause");
  ASSERT_TRUE(pause);
  EXPECT_TRUE(inSheet<QAbstractButton>("details-action-cancel")->isEnabled());
  pause->click();
  settle();
  EXPECT_EQ(statusOf("a"), S::paused);
  // The same slot turned into resume; the sheet did not build a new button.
  EXPECT_EQ(inSheet<QAbstractButton>("details-action-resume"), pause);
  pause->click();
  settle();
  EXPECT_EQ(statusOf("a"), S::downloading);
}

TEST_F(DetailsSheetTest, ThreadPanelShowsOnlyForAResumablePausedDownloadAndStoresTheChoice) {
  seedAndLoad({storedItem("resumable", S::paused, 0, {.preferredConnectionCount = 2}),
               storedItem("other", S::failed, 1)});
  openDetails("other");
  auto* panel = inSheet("details-thread-panel");
  ASSERT_TRUE(panel);
  EXPECT_FALSE(shown(panel)) << "a failed download shows no thread choice";
  detailsSheet()->dismiss();
  settle();

  openDetails("resumable");
  panel = inSheet("details-thread-panel");
  ASSERT_TRUE(shown(panel));
  auto* eight = inSheet<DetailsThreadChip>("details-thread-choice-8");
  auto* two = inSheet<DetailsThreadChip>("details-thread-choice-2");
  ASSERT_TRUE(eight && two);
  EXPECT_TRUE(two->selected());
  EXPECT_FALSE(eight->selected());
  EXPECT_EQ(eight->text(), "8X");
  eight->click();
  settle();
  EXPECT_EQ(item("resumable")->preferredConnectionCount(), 8);
  EXPECT_EQ(storedRow("resumable")->preferredConnectionCount(), 8);
  EXPECT_EQ(noticeShown(), "This file is set to up to 8 threads. Resume to apply it.");
  EXPECT_TRUE(eight->selected()) << "the sheet moves the selection in place";
  EXPECT_FALSE(two->selected());
  EXPECT_EQ(inSheet<QLabel>("details-row-2-value")->text(), "Up to 8 threads");

  inSheet<DetailsThreadChip>("details-thread-choice-0")->click();
  settle();
  EXPECT_EQ(item("resumable")->preferredConnectionCount(), 0);
  EXPECT_EQ(noticeShown(), "This file is set to Smart Auto. Resume to apply it.");
}

TEST_F(DetailsSheetTest, APausedDownloadWithoutRangesShowsNoThreadChoice) {
  DownloadItem stored = storedItem("x", S::paused);
  seedAndLoad({DownloadItem(stored.copyWith({.supportsResume = false}))});
  openDetails("x");
  EXPECT_FALSE(shown(inSheet("details-thread-panel")));
  EXPECT_EQ(inSheet<QLabel>("details-row-1-value")->text(), "Not supported");
}

TEST_F(DetailsSheetTest, ShowsTheMissingTextOnceTheDownloadLeavesTheList) {
  seedAndLoad({storedItem("gone", S::paused), storedItem("stays", S::paused, 1)});
  openDetails("gone");
  auto* missing = inSheet<QLabel>("details-file-missing");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(shown(missing));
  finish(controller->remove("gone"));
  ASSERT_TRUE(detailsSheet()) << "the sheet stays open";
  EXPECT_TRUE(shown(missing));
  EXPECT_EQ(missing->text(), "This file is no longer in the list");
  EXPECT_FALSE(shown(inSheet("details-scroll")));
}

TEST_F(DetailsSheetTest, TheLinkRowNeverShowsThePassword) {
  seedAndLoad({storedItem("x", S::completed, 0,
                          {.url = "https://ann:s3cret@short.test/x",
                           .finalUrl = "https://ann:s3cret@cdn.test/f.iso?k=1",
                           .fileName = "f.iso"})});
  openDetails("x");
  auto* sheet = content();
  ASSERT_TRUE(sheet);
  EXPECT_FALSE(sheet->technicalOpen()) << "the technical section opens closed";
  EXPECT_FALSE(shown(inSheet("details-technical-rows")));
  QTest::mouseClick(inSheet<QAbstractButton>("details-technical-toggle"), Qt::LeftButton);
  settle();
  EXPECT_TRUE(shown(inSheet("details-technical-rows")));
  auto* url = inSheet<QLabel>("details-technical-1-value");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->text(), "https://ann@cdn.test/f.iso?k=1");
  for (const auto* label : detailsSheet()->findChildren<QLabel*>()) {
    EXPECT_FALSE(label->text().contains("s3cret")) << label->objectName().toStdString();
  }
}

TEST_F(DetailsSheetTest, EscapeClosesTheSheetAndEndsItsFuture) {
  seedAndLoad({storedItem("x", S::paused)});
  auto closed = openDetails("x");
  ASSERT_TRUE(detailsSheet());
  EXPECT_FALSE(closed.isFinished());
  type(Qt::Key_Escape);
  EXPECT_FALSE(detailsSheet());
  EXPECT_TRUE(closed.isFinished());
  EXPECT_EQ(statusOf("x"), S::paused) << "closing changes nothing";
}

TEST_F(DetailsSheetTest, AConfirmedDeleteClosesTheSheet) {
  seedAndLoad({storedItem("x", S::paused)});
  auto closed = openDetails("x");
  inSheet<QAbstractButton>("details-action-delete")->click();
  settle();
  auto* confirm = openSheet(QStringLiteral("download-delete-dialog"));
  ASSERT_TRUE(confirm) << "the screen asks first";
  auto* yes = confirm->findChild<QAbstractButton*>(QStringLiteral("download-delete-dialog-confirm"));
  ASSERT_TRUE(yes);
  yes->click();
  settle();
  EXPECT_FALSE(item("x"));
  EXPECT_FALSE(detailsSheet());
  EXPECT_TRUE(closed.isFinished());
}

TEST_F(DetailsSheetTest, FollowsTheRunningDownloadInPlace) {
  startDownloading("a", {.totalBytes = 8000});
  engine->report("a", {.receivedBytes = 400, .connectionCount = 4, .connectionParts = parts(2, 2000, 200)});
  openDetails("a");
  auto* sheet = content();
  ASSERT_TRUE(sheet);
  ThreadSegmentMapWidget* map = sheet->segmentMap();
  auto* card = inSheet<DetailsConnectionCardWidget>("details-connection-card");
  auto* metric = inSheet<DetailsMetricBox>("details-metric-2");
  ASSERT_TRUE(card && metric);
  EXPECT_EQ(map->shownParts().size(), 2u);
  EXPECT_FALSE(map->anyHighlighted()) << "parts there when the sheet opens are not new";
  EXPECT_EQ(card->card().title, "MULTI-THREAD x4");
  EXPECT_TRUE(shown(inSheet("details-speed-calculating")));

  clock.advance(std::chrono::milliseconds(1000));
  engine->report("a", {.receivedBytes = 2400, .connectionParts = parts(4, 2000, 600)});
  settle();
  EXPECT_EQ(content(), sheet) << "one sheet all along";
  EXPECT_EQ(sheet->segmentMap(), map);
  EXPECT_EQ(inSheet<DetailsConnectionCardWidget>("details-connection-card"), card);
  ASSERT_EQ(map->shownParts().size(), 4u);
  EXPECT_TRUE(map->isHighlighted(2) && map->isHighlighted(3)) << "parts that appeared are highlighted";
  EXPECT_FALSE(map->isHighlighted(0));
  EXPECT_EQ(card->card().percentText, "30%");

  clock.advance(std::chrono::milliseconds(1000));
  engine->report("a", {.receivedBytes = 4400, .connectionParts = parts(4, 2000, 1100)});
  settle();
  EXPECT_TRUE(map->isHighlighted(3)) << "the highlight outlives a further update";
  EXPECT_TRUE(shown(sheet->sparkline()));
  EXPECT_FALSE(shown(inSheet("details-speed-calculating")));
  EXPECT_EQ(sheet->sparkline()->samples(), (std::vector<double>{2400, 2000}));
  EXPECT_EQ(inSheet<DetailsMetricBox>("details-metric-0")->value(), "2s") << "3600 bytes at 2200 B/s";
  EXPECT_EQ(card->card().percentText, "55%");
}

TEST_F(DetailsSheetTest, OpensAsABottomSheetDraggedBetweenItsBounds) {
  seedAndLoad({storedItem("x", S::paused)});
  openDetails("x");
  OverlaySheet* sheet = detailsSheet();
  ASSERT_TRUE(sheet && sheet->isBottomSheet());
  QWidget* card = sheet->card();
  EXPECT_EQ(card->geometry().bottom(), sheet->height() - 1) << "it stands on the window's bottom edge";
  EXPECT_NEAR(card->height(), sheet->height() * 0.75, 1.0);

  const auto drag = [&](int dy) {
    const QPoint handle(card->width() / 2, 12);
    QTest::mousePress(card, Qt::LeftButton, Qt::NoModifier, handle);
    QMouseEvent move(QEvent::MouseMove, QPointF(handle.x(), handle.y() + dy),
                     card->mapToGlobal(handle + QPoint(0, dy)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(card, &move);
    QTest::mouseRelease(card, Qt::LeftButton, Qt::NoModifier, handle + QPoint(0, dy));
    settle();
  };
  drag(-2000);
  EXPECT_DOUBLE_EQ(sheet->heightFraction(), 0.95);
  EXPECT_NEAR(card->height(), sheet->height() * 0.95, 1.0);
  drag(3000);
  EXPECT_DOUBLE_EQ(sheet->heightFraction(), 0.40);
  EXPECT_TRUE(detailsSheet()) << "dragging down does not close it";
}

TEST(BottomSheetGeometry, StandsOnTheBottomEdgeWithinItsBounds) {
  struct Case {
    QSize window;
    int maxWidth;
    double fraction;
    QRect expected;
  };
  const std::vector<Case> cases{
      {{1280, 800}, 920, 0.75, {180, 200, 920, 600}},
      {{800, 800}, 920, 0.75, {0, 200, 800, 600}},
      {{1280, 800}, 920, 0.10, {180, 480, 920, 320}},
      {{1280, 800}, 920, 1.00, {180, 40, 920, 760}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OverlaySheet::bottomSheetGeometry(c.window, c.maxWidth, c.fraction), c.expected) << c.fraction;
  }
}

}  // namespace
}  // namespace kestrin::controller_test
