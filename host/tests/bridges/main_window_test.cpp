// The frameless main window: its size on screens large and small, and which presses move or
// resize it.
#include "main_window.h"
#include "qt_wait.h"
#include "window_frame.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <string>
#include <vector>

using namespace kestrin::host;
using kestrin::host_testing::processUntil;

namespace {

// Rectangles are given as x, y, width and height. Here available is the part of the screen that
// panels leave free, so it need not start at 0, 0.
struct FrameCase {
  const char* name;
  QRect available;
  QRect frame;
  QRect expected;
};

class FrameToUse : public ::testing::TestWithParam<FrameCase> {};

// The size is settled first and the position after it, since how far a frame must move depends on
// its final width and height.
TEST_P(FrameToUse, KeepsTheMinimumButNeverMoreThanTheScreen) {
  EXPECT_EQ(frameToUse(GetParam().frame, GetParam().available), GetParam().expected);
}

const QRect kLargeScreen(0, 0, 2560, 1440);
// A 1366 x 768 laptop with a 28 px panel.
const QRect kLaptop(0, 28, 1366, 740);

// On the laptop, a frame at x = 200 and 1250 wide would end at 1450, beyond 1366, so it moves to
// 1366 - 1250 = 116. A height of 700 is below the minimum of 780, but the screen has 740, so 740
// is used, and a top of 0 moves down to 28, below the panel.
INSTANTIATE_TEST_SUITE_P(
    MainWindow, FrameToUse,
    ::testing::Values(
        FrameCase{"NarrowGetsTheMinimumWidth", kLargeScreen, {100, 50, 800, 900}, {100, 50, 1250, 900}},
        FrameCase{"LowGetsTheMinimumHeight", kLargeScreen, {100, 50, 1400, 600}, {100, 50, 1400, 780}},
        FrameCase{"LargeEnoughStays", kLargeScreen, {100, 50, 1300, 800}, {100, 50, 1300, 800}},
        FrameCase{"LaptopHeightIsClamped", kLaptop, {0, 28, 1250, 780}, {0, 28, 1250, 740}},
        FrameCase{"LaptopFrameMovesBackOnScreen", kLaptop, {200, 28, 1250, 780}, {116, 28, 1250, 740}},
        FrameCase{"AboveTheScreenMovesDown", kLaptop, {10, 0, 1250, 700}, {10, 28, 1250, 740}},
        FrameCase{"LargerThanTheScreenShrinks", kLaptop, {0, 0, 3000, 2000}, {0, 28, 1366, 740}}),
    [](const auto& info) { return std::string(info.param.name); });

// Width and height are limited separately, so 1366 x 740 keeps the full width of 1250 and lowers
// just the height. A default size, as when no screen is known, leaves the minimum unchanged.
TEST(MainWindowFrame, MinimumSizeIsTheAppsMinimumClampedToTheScreen) {
  EXPECT_EQ(minimumSizeOn({2560, 1440}), QSize(1250, 780));
  EXPECT_EQ(minimumSizeOn({1366, 740}), QSize(1250, 740));
  EXPECT_EQ(minimumSizeOn({1024, 600}), QSize(1024, 600));
  EXPECT_EQ(minimumSizeOn({}), QSize(1250, 780));
}

// The frame starts from 1280 x 800. On 1920 x 1080 the margins are (1920 - 1280) / 2 = 320 and
// (1080 - 800) / 2 = 140. On the laptop the height shrinks to 740, so the top lands on the panel's
// lower edge at 28.
TEST(MainWindowFrame, FirstFrameIsCentredAndFitsTheScreen) {
  EXPECT_EQ(initialFrame({0, 0, 1920, 1080}), QRect(320, 140, 1280, 800));
  EXPECT_EQ(initialFrame({0, 0, 1280, 800}), QRect(0, 0, 1280, 800));
  EXPECT_EQ(initialFrame(kLaptop), QRect(43, 28, 1280, 740));
}

struct EdgeCase {
  const char* name;
  QPoint pos;
  Qt::Edges edges;
  Qt::CursorShape cursor;
};

class ResizeEdges : public ::testing::TestWithParam<EdgeCase> {};

// With a margin of 5 on 1280 x 800, x = 4 is still the left border and x = 5 is inside. The bottom
// border begins at 800 - 5 = 795. Two edges at once make a corner, whose diagonal cursor follows
// the direction of the drag. A point outside the window gives no edge.
TEST_P(ResizeEdges, OnlyTheBorderResizes) {
  const QSize size(1280, 800);
  EXPECT_EQ(resizeEdgesAt(GetParam().pos, size, 5), GetParam().edges);
  EXPECT_EQ(resizeCursorFor(resizeEdgesAt(GetParam().pos, size, 5)), GetParam().cursor);
}

INSTANTIATE_TEST_SUITE_P(
    MainWindow, ResizeEdges,
    ::testing::Values(EdgeCase{"Inside", {640, 400}, {}, Qt::ArrowCursor},
                      EdgeCase{"JustInsideTheMargin", {5, 400}, {}, Qt::ArrowCursor},
                      EdgeCase{"Left", {4, 400}, Qt::LeftEdge, Qt::SizeHorCursor},
                      EdgeCase{"Right", {1279, 400}, Qt::RightEdge, Qt::SizeHorCursor},
                      EdgeCase{"Top", {640, 0}, Qt::TopEdge, Qt::SizeVerCursor},
                      EdgeCase{"Bottom", {640, 795}, Qt::BottomEdge, Qt::SizeVerCursor},
                      EdgeCase{"TopLeft", {1, 2}, Qt::TopEdge | Qt::LeftEdge, Qt::SizeFDiagCursor},
                      EdgeCase{
                          "BottomRight", {1277, 798}, Qt::BottomEdge | Qt::RightEdge, Qt::SizeFDiagCursor},
                      EdgeCase{"TopRight", {1278, 3}, Qt::TopEdge | Qt::RightEdge, Qt::SizeBDiagCursor},
                      EdgeCase{"BottomLeft", {0, 799}, Qt::BottomEdge | Qt::LeftEdge, Qt::SizeBDiagCursor},
                      EdgeCase{"Outside", {-1, 400}, {}, Qt::ArrowCursor}),
    [](const auto& info) { return std::string(info.param.name); });

// The window with a stand-in app inside: a plain label as background and a button, and a
// recording of every move or resize it asks the window manager for.
class MainWindowPresses : public ::testing::Test {
 protected:
  // Without margins the label and the button reach right up to the window's border, which the test
  // of a border press over a control depends on.
  void SetUp() override {
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes the label and the button children of the window, so deleting the window in
    // TearDown frees them as well.
    layout->addWidget(background);
    layout->addWidget(button);
    QObject::connect(button, &QPushButton::pressed, [this] { ++buttonPresses; });
    window->show();
    // Presses are sent to the native window handle, so the test waits until that exists and is
    // exposed.
    ASSERT_TRUE(
        processUntil([this] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
  }
  void TearDown() override { delete window; }

  // Goes through the window handle, so Qt itself picks the widget under the point, as with a real
  // mouse. The release keeps one press from affecting the next.
  void pressAt(QPoint pos) {
    QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, pos);
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, pos);
  }

  std::vector<Qt::Edges> resizes;
  int moves = 0;
  int buttonPresses = 0;
  // The actions count or record the request and then return true, as if the window manager had
  // taken it over. No real move or resize starts, so the geometry stays put between presses.
  MainPlythWindow* window = new MainPlythWindow(SystemFrameActions{
      .startMove = [this](QWindow*) { return ++moves, true; },
      .startResize = [this](QWindow*, Qt::Edges edges) { return resizes.push_back(edges), true; },
  });
  QLabel* background = new QLabel(QStringLiteral("background"));
  QPushButton* button = new QPushButton(QStringLiteral("control"));
};

TEST_F(MainWindowPresses, IsFramelessWithTheTitleAndAMinimumThatFitsTheScreen) {
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Kestrin"));
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(window->minimumSize(), minimumSizeOn(available.size()));
  EXPECT_TRUE(available.contains(window->geometry()));
}

TEST_F(MainWindowPresses, APressOnTheBackgroundMovesTheWindow) {
  pressAt(background->geometry().center());
  EXPECT_EQ(moves, 1);
  EXPECT_TRUE(resizes.empty());
}

TEST_F(MainWindowPresses, APressOnAControlIsTheControls) {
  pressAt(button->geometry().center());
  EXPECT_EQ(buttonPresses, 1);
  EXPECT_EQ(moves, 0);
}

TEST_F(MainWindowPresses, APressOnTheBorderResizesEvenOverAControl) {
  const QRect control = button->geometry();
  // Two pixels in from the right edge, at the button's own height: both the border and the button
  // could claim this press, and the border must win. The second press hits the bottom left corner
  // and has to report two edges together.
  pressAt({window->width() - 2, control.center().y()});
  pressAt({1, window->height() - 1});
  ASSERT_EQ(resizes.size(), 2u);
  EXPECT_EQ(resizes[0], Qt::RightEdge);
  EXPECT_EQ(resizes[1], Qt::LeftEdge | Qt::BottomEdge);
  // The button must not see the press at all, or a resize would also trigger the control.
  EXPECT_EQ(buttonPresses, 0);
  EXPECT_EQ(moves, 0);
}

TEST_F(MainWindowPresses, AFullScreenWindowNeitherMovesNorResizes) {
  window->showFullScreen();
  // The change to full screen may take a few events, and a press before it would still count as
  // one on a normal window.
  ASSERT_TRUE(processUntil([this] { return window->isFullScreen(); }));
  // In a normal window this point is the top left corner and would start a resize.
  pressAt({1, 1});
  pressAt(background->geometry().center());
  EXPECT_TRUE(resizes.empty());
  EXPECT_EQ(moves, 0);
}

TEST_F(MainWindowPresses, ACloseIsHandedToTheHandlerAndTheWindowStays) {
  int requests = 0;
  window->setCloseRequestHandler([&] { ++requests; });
  // close() returns false because the window refuses the event and passes the decision to the
  // handler, which here just counts.
  EXPECT_FALSE(window->close());
  EXPECT_EQ(requests, 1);
  EXPECT_TRUE(window->isVisible());
}

}  // namespace
