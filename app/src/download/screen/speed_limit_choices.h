#pragma once

#include "l10n/app_l10n.h"

#include <QString>
#include <QtGlobal>

#include <array>
#include <vector>

namespace kestrin {

// The limits one download can be given from its menu, in bytes per second; 0 is no limit.
inline constexpr std::array<qint64, 6> kSpeedLimitChoices{0, 524288, 1048576, 2097152, 5242880, 10485760};

// "512 KB/s", "1.0 MB/s", "10 MB/s"; no limit reads as the table's unlimited text.
QString speedLimitChoiceLabel(const AppL10n& l10n, qint64 bytesPerSecond);

struct SpeedLimitChoice {
  qint64 bytesPerSecond = 0;
  QString label;
  bool checked = false;  // the download's current limit
  friend bool operator==(const SpeedLimitChoice&, const SpeedLimitChoice&) = default;
};

// The rows of the speed-limit dialog for a download limited to currentLimit. A limit that is
// none of the choices checks no row.
std::vector<SpeedLimitChoice> speedLimitChoicesFor(const AppL10n& l10n, qint64 currentLimit);

}  // namespace kestrin
