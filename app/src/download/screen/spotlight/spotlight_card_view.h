#pragma once

#include "download/application/speed_history.h"
#include "download/domain/download_item.h"
#include "download/screen/download_list_summary.h"
#include "l10n/app_l10n.h"

#include <QString>

#include <optional>
#include <vector>

namespace kestrin {

// The dashboard's spotlight card: one download in focus and a sum-up of the whole transfer.
// Everything here is derived anew on each change of the list, the settings or the speed history.

namespace spotlight {

// The download in focus: by status priority the first visible download that still has work;
// else the first visible one, else the first of all; none hides the card. The counts of all,
// when given, spare a long list the passes for statuses that no download has.
std::optional<DownloadItem> spotlightItemFor(const std::vector<DownloadItem>& all,
                                             const std::vector<DownloadItem>& visible,
                                             const DownloadCounts* counts = nullptr);

struct SpeedParts {
  QString number;  // "1.5"
  QString unit;    // "MB/s"
  friend bool operator==(const SpeedParts&, const SpeedParts&) = default;
};
SpeedParts speedParts(qint64 bytesPerSecond);

// The samples of the downloads as one series, their newest samples lined up at the end; empty
// unless some download has two samples or more.
std::vector<double> aggregateSpeedSamples(const SpeedHistory& history,
                                          const std::vector<DownloadItem>& downloads);

// "Unlimited", or "512.0 KB/s".
QString speedLimitLabel(const AppL10n& l10n, qint64 bytesPerSecond);

// The one transfer button: pause all while something downloads, otherwise resume all, falling
// back to starting the queued downloads when nothing is paused or failed.
enum class TransferAction { pauseAll, resumeAll, startOrResumeAll };
struct TransferButton {
  bool pauses = false;                   // the pause look ("Pause all"), else "Resume all"
  std::optional<TransferAction> action;  // none: drawn disabled
  friend bool operator==(const TransferButton&, const TransferButton&) = default;
};
TransferButton transferButtonFor(bool anyActive, const ListActionAvailability& available);

// The global limits offered by the card's gauge chip, in bytes per second.
inline constexpr qint64 kSpeedLimitChoices[] = {0, 524288, 1048576, 2097152, 5242880, 10485760};

}  // namespace spotlight

struct SpotlightLimitEntry {
  qint64 bytesPerSecond = 0;
  QString label;
  bool current = false;
  friend bool operator==(const SpotlightLimitEntry&, const SpotlightLimitEntry&) = default;
};

struct SpotlightCardView {
  DownloadItem item;
  QString fileName;
  QString percentText;             // "--" without a known size
  std::optional<double> barValue;  // none: a moving bar
  QString detailLine;              // "+2 more downloading  ·  8 threads", or the status
  spotlight::SpeedParts totalSpeed;
  bool anyActive = false;            // the speed figure in green
  std::vector<double> speedSamples;  // the line; fewer than two leave its space empty
  QString etaText;                   // "1m 5s" or "--"
  QString remainingText;             // "1.0 MB" or "--"
  spotlight::TransferButton transfer;
  QString transferLabel;      // "Pause all" / "Resume all"
  qint64 speedLimit = 0;      // the global limit
  QString speedLimitChip;     // empty without a limit
  QString speedLimitTooltip;  // "Speed limit"
  std::vector<SpotlightLimitEntry> limitEntries;
  friend bool operator==(const SpotlightCardView&, const SpotlightCardView&) = default;
};

// The card for the dashboard's lists, or none when there is no download to put in focus.
std::optional<SpotlightCardView> spotlightCardFor(const AppL10n& l10n, const std::vector<DownloadItem>& all,
                                                  const std::vector<DownloadItem>& visible,
                                                  const SpeedHistory& history, qint64 globalSpeedLimit,
                                                  const ListActionAvailability& available,
                                                  const DownloadCounts* counts = nullptr);

}  // namespace kestrin
