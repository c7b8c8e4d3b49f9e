// The widgets offscreen on fake time: what they keep across updates, when they animate, and
// PNGs of each in both modes under <build>/progress_pngs for a person to look at.
#include "download/presentation/progress/smart_auto_emblem_widget.h"
#include "download/presentation/progress/speed_sparkline_widget.h"
#include "download/presentation/progress/thread_segment_map_widget.h"
#include "download/screen/progress/sparkline_geometry.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_painting.h"
#include "progress_items.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace kestrin {
namespace {

using progress_test::itemWith;
using progress_test::part;
using std::chrono::milliseconds;

// Exercises the thread map, the emblem and the sparkline by giving them new data, moving a
// ManualClock by hand and then reading their state, pending timers or painted pixels. No test
// waits for real animation time, so durations show up as the steps passed to advance(). The parts
// built here lie end to end, part i starting at byte i * 1000, so a higher count adds parts
// without changing the earlier ones. The parameterised tests at the end paint boards in light and
// dark mode and save them as pictures.
std::vector<DownloadPartProgress> partsUpTo(int count, qint64 doneEach = 0) {
  std::vector<DownloadPartProgress> parts;
  for (int i = 0; i < count; ++i) parts.push_back(part(i, i * 1000, 1000, doneEach));
  return parts;
}

// Shown in an active window, so that animations may run.
template <class W>
void showActive(W& widget) {
  widget.show();
  QApplication::setActiveWindow(&widget);
  // ASSERT_TRUE needs a function returning void. On failure it leaves just this helper, and the
  // calling test goes on.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
}

TEST(ThreadSegmentMapWidget, KeepsItsHighlightAcrossNewVersionsOfTheSameDownload) {
  // Declared before the map, here and in the other tests, so that it is destroyed after the widget
  // that was given its address.
  ManualClock clock;
  ThreadSegmentMapWidget map(nullptr, &clock);
  map.resize(420, 120);
  showActive(map);
  map.setItem(itemWith(partsUpTo(2, 10), 8));
  EXPECT_FALSE(map.anyHighlighted());

  // Part 2 was not in the previous version of this download, so it is highlighted and enters with
  // an animation.
  map.setItem(itemWith(partsUpTo(3, 10), 8));
  EXPECT_TRUE(map.isHighlighted(2));
  EXPECT_TRUE(map.isAnimating());
  // After 1000 ms the entrance is over and the highlight is still on. The 1600 ms further down
  // bring the total to 2600 ms, by which time the highlight has ended by itself.
  clock.advance(milliseconds(1000));
  // The same three parts with more bytes: this must neither clear the highlight nor start another
  // entrance.
  map.setItem(itemWith(partsUpTo(3, 500), 8));  // progress only
  EXPECT_TRUE(map.isHighlighted(2));
  EXPECT_FALSE(map.isAnimating());
  clock.advance(milliseconds(1600));
  EXPECT_FALSE(map.anyHighlighted());
  // A timer left behind would keep waking a map that has nothing more to change.
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ThreadSegmentMapWidget, AHiddenMapSkipsItsEntrancesButKeepsTheHighlight) {
  ManualClock clock;
  ThreadSegmentMapWidget map(nullptr, &clock);
  map.resize(420, 120);
  showActive(map);
  map.setItem(itemWith(partsUpTo(1), 8));
  map.setItem(itemWith(partsUpTo(2), 8));
  // Makes sure an entrance is running, so that hide() has something to stop.
  ASSERT_TRUE(map.isAnimating());
  map.hide();
  EXPECT_FALSE(map.isAnimating());
  EXPECT_TRUE(map.isHighlighted(1));
  EXPECT_EQ(clock.pendingTimers(), 1u);  // the highlight's own end
  // A part that arrives while the map is hidden is marked as new but gets no entrance.
  map.setItem(itemWith(partsUpTo(3), 8));
  EXPECT_TRUE(map.isHighlighted(2));
  EXPECT_FALSE(map.isAnimating());
}

TEST(ThreadSegmentMapWidget, AnotherDownloadStartsWithNothingHighlighted) {
  ManualClock clock;
  ThreadSegmentMapWidget map(nullptr, &clock);
  map.resize(420, 120);
  map.setItem(itemWith(partsUpTo(2), 8, DownloadStatus::downloading, "a"));
  // Parts 2 and 3 would count as new next to download "a". The different id makes the map start
  // over instead.
  map.setItem(itemWith(partsUpTo(4), 8, DownloadStatus::downloading, "b"));
  EXPECT_FALSE(map.anyHighlighted());
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ThreadSegmentMapWidget, ShowsThePlaceholderUntilPartsArriveAndTheBytesOnHover) {
  ManualClock clock;
  const AppL10n en(L10nLanguage::en);
  ThreadSegmentMapWidget map(nullptr, &clock);
  map.resize(420, 120);
  map.setItem(itemWith({}, 8));
  EXPECT_TRUE(map.showsPlaceholder());
  EXPECT_EQ(map.toolTipAt(QPoint(100, 20)), "Initializing thread details...");
  // The placeholder's height at this width; layouts ask for it through heightForWidth.
  EXPECT_EQ(map.heightForWidth(420), 44);

  // The first parts are those the map starts from: none is new to it.
  map.setItem(itemWith({part(0, 0, 2048, 1024), part(1, 2048, 2048, 0)}, 8));
  EXPECT_FALSE(map.showsPlaceholder());
  EXPECT_FALSE(map.anyHighlighted());
  // The 8 is the connection count of the item, not the two parts it has so far.
  EXPECT_EQ(map.accessibleName(), "THREAD DETAILS, " + en.connectionCount(8));
  // Takes the position from the map's own layout, so the check holds if segments move or change
  // size.
  const QPoint second = map.segmentRect(1).center().toPoint();
  // The label uses the part's index, which counts from zero, so the second segment is THREAD 1.
  // Its 2048 bytes read as 2.0 KB. The text goes through fromUtf8 because it contains a middle
  // dot.
  EXPECT_EQ(map.toolTipAt(second), QString::fromUtf8("THREAD 1\n0 B / 2.0 KB \u00b7 0%"));
  // This point lies outside the segments, and once the placeholder is gone there is no text for
  // it.
  EXPECT_EQ(map.toolTipAt(QPoint(2, 2)), QString());
}

TEST(SmartAutoEmblemWidget, PulsesOnceWhenShownActiveAndNotAgainForTheSameMood) {
  ManualClock clock;
  SmartAutoEmblemWidget emblem(20, nullptr, &clock, SmartAutoVornMood::active);
  EXPECT_EQ(emblem.pulsesStarted(), 0);  // waits until it can be seen
  showActive(emblem);
  EXPECT_EQ(emblem.pulsesStarted(), 1);
  EXPECT_TRUE(emblem.isAnimating());
  clock.advance(milliseconds(600));
  // Half of the pulse has passed at 600 ms; at 1300 ms, after the next step, it is finished and
  // its value rests at 1.
  EXPECT_NEAR(emblem.pulseValue(), 0.5, 0.02);
  clock.advance(milliseconds(700));
  EXPECT_FALSE(emblem.isAnimating());
  EXPECT_DOUBLE_EQ(emblem.pulseValue(), 1.0);
  EXPECT_EQ(clock.pendingTimers(), 0u);

  // The emblem is already active, so setting it again must not start a pulse.
  emblem.setActive(true);
  EXPECT_EQ(emblem.pulsesStarted(), 1);
  // Leaving the active mood puts the value back to 0, and entering it again counts as a new pulse.
  // pulseAgain() starts one without a change of mood.
  emblem.setActive(false);
  EXPECT_DOUBLE_EQ(emblem.pulseValue(), 0.0);
  emblem.setActive(true);
  EXPECT_EQ(emblem.pulsesStarted(), 2);
  emblem.pulseAgain();
  EXPECT_EQ(emblem.pulsesStarted(), 3);
  EXPECT_EQ(emblem.size(), QSize(20, 20));
  EXPECT_EQ(emblem.objectName(), "smart-auto-vorn-avatar");
}

TEST(SmartAutoEmblemWidget, StopsAnimatingWhenHidden) {
  ManualClock clock;
  SmartAutoEmblemWidget emblem(18, nullptr, &clock);
  showActive(emblem);
  emblem.setActive(true);
  ASSERT_TRUE(emblem.isAnimating());
  clock.advance(milliseconds(200));
  // Hidden 200 ms into the pulse, the emblem jumps to the end value 1 instead of freezing
  // half-way, and showing it again does not resume or repeat the pulse.
  emblem.hide();
  EXPECT_FALSE(emblem.isAnimating());
  EXPECT_EQ(clock.pendingTimers(), 0u);
  EXPECT_DOUBLE_EQ(emblem.pulseValue(), 1.0);
  emblem.show();
  EXPECT_FALSE(emblem.isAnimating());
  EXPECT_EQ(emblem.pulsesStarted(), 1);
}

// Draws at twice the size with a pixel ratio of 2, so image pixel (2, 2) is the widget's point (1,
// 1). Leaving out DrawWindowBackground keeps unpainted places at alpha 0, which the sparkline test
// depends on.
QImage render(QWidget& widget) {
  QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  image.fill(Qt::transparent);
  widget.render(&image, {}, {}, QWidget::DrawChildren);
  return image;
}

TEST(SpeedSparklineWidget, PaintsTheLineAndLeavesTheTopFreeOverALowSample) {
  SpeedSparklineWidget line(22);
  line.resize(100, 22);
  line.setColors(toQColor(kSparklineGreen), toQColor(withOpacity(kSparklineGreen, 0.14)));
  // Two equal samples followed by zero give a flat line over the left half and a fall to the
  // bottom at the right edge.
  line.setSamples({10, 10, 0});
  EXPECT_EQ(line.height(), 22);
  const QImage image = render(line);
  // At the left the line runs 1 px below the top; the far right drops to the bottom.
  EXPECT_GT(qAlpha(image.pixel(2, 2)), 120);
  EXPECT_GT(qGreen(image.pixel(2, 2)), qRed(image.pixel(2, 2)));
  EXPECT_EQ(qAlpha(image.pixel(196, 4)), 0);
  // One sample has no second point to draw a line to, so the pixel that was green before stays
  // empty.
  line.setSamples({5});
  EXPECT_EQ(qAlpha(render(line).pixel(2, 2)), 0);
}

// PNGs for a person to look at.
class ProgressPictures : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    applyTheme(*qApp, GetParam());
    const QByteArray build = qgetenv("KESTRIN_BUILD_DIR");
    // Falls back to the temp directory when the variable is unset or empty.
    _dir = QDir(build.isEmpty() ? QDir::tempPath() : QString::fromUtf8(build)).filePath("progress_pngs");
    QDir().mkpath(_dir);
  }
  // The theme belongs to the whole application, so it goes back to light for the tests that run
  // afterwards.
  void TearDown() override { applyTheme(*qApp, false); }

  void save(QWidget& widget, const QString& name) {
    const QImage image = render(widget);
    const QString file = QDir(_dir).filePath(name + (GetParam() ? "_dark.png" : "_light.png"));
    ASSERT_TRUE(image.save(file)) << file.toStdString();
  }
  QString _dir;
};

TEST_P(ProgressPictures, SegmentMapStates) {
  ManualClock clock;
  auto board = std::make_unique<QWidget>();
  // render() leaves out the window background, so without this the saved picture would be
  // transparent behind the widgets.
  board->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(board.get());
  // A next item plays the part of a later version of the same download: the parts it adds are the
  // ones the map marks as new.
  auto addMap = [&](const DownloadItem& first, std::optional<DownloadItem> next = std::nullopt) {
    auto* map = new ThreadSegmentMapWidget(board.get(), &clock);
    map->setItem(first);
    if (next) map->setItem(*next);
    column->addWidget(map);
    return map;
  };
  addMap(itemWith({}, 8));
  addMap(itemWith({}, 1, DownloadStatus::paused));
  std::vector<DownloadPartProgress> mixed;
  // Parts 0 to 2 are complete, 3, 5 and 7 have 400 of 1000 bytes, and 4 and 6 have none, so the
  // picture shows full, partial and empty segments side by side.
  for (int i = 0; i < 8; ++i) mixed.push_back(part(i, i * 1000, 1000, i < 3 ? 1000 : (i % 2 ? 400 : 0)));
  addMap(itemWith(mixed, 8));
  std::vector<DownloadPartProgress> more = mixed;
  // Adds nine parts filled from 400 bytes for part 8 up to 800 for part 16.
  for (int i = 8; i < 17; ++i) more.push_back(part(i, i * 1000, 1000, i * 50));
  addMap(itemWith(mixed, 17), itemWith(more, 17));
  column->addStretch();
  board->resize(520, 420);
  board->show();
  QApplication::processEvents();
  // 500 ms lies within the time a highlight lasts, so the new parts are still marked in the
  // picture.
  clock.advance(milliseconds(500));
  save(*board, "thread_segment_map");
}

TEST_P(ProgressPictures, SparklineAndEmblem) {
  ManualClock clock;
  QWidget board;
  board.setAutoFillBackground(true);
  auto* column = new QVBoxLayout(&board);
  const auto green = toQColor(GetParam() ? kSparklineGreenDark : kSparklineGreen);
  // The same samples at three heights, to compare how the line scales.
  for (const int height : {20, 22, 28}) {
    auto* line = new SpeedSparklineWidget(height, &board);
    line->setColors(green, toQColor(withOpacity(green.rgba(), 0.14)));
    line->setSamples({120e3, 340e3, 300e3, 900e3, 650e3, 700e3, 1.2e6, 400e3, 0, 800e3});
    column->addWidget(line);
  }
  auto* emblems = new QHBoxLayout;
  for (const auto mood : {SmartAutoVornMood::idle, SmartAutoVornMood::active, SmartAutoVornMood::paused,
                          SmartAutoVornMood::error}) {
    auto* emblem = new SmartAutoEmblemWidget(20, &board, &clock, mood);
    emblems->addWidget(emblem);
  }
  auto* big = new QWidget(&board);
  big->setFixedSize(96, 96);
  emblems->addWidget(big);
  emblems->addStretch();
  column->addLayout(emblems);
  column->addStretch();
  board.resize(320, 200);
  board.show();
  QApplication::processEvents();
  // Well past the end of a pulse, so the active emblem is drawn at rest.
  clock.advance(milliseconds(2000));
  save(board, "sparkline_and_emblem");

  // The emblem large enough to judge its drawing, at rest and half-way through the pulse.
  QImage large(QSize(3 * 96, 96), QImage::Format_ARGB32_Premultiplied);
  // The emblems are painted straight onto this image with no widget behind them, so the theme's
  // background has to be filled in by hand.
  large.fill(toQColor(PixelTheme::of().background));
  QPainter p(&large);
  paintSmartAutoEmblem(p, QRectF(0, 0, 96, 96), SmartAutoVornMood::idle, 0);
  // The last argument is the pulse value; 0.5 shows the middle of a pulse without running a clock.
  paintSmartAutoEmblem(p, QRectF(96, 0, 96, 96), SmartAutoVornMood::active, 0.5);
  paintSmartAutoEmblem(p, QRectF(192, 0, 96, 96), SmartAutoVornMood::paused, 0);
  // Ends painting before the image is saved and while it still exists.
  p.end();
  ASSERT_TRUE(
      large.save(QDir(_dir).filePath(GetParam() ? "emblem_large_dark.png" : "emblem_large_light.png")));
}

// The lambda names the two runs, so test output shows "dark" or "light" in place of an index.
INSTANTIATE_TEST_SUITE_P(Modes, ProgressPictures, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "dark" : "light"; });

}  // namespace
}  // namespace kestrin
