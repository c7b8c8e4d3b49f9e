/*
 * Checks how speed samples become the points and curves of a small line chart, and how the samples
 * of several downloads are added into one series. The geometry scales samples to the largest one
 * and joins them with curves that end half-way between points; it gives no result when there is no
 * line to draw. The sum needs at least two samples as well, so both agree on when nothing is
 * shown.
 */
#include "download/screen/progress/sparkline_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrin {
namespace {

TEST(SparklineGeometry, DrawsNothingWithoutALine) {
  struct Case {
    const char* name;
    std::vector<double> samples;
    QSizeF box;
  };
  const Case cases[] = {
      {"no samples", {}, {80, 22}},
      {"one sample", {500}, {80, 22}},
      {"all zero", {0, 0, 0}, {80, 22}},
      {"zero width", {1, 2, 3}, {0, 22}},
      {"zero height", {1, 2, 3}, {80, 0}},
      {"negative width", {1, 2}, {-5, 22}},
      {"not a number", {std::numeric_limits<double>::quiet_NaN(), 0}, {80, 22}},
  };
  // The result is an empty optional, so a caller must test it before reading points. All zeros
  // count as no line, since there is no largest value to scale by.
  for (const auto& c : cases) EXPECT_FALSE(sparklineGeometry(c.samples, c.box)) << c.name;
}

TEST(SparklineGeometry, TwoSamplesMakeAStraightLineWithOneCurveToTheMidpoint) {
  const auto g = sparklineGeometry({0, 10}, {80, 22});
  ASSERT_TRUE(g);
  // One pixel is kept free at the top and bottom, so y = 21 - 20 * sample / largest: 0 gives 21
  // and 10 gives 1. The control point equals the start, which makes the curve to (40, 11)
  // straight.
  EXPECT_EQ(g->start, QPointF(0, 21));
  ASSERT_EQ(g->curves.size(), 1u);
  EXPECT_EQ(g->curves[0].control, QPointF(0, 21));
  EXPECT_EQ(g->curves[0].end, QPointF(40, 11));
  EXPECT_EQ(g->end, QPointF(80, 1));
  EXPECT_EQ(g->bottomY, 22);
}

TEST(SparklineGeometry, ZeroSitsOnePixelAboveTheBottomAndTheLargestOneBelowTheTop) {
  const auto g = sparklineGeometry({0, 10, 5, 10}, {90, 22});
  ASSERT_TRUE(g);
  ASSERT_EQ(g->points.size(), 4u);
  EXPECT_DOUBLE_EQ(g->points[0].y(), 21);
  EXPECT_DOUBLE_EQ(g->points[1].y(), 1);
  // Half of the largest sample: 21 - 20 * 5 / 10 = 11. Three steps across 90 px put the points 30
  // px apart.
  EXPECT_DOUBLE_EQ(g->points[2].y(), 11);
  EXPECT_DOUBLE_EQ(g->points[3].x(), 90);
  // Each curve is controlled by the previous point and ends half-way to the next.
  ASSERT_EQ(g->curves.size(), 3u);
  EXPECT_EQ(g->curves[2].control, g->points[2]);
  // Half-way between (60, 11) and (90, 1).
  EXPECT_EQ(g->curves[2].end, QPointF(75, 6));
}

TEST(SparklineGeometry, KeepsANegativeSampleInsideTheBox) {
  const auto g = sparklineGeometry({-50, 10}, {10, 22});
  ASSERT_TRUE(g);
  // Counted as 0; unclamped, -50 against a largest of 10 would give y = 121, far below the box.
  EXPECT_DOUBLE_EQ(g->points[0].y(), 21);
}

TEST(AggregateSpeedSamples, LinesUpTheNewestSamplesAtTheEnd) {
  SpeedHistory history;
  history.insert("a", DownloadSpeedTrack({1, 2, 3}, 0, 1));
  history.insert("b", DownloadSpeedTrack({10, 20}, 0, 1));
  history.insert("c", DownloadSpeedTrack({100}, 0, 1));
  history.insert("other", DownloadSpeedTrack({1000, 1000, 1000, 1000}, 0, 1));
  // Tracks are aligned at their newest sample: 1, then 2 + 10, then 3 + 20 + 100. The longest
  // requested track sets the length, so the four samples of "other" add nothing, and an id without
  // a track is passed over.
  EXPECT_EQ(aggregateSpeedSamples(history, {"a", "b", "c", "missing"}), (std::vector<double>{1, 12, 123}));
}

TEST(AggregateSpeedSamples, IsEmptyBelowTwoSamples) {
  SpeedHistory history;
  history.insert("a", DownloadSpeedTrack({5}, 0, 1));
  history.insert("b", DownloadSpeedTrack({7}, 0, 1));
  // Both single samples fall on the same place and add up to one value, 12, which is still too few
  // for a line.
  EXPECT_TRUE(aggregateSpeedSamples(history, {"a", "b"}).empty());
  EXPECT_TRUE(aggregateSpeedSamples(history, {}).empty());
  EXPECT_TRUE(aggregateSpeedSamples({}, {"a"}).empty());
}

}  // namespace
}  // namespace kestrin
