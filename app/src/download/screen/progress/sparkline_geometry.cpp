/*
 * Prepares speed samples for drawing as a sparkline. aggregateSpeedSamples adds the histories of
 * several downloads into one series, and sparklineGeometry scales a series into a box and yields
 * points and curve pieces, or none when there is nothing to draw.
 */
#include "download/screen/progress/sparkline_geometry.h"

#include <algorithm>
#include <cmath>

namespace kestrin {

std::optional<SparklineGeometry> sparklineGeometry(const std::vector<double>& samples, QSizeF box) {
  const auto n = samples.size();
  const double w = box.width();
  const double h = box.height();
  // Two samples are the minimum because the step below divides by n - 1. The negated tests also
  // turn away NaN sizes.
  if (n < 2 || !(w > 0) || !(h > 0)) return std::nullopt;
  const double max = *std::max_element(samples.begin(), samples.end());
  // A NaN maximum fails this test too, so a broken sample never reaches the painter.
  if (!(max > 0) || !std::isfinite(max)) return std::nullopt;

  SparklineGeometry g;
  g.bottomY = h;
  const double dx = w / static_cast<double>(n - 1);
  g.points.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Negative or unreadable samples sit on the zero line rather than below the box.
    const double sample = std::isfinite(samples[i]) ? std::clamp(samples[i], 0.0, max) : 0.0;
    // Leaves one unit free at top and bottom: with h 20 and max 100, a sample of 100 lies at y 1,
    // 50 at 10 and 0 at 19.
    g.points.emplace_back(static_cast<double>(i) * dx, (h - 1) - sample / max * (h - 2));
  }
  g.start = g.points.front();
  g.curves.reserve(n - 1);
  for (std::size_t i = 1; i < n; ++i) {
    const QPointF& previous = g.points[i - 1];
    // Each piece pairs the previous point with the midpoint towards the next. The last piece
    // therefore stops halfway, and g.end supplies the final point.
    g.curves.push_back({previous, (previous + g.points[i]) / 2.0});
  }
  g.end = g.points.back();
  return g;
}

std::vector<double> aggregateSpeedSamples(const SpeedHistory& history, const std::vector<QString>& ids) {
  std::size_t longest = 0;
  for (const QString& id : ids) {
    const auto it = history.constFind(id);
    if (it != history.constEnd()) longest = std::max(longest, it->samples().size());
  }
  if (longest < 2) return {};
  std::vector<double> sum(longest, 0.0);
  for (const QString& id : ids) {
    const auto it = history.constFind(id);
    if (it == history.constEnd()) continue;
    const auto& samples = it->samples();
    // Aligns the series at their ends: with longest 5, a series of 3 is added to sum[2] through
    // sum[4].
    const std::size_t offset = longest - samples.size();
    for (std::size_t k = 0; k < samples.size(); ++k) sum[offset + k] += samples[k];
  }
  return sum;
}

}  // namespace kestrin
