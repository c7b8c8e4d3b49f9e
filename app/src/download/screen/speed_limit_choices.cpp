/*
 * Builds the rows of a speed limit menu from a fixed list of values, each with its label and a
 * mark on the one equal to the current limit.
 */
#include "download/screen/speed_limit_choices.h"

#include <cmath>

namespace kestrin {

namespace {

constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * 1024;

}  // namespace

QString speedLimitChoiceLabel(const AppL10n& l10n, qint64 bytesPerSecond) {
  if (bytesPerSecond == 0) return l10n.speedLimitUnlimited();
  // The unit is chosen before rounding, so 1048575 reads as 1024 KB/s.
  if (bytesPerSecond < kMiB) {
    const auto kb = static_cast<qint64>(std::llround(static_cast<double>(bytesPerSecond) / kKiB));
    return QStringLiteral("%1 KB/s").arg(kb);
  }
  const double mb = static_cast<double>(bytesPerSecond) / kMiB;
  // Also decided before rounding: 9.96 falls in this branch and reads 10.0 MB/s, while exactly 10
  // reads 10 MB/s.
  if (mb < 10) return QStringLiteral("%1 MB/s").arg(std::floor(mb * 10 + 0.5) / 10, 0, 'f', 1);
  return QStringLiteral("%1 MB/s").arg(std::floor(mb + 0.5), 0, 'f', 0);
}

std::vector<SpeedLimitChoice> speedLimitChoicesFor(const AppL10n& l10n, qint64 currentLimit) {
  std::vector<SpeedLimitChoice> rows;
  rows.reserve(kSpeedLimitChoices.size());
  for (const qint64 value : kSpeedLimitChoices) {
    rows.push_back({value, speedLimitChoiceLabel(l10n, value), value == currentLimit});
  }
  return rows;
}

}  // namespace kestrin
