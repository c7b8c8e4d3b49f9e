/*
 * Derives all texts and figures of a dashboard card from the download lists, the speed history and
 * the global limit. spotlightCardFor first picks the download in focus, which supplies the name,
 * percentage and bar. Speed, remaining bytes and samples are then summed over the downloading
 * items of the full list, so what is visible affects only the focus. Nothing is kept between
 * calls.
 */
#include "download/screen/spotlight/spotlight_card_view.h"

#include "download/screen/progress/sparkline_geometry.h"
#include "kit/byte_labels.h"

#include <array>
#include <cmath>

namespace kestrin {

namespace spotlight {

namespace {

using S = DownloadStatus;

// The order is the ranking, highest first. Extracting and completed are absent, so such downloads
// come into focus only through the fallbacks.
constexpr std::array kStatusPriority{S::downloading, S::merging, S::pausing, S::paused,
                                     S::pending,     S::queued,  S::failed,  S::cancelled};

constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * kKiB;
constexpr qint64 kGiB = 1024 * kMiB;

// A merging download counts even with all its bytes received, and so does one whose size is
// unknown, that is below 1.
bool stillHasWork(const DownloadItem& item) {
  return item.status() == S::merging || item.totalBytes() < 1 || item.receivedBytes() < item.totalBytes();
}

QString oneDecimal(double value) { return QString::number(value, 'f', 1); }

}  // namespace

std::optional<DownloadItem> spotlightItemFor(const std::vector<DownloadItem>& all,
                                             const std::vector<DownloadItem>& visible,
                                             const DownloadCounts* counts) {
  // Statuses form the outer loop, so rank beats list position: a paused download at the top yields
  // to a downloading one further down.
  for (const S status : kStatusPriority) {
    if (counts && counts->of(status) == 0) continue;
    for (const auto& item : visible) {
      if (item.status() == status && stillHasWork(item)) return item;
    }
  }
  if (!visible.empty()) return visible.front();
  if (!all.empty()) return all.front();
  return std::nullopt;
}

SpeedParts speedParts(qint64 v) {
  if (v < 1) return {QStringLiteral("0"), QStringLiteral("B/s")};
  // Units are chosen on the exact value and rounding comes after, so 1048575 gives 1024.0 KB/s,
  // not 1.0 MB/s. Below 1024 the bytes are shown whole.
  if (v >= kGiB) return {oneDecimal(static_cast<double>(v) / kGiB), QStringLiteral("GB/s")};
  if (v >= kMiB) return {oneDecimal(static_cast<double>(v) / kMiB), QStringLiteral("MB/s")};
  if (v < kKiB) return {QString::number(v), QStringLiteral("B/s")};
  return {oneDecimal(static_cast<double>(v) / kKiB), QStringLiteral("KB/s")};
}

std::vector<double> aggregateSpeedSamples(const SpeedHistory& history,
                                          const std::vector<DownloadItem>& downloads) {
  std::vector<QString> ids;
  ids.reserve(downloads.size());
  for (const auto& d : downloads) ids.push_back(d.id());
  // Hands over to the function of the same name in the outer namespace, which takes ids instead of
  // downloads.
  return kestrin::aggregateSpeedSamples(history, ids);
}

QString speedLimitLabel(const AppL10n& l10n, qint64 bytesPerSecond) {
  // A negative limit reads as unlimited, just like 0.
  if (bytesPerSecond <= 0) return l10n.speedLimitUnlimited();
  return formatBytes(bytesPerSecond) + QStringLiteral("/s");
}

TransferButton transferButtonFor(bool anyActive, const ListActionAvailability& available) {
  if (anyActive) {
    // The pause look follows the activity alone; if pausing is not available the button keeps that
    // look but has no action.
    return {true, available.pauseAll ? std::optional(TransferAction::pauseAll) : std::nullopt};
  }
  if (available.resumeAll) return {false, TransferAction::resumeAll};
  if (available.startOrResumeAll) return {false, TransferAction::startOrResumeAll};
  return {false, std::nullopt};
}

}  // namespace spotlight

namespace {

using S = DownloadStatus;

// The card names statuses in its own fixed words, whatever the language.
QString fixedStatusWords(S status) {
  switch (status) {
    case S::queued:
      return QStringLiteral("Queued");
    case S::pending:
      return QStringLiteral("Pending");
    case S::downloading:
      return QStringLiteral("Downloading");
    case S::merging:
      return QStringLiteral("Merging segments");
    case S::extracting:
      return QStringLiteral("Extracting");
    case S::pausing:
      return QStringLiteral("Pausing");
    case S::paused:
      return QStringLiteral("Paused");
    case S::completed:
      return QStringLiteral("Completed");
    case S::failed:
      return QStringLiteral("Failed");
    case S::cancelled:
      return QStringLiteral("Cancelled");
  }
  // Reached only by a status value that no case names; the detail line then gets an empty part.
  return {};
}

}  // namespace

std::optional<SpotlightCardView> spotlightCardFor(const AppL10n& l10n, const std::vector<DownloadItem>& all,
                                                  const std::vector<DownloadItem>& visible,
                                                  const SpeedHistory& history, qint64 globalSpeedLimit,
                                                  const ListActionAvailability& available,
                                                  const DownloadCounts* counts) {
  auto focus = spotlight::spotlightItemFor(all, visible, counts);
  if (!focus) return std::nullopt;
  const DownloadItem& item = *focus;

  std::vector<DownloadItem> active;
  // A count of zero saves the walk through the list, so counts must describe all, not just the
  // visible downloads.
  if (!counts || counts->of(S::downloading) > 0) {
    for (const auto& d : all)
      if (d.status() == S::downloading) active.push_back(d);
  }
  qint64 totalSpeed = 0;
  qint64 bytesLeft = 0;
  for (const auto& d : active) {
    if (d.bytesPerSecond() >= 1) totalSpeed += d.bytesPerSecond();
    // A download of unknown size adds its speed but no remaining bytes. With 600 bytes left at 100
    // B/s beside an unknown one at 200 B/s, the estimate is 600 / 300 = 2 seconds.
    if (d.totalBytes() >= 1 && d.receivedBytes() < d.totalBytes())
      bytesLeft += d.totalBytes() - d.receivedBytes();
  }

  SpotlightCardView v{.item = item};
  v.fileName = item.fileName();
  v.percentText =
      item.totalBytes() < 1
          ? QStringLiteral("--")
          : QString::number(static_cast<qint64>(std::round(item.progress() * 100))) + QLatin1Char('%');
  // While merging there is no bar value, yet the percentage above still shows when the size is
  // known.
  if (item.status() != S::merging && item.totalBytes() >= 1) v.barValue = item.progress();

  QStringList parts;
  if (active.size() > 1) parts << QStringLiteral("+%1 more downloading").arg(active.size() - 1);
  if (!active.empty()) {
    // The thread count is that of the focused download, not a sum over the active ones, and reads
    // at least 1.
    parts << QStringLiteral("%1 threads").arg(std::max<qint64>(1, item.connectionCount()));
  } else {
    parts << fixedStatusWords(item.status());
  }
  v.detailLine = parts.join(QStringLiteral("  \u00B7  "));

  v.totalSpeed = spotlight::speedParts(totalSpeed);
  v.anyActive = !active.empty();
  v.speedSamples = spotlight::aggregateSpeedSamples(history, active);
  // Both must be positive: this avoids a division by zero and an estimate of no time when nothing
  // is known to remain.
  if (bytesLeft >= 1 && totalSpeed >= 1) {
    v.etaText = formatEtaCompact(static_cast<double>(bytesLeft) / static_cast<double>(totalSpeed));
  } else {
    v.etaText = QStringLiteral("--");
  }
  v.remainingText = bytesLeft < 1 ? QStringLiteral("--") : formatBytes(bytesLeft);

  v.transfer = spotlight::transferButtonFor(v.anyActive, available);
  // The label follows the look, not the action, so it reads "Resume all" also when the button
  // starts queued downloads or has no action.
  v.transferLabel = v.transfer.pauses ? QStringLiteral("Pause all") : QStringLiteral("Resume all");

  v.speedLimit = globalSpeedLimit;
  v.speedLimitChip = globalSpeedLimit > 0 ? spotlight::speedLimitLabel(l10n, globalSpeedLimit) : QString();
  v.speedLimitTooltip = l10n.speedLimitLabel();
  for (const qint64 choice : spotlight::kSpeedLimitChoices) {
    // A negative limit marks the 0 entry, and a limit outside the choices marks none.
    v.limitEntries.push_back(
        {choice, spotlight::speedLimitLabel(l10n, choice), choice == std::max<qint64>(0, globalSpeedLimit)});
  }
  return v;
}

}  // namespace kestrin
