#pragma once

#include "download/application/speed_history.h"
#include "kit/kit_palettes.h"

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

namespace kestrin {

// The greens every speed line is drawn in: the details sheet's pair, and the strip's green with
// its fill at 14 %.
inline constexpr Argb kSparklineGreen = 0xFF10B981;
inline constexpr Argb kSparklineGreenDark = 0xFF34D399;
inline constexpr Argb kSparklineSheetFill = 0x2210B981;
inline constexpr double kSparklineFillOpacity = 0.14;
inline constexpr double kSparklineLineWidth = 1.5;

// One quadratic piece of the speed line.
struct SparklineCurve {
  QPointF control;
  QPointF end;
  friend bool operator==(const SparklineCurve&, const SparklineCurve&) = default;
};

// The speed line as the painter draws it: from start through the curves, then straight to
// end. The area under it closes along the bottom edge at bottomY.
struct SparklineGeometry {
  std::vector<QPointF> points;  // one per sample
  QPointF start;
  std::vector<SparklineCurve> curves;
  QPointF end;
  double bottomY = 0;
};

// The line of samples (bytes per second, oldest first) in a box: the largest sample 1 px below
// the top, a zero 1 px above the bottom. None when there is nothing to draw: fewer than two
// samples, an empty box, or no positive sample.
std::optional<SparklineGeometry> sparklineGeometry(const std::vector<double>& samples, QSizeF box);

// The speed samples of several downloads as one series, their newest samples lined up at the
// end; empty when no download has two samples or more. A download without a track adds nothing.
std::vector<double> aggregateSpeedSamples(const SpeedHistory& history, const std::vector<QString>& ids);

}  // namespace kestrin
