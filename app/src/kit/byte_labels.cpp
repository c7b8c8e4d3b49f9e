#include "kit/byte_labels.h"

namespace kestrin {

namespace {

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = kKiB * 1024;
constexpr std::int64_t kGiB = kMiB * 1024;

// bytes / unit in tenths, an exact half rounded up. Split into quotient and remainder so that
// counts near the top of the range cannot overflow.
std::int64_t tenthsOf(std::int64_t bytes, std::int64_t unit) {
  return (bytes / unit) * 10 + ((bytes % unit) * 10 + unit / 2) / unit;
}

QString withOneDecimal(std::int64_t bytes, std::int64_t unit, const char* suffix) {
  const auto tenths = tenthsOf(bytes, unit);
  return QStringLiteral("%1.%2 %3").arg(tenths / 10).arg(tenths % 10).arg(QLatin1String(suffix));
}

constexpr int kMaxExtensionLength = 4;

}  // namespace

QString formatBytes(std::int64_t bytes) {
  if (bytes < 0) return QStringLiteral("--");
  if (bytes < kKiB) return QStringLiteral("%1 B").arg(bytes);
  // Thresholds apply to the count before rounding: 1048575 bytes read 1024.0 KB.
  if (bytes < kMiB) return withOneDecimal(bytes, kKiB, "KB");
  if (bytes < kGiB) return withOneDecimal(bytes, kMiB, "MB");
  return withOneDecimal(bytes, kGiB, "GB");
}

QString ksFileExt(const QString& fileName) {
  const QString name = fileName.trimmed();
  const auto dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0 || dot == name.size() - 1) return QStringLiteral("FILE");
  const QString extension = name.mid(dot + 1).toUpper();
  // Cut by characters, not UTF-16 units, so a badge never ends in half a surrogate pair.
  qsizetype end = 0;
  for (int kept = 0; kept < kMaxExtensionLength && end < extension.size(); ++kept) {
    end += (extension.at(end).isHighSurrogate() && end + 1 < extension.size()) ? 2 : 1;
  }
  return extension.left(end);
}

}  // namespace kestrin
