/*
 * Checks the display of a download's parts as plain geometry, colours and text. One step picks
 * which parts to show, another chooses a column count for the width, and the layout places cells
 * and empty slots from that; lines then join neighbouring cells, and each cell takes its fill and
 * colour from its own progress. A fallback text and row of nodes stand in when there are no parts.
 * The highlight tracker alone keeps state between calls: it remembers the indexes it has seen and
 * runs a timer on the clock it is given.
 */
#include "download/screen/progress/thread_segment_layout.h"

#include "progress_items.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrin {
namespace {

using progress_test::itemWith;
using progress_test::part;
using std::chrono::milliseconds;
using ::testing::ElementsAre;

// Keeps the order, so the tests check both which parts were chosen and how they are sorted.
std::vector<qint64> indexes(const std::vector<DownloadPartProgress>& parts) {
  std::vector<qint64> out;
  for (const auto& p : parts) out.push_back(p.index);
  return out;
}

// Eight ranges stored out of order; finished says which are complete.
std::vector<DownloadPartProgress> eightParts(std::initializer_list<qint64> finished) {
  // Neither sorted nor reversed, so a result in stored order can be told from one sorted by start
  // byte.
  const qint64 order[] = {5, 2, 7, 0, 3, 6, 1, 4};  // index i starts at i * 100
  std::vector<DownloadPartProgress> parts;
  for (const qint64 i : order) {
    const bool done = std::find(finished.begin(), finished.end(), i) != finished.end();
    parts.push_back(part(i, i * 100, 100, done ? 100 : 10));
  }
  return parts;
}

// With more parts than connections, and more than one connection, unfinished parts are taken by
// lowest start byte, finished ones fill the places left, and the choice is sorted by start. In the
// other cases the list passes through in its stored order.
TEST(CollapseToChosenThreads, ChoosesAsManyPartsAsConnections) {
  struct Case {
    const char* name;
    std::vector<DownloadPartProgress> parts;
    qint64 connections;
    std::vector<qint64> shown;
  };
  const Case cases[] = {
      // Unfinished: 0, 2, 4, 5, 7; the four with the lowest start bytes.
      {"five unfinished", eightParts({1, 3, 6}), 4, {0, 2, 4, 5}},
      // Only 6 and 3 unfinished: joined by the finished 0 and 1, sorted by start.
      {"two unfinished", eightParts({0, 1, 2, 4, 5, 7}), 4, {0, 1, 3, 6}},
      {"one connection keeps stored order",
       {part(2, 200, 100, 0), part(0, 0, 100, 0), part(1, 100, 100, 0)},
       1,
       {2, 0, 1}},
      {"no more parts than connections", eightParts({}), 8, {5, 2, 7, 0, 3, 6, 1, 4}},
      {"all finished", eightParts({0, 1, 2, 3, 4, 5, 6, 7}), 3, {0, 1, 2}},
      {"no parts", {}, 4, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(indexes(collapseToChosenThreads(itemWith(c.parts, c.connections))), c.shown) << c.name;
  }
}

TEST(ThreadGridColumns, EvensOutTheRows) {
  struct Case {
    int count;
    double width;
    int columns;
  };
  // The cases fit one column per 42 px, with at least 1 and at most 16: 84 px holds two and 83 px
  // one. The rows are then evened out: 17 parts need two rows, so 9 columns and not 16 + 1; 300 px
  // has room for 7, but 10 parts in two rows take 5.
  const Case cases[] = {
      {0, 300, 1}, {1, 300, 1},   {17, 2000, 9}, {10, 300, 5}, {16, 2000, 16},
      {3, 20, 1},  {40, 420, 10}, {5, 1000, 5},  {2, 84, 2},   {2, 83, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(threadGridColumns(c.count, c.width), c.columns) << c.count << " in " << c.width;
}

TEST(ThreadMapLayout, SeventeenPartsLeaveTheLastSlotEmpty) {
  const auto l = threadMapLayout(17, 1200);
  EXPECT_EQ(l.columns, 9);
  EXPECT_EQ(l.rows, 2);
  // 9 columns in 2 rows make 18 slots for 17 parts. Cells run row by row, so cell 8 ends the first
  // row and cell 9 begins the second.
  ASSERT_EQ(l.cells.size(), 17u);
  ASSERT_EQ(l.emptySlots.size(), 1u);
  // Equal widths with 4 px gaps; rows 4 px apart; the empty slot ends the second row.
  EXPECT_DOUBLE_EQ(l.cells[1].left() - l.cells[0].right(), 4);
  EXPECT_DOUBLE_EQ(l.cells[9].top() - l.cells[0].bottom(), 4);
  EXPECT_DOUBLE_EQ(l.cells[0].height(), 14);
  EXPECT_DOUBLE_EQ(l.emptySlots[0].right(), l.grid.right());
  EXPECT_DOUBLE_EQ(l.cells[8].right(), l.grid.right());
  EXPECT_DOUBLE_EQ(l.height, l.gridBox.bottom() + 8);
}

TEST(ThreadConnectionLines, JoinNeighboursAcrossAndDown) {
  // Five parts in three columns: 0-1, 1-2, 3-4 across; 0-3, 1-4 down.
  const auto lines = threadConnectionLines(5, 3, 2, QSizeF(100, 32));
  // Two 4 px gaps between three columns leave 92 px for the cells.
  const double cw = (100 - 8) / 3.0;
  // Rows repeat every 18 px, a 14 px cell and a 4 px gap, and 7 is half a cell.
  const auto centre = [&](int column, int row) { return QPointF(column * (cw + 4) + cw / 2, row * 18 + 7); };
  // The order counts here: each cell gives its line to the right first, then the one down. Part 2
  // has no line down, as a part 5 does not exist.
  EXPECT_THAT(lines, ElementsAre(QLineF(centre(0, 0), centre(1, 0)), QLineF(centre(0, 0), centre(0, 1)),
                                 QLineF(centre(1, 0), centre(2, 0)), QLineF(centre(1, 0), centre(1, 1)),
                                 QLineF(centre(0, 1), centre(1, 1))));
  // A single column has no lines at all, not even downwards.
  EXPECT_TRUE(threadConnectionLines(5, 1, 5, QSizeF(100, 86)).empty());
  EXPECT_TRUE(threadConnectionLines(1, 3, 1, QSizeF(100, 14)).empty());
}

TEST(ThreadSegment, ColourAndFillFollowItsProgress) {
  struct Case {
    DownloadPartProgress part;
    Argb color;
    double fillWidth;
  };
  // A single byte is enough for the active colour. 250 bytes of a 100-byte part count as full, so
  // the fill never leaves the cell.
  const Case cases[] = {
      {part(0, 0, 100, 0), kThreadIdleColor, 0},     {part(0, 0, 100, 1), kThreadActiveColor, 1},
      {part(0, 0, 100, 50), kThreadActiveColor, 50}, {part(0, 0, 100, 100), kThreadDoneColor, 100},
      {part(0, 0, 100, 250), kThreadDoneColor, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(threadSegmentColor(c.part), c.color) << c.part.downloadedBytes;
    const auto shapes = threadSegmentShapes(QRectF(10, 0, 100, 14), c.part.progress());
    EXPECT_DOUBLE_EQ(shapes.fill.width(), c.fillWidth) << c.part.downloadedBytes;
    // The bar stays the same whatever the progress: 3 px in from the left, top and bottom of the
    // 14 px cell.
    EXPECT_EQ(shapes.bar, QRectF(13, 3, 3, 8));
  }
}

TEST(ThreadSegment, TooltipGivesItsBytesAndPercent) {
  const AppL10n en(L10nLanguage::en);
  struct Case {
    DownloadPartProgress part;
    const char* text;
  };
  // Units step at 1024, so 1000 stays in bytes. A range that ends before it starts counts as 0
  // bytes and 0%, with no division by its size.
  const Case cases[] = {
      {part(3, 0, 2 * 1048576, 1048576), "THREAD 3\n1.0 MB / 2.0 MB \u00b7 50%"},
      {part(0, 0, 1000, 0), "THREAD 0\n0 B / 1000 B \u00b7 0%"},
      {part(7, 0, 8, 1), "THREAD 7\n1 B / 8 B \u00b7 13%"},  // 12.5 rounds away from zero
      {part(1, 0, 1024, 1024), "THREAD 1\n1.0 KB / 1.0 KB \u00b7 100%"},
      {{.index = 2, .startByte = 10, .endByte = 5}, "THREAD 2\n0 B / 0 B \u00b7 0%"},
  };
  for (const auto& c : cases) EXPECT_EQ(threadSegmentTooltip(en, c.part), QString::fromUtf8(c.text));
}

TEST(ThreadSegment, EntersWithAnOvershootWithinItsTime) {
  EXPECT_NEAR(threadSegmentEntrance(milliseconds(0)).opacity, 0, 1e-9);
  EXPECT_NEAR(threadSegmentEntrance(milliseconds(0)).scale, 0.8, 1e-9);
  EXPECT_DOUBLE_EQ(threadSegmentEntrance(milliseconds(420)).opacity, 1);
  EXPECT_DOUBLE_EQ(threadSegmentEntrance(milliseconds(5000)).scale, 1);
  // The curve passes its end early and is held at it.
  EXPECT_DOUBLE_EQ(threadSegmentEntrance(milliseconds(300)).opacity, 1);
  // A steady rise over 420 ms would have reached only 100 / 420 = 0.24 by now.
  EXPECT_GT(threadSegmentEntrance(milliseconds(100)).opacity, 0.4);
}

TEST(ThreadFallback, SaysWhyThereAreNoSegments) {
  const AppL10n en(L10nLanguage::en);
  const auto starting = threadFallbackLook(en, itemWith({}, 8));
  EXPECT_EQ(starting.text, "Initializing thread details...");
  EXPECT_EQ(starting.nodeColor, kThreadActiveColor);
  const auto single = threadFallbackLook(en, itemWith({}, 1));
  EXPECT_EQ(single.text, "This file is using one thread or the server does not allow byte-range splitting.");
  EXPECT_EQ(single.nodeColor, kThreadIdleColor);
  // Text and colour are decided apart: the starting text needs several connections and a download
  // that is not paused, while the node colour depends on the connections alone.
  const auto paused = threadFallbackLook(en, itemWith({}, 8, DownloadStatus::paused));
  EXPECT_EQ(paused.text, single.text);
  EXPECT_EQ(paused.nodeColor, kThreadActiveColor);

  const auto nodes = threadFallbackNodes(QRectF(0, 0, 100, 16));
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[0].centre, QPointF(12, 8));
  EXPECT_EQ(nodes[3].centre, QPointF(87, 8));
  EXPECT_EQ(nodes[0].radius, 5);
  EXPECT_TRUE(nodes[0].innerDot);
  EXPECT_EQ(nodes[1].radius, 4);
  EXPECT_FALSE(nodes[2].innerDot);
}

TEST(ThreadStrip, AccessibleNameCountsConnections) {
  const AppL10n en(L10nLanguage::en);
  // The 8 is the item's connection setting, not the number of parts, which is one here.
  EXPECT_EQ(threadStripAccessibleName(en, itemWith({part(0, 0, 10, 0)}, 8)),
            "THREAD DETAILS, " + en.connectionCount(8));
}

class ThreadHighlightTrackerTest : public ::testing::Test {
 protected:
  ManualClock clock;
  int cleared = 0;
  // Declared last, so it is built after the clock and counter it uses and goes before them. Parts
  // 0 and 1 are known from the start.
  ThreadHighlightTracker tracker{clock, {part(0, 0, 10, 0), part(1, 10, 10, 0)}, [this] { ++cleared; }};
};

TEST_F(ThreadHighlightTrackerTest, StartingPartsAreNotHighlighted) {
  // More bytes in known parts are not an arrival, so no timer is started either.
  EXPECT_TRUE(tracker.update({part(0, 0, 10, 5), part(1, 10, 10, 5)}).empty());
  EXPECT_FALSE(tracker.anyHighlighted());
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(ThreadHighlightTrackerTest, NewPartStaysHighlightedFor2600Ms) {
  EXPECT_EQ(tracker.update({part(0, 0, 10, 0), part(1, 10, 10, 0), part(2, 20, 10, 0)}),
            std::vector<qint64>{2});
  EXPECT_TRUE(tracker.isHighlighted(2));
  EXPECT_FALSE(tracker.isHighlighted(0));
  // One millisecond short of the limit, then exactly on it, to pin the boundary.
  clock.advance(milliseconds(2599));
  EXPECT_TRUE(tracker.isHighlighted(2));
  clock.advance(milliseconds(1));
  EXPECT_FALSE(tracker.anyHighlighted());
  EXPECT_EQ(cleared, 1);
}

TEST_F(ThreadHighlightTrackerTest, ALaterArrivalKeepsBothUntil2600MsAfterIt) {
  tracker.update({part(0, 0, 10, 0), part(1, 10, 10, 0), part(2, 20, 10, 0)});
  clock.advance(milliseconds(2000));
  // All highlights share one timer, and an arrival restarts it: part 2 stays until 2000 + 2600 =
  // 4600 ms, and the callback runs once for both.
  tracker.update({part(0, 0, 10, 0), part(1, 10, 10, 0), part(2, 20, 10, 0), part(3, 30, 10, 0)});
  clock.advance(milliseconds(2599));
  EXPECT_EQ(tracker.highlighted(), (std::set<qint64>{2, 3}));
  EXPECT_EQ(cleared, 0);
  clock.advance(milliseconds(1));
  EXPECT_FALSE(tracker.anyHighlighted());
  EXPECT_EQ(cleared, 1);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(ThreadHighlightTrackerTest, AnIndexIsHighlightedOnItsFirstAppearanceOnly) {
  tracker.update({part(2, 20, 10, 0)});
  clock.advance(milliseconds(3000));
  tracker.update({part(0, 0, 10, 0)});
  // Part 2 was gone for one update and parts 0 and 1 came with the constructor, so none is new: an
  // index stays known after its part has left the list.
  tracker.update({part(2, 20, 10, 0), part(1, 10, 10, 0)});
  EXPECT_FALSE(tracker.anyHighlighted());
}

TEST(ThreadHighlightTracker, GoingAwayCancelsItsTimer) {
  ManualClock clock;
  {
    // Built with no known parts, so the first one counts as new and starts the timer that the end
    // of this scope must cancel.
    ThreadHighlightTracker tracker(clock, {});
    tracker.update({part(0, 0, 10, 0)});
    EXPECT_EQ(clock.pendingTimers(), 1u);
  }
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

}  // namespace
}  // namespace kestrin
