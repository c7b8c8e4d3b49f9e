/*
 * Divides by 1024 until the value fits its unit, then rounds halves up before printing.
 */
#include "download/screen/byte_format.h"

#include <array>
#include <cmath>

namespace kestrin {

namespace {

constexpr std::array<const char*, 4> kUnits{"KB", "MB", "GB", "TB"};

}  // namespace

QString formatByteSize(qint64 bytes) {
  if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // The second test stops the index at TB, so larger values keep growing there.
  while (value >= 1024.0 && unit + 1 < kUnits.size()) {
    value /= 1024.0;
    ++unit;
  }
  const QLatin1String suffix(kUnits[unit]);
  if (value < 10.0) {
    // 1536 bytes give 1.5, then 15 tenths, printed as "1.5 KB".
    const double tenths = std::floor(value * 10.0 + 0.5);
    return QStringLiteral("%1 %2").arg(tenths / 10.0, 0, 'f', 1).arg(suffix);
  }
  return QStringLiteral("%1 %2").arg(std::floor(value + 0.5), 0, 'f', 0).arg(suffix);
}

}  // namespace kestrin
