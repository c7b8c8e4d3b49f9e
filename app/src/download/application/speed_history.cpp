/*
 * Turns the received byte counts of running downloads into speed samples, and samples into a
 * remaining time and its short text. On each list change the notifier passes a download's track
 * through addSample and collects the results in a new map, which it publishes only when something
 * differs. Tracks are immutable, so an unchanged one comes back as the same shared object, and
 * that identity is the change signal.
 */
#include "download/application/speed_history.h"

#include <cmath>
#include <numeric>
#include <utility>

namespace kestrin {

namespace {

// Estimates at or beyond this many seconds are all shown alike.
constexpr qint64 kEtaCeilingSeconds = 100 * 3600;

}  // namespace

DownloadSpeedTrack::DownloadSpeedTrack() {
  static const auto empty = std::make_shared<const Data>();
  _data = empty;
}

DownloadSpeedTrack::DownloadSpeedTrack(std::vector<double> samples, qint64 lastReceivedBytes,
                                       qint64 lastMeasuredAtMs)
    : _data(std::make_shared<const Data>(Data{std::move(samples), lastReceivedBytes, lastMeasuredAtMs})) {}

DownloadSpeedTrack addSample(const DownloadSpeedTrack& track, qint64 nowMs, qint64 receivedBytes) {
  if (track.lastMeasuredAtMs() == 0) {
    return DownloadSpeedTrack(track.samples(), receivedBytes, nowMs);
  }
  const qint64 elapsedMs = nowMs - track.lastMeasuredAtMs();
  // A clock that went back also lands here: no sample rather than a negative speed.
  if (elapsedMs < kMinSampleIntervalMs) return track;
  if (receivedBytes < track.lastReceivedBytes()) {
    // The download started over; its old base says nothing about the new speed.
    return DownloadSpeedTrack(track.samples(), receivedBytes, nowMs);
  }
  std::vector<double> samples = track.samples();
  // Bytes per millisecond times 1000 gives bytes per second: 3000 bytes in 1500 ms make a sample
  // of 2000.
  samples.push_back(static_cast<double>(receivedBytes - track.lastReceivedBytes()) * 1000.0 /
                    static_cast<double>(elapsedMs));
  if (samples.size() > kSpeedSamplesKept) {
    samples.erase(samples.begin(), samples.end() - static_cast<std::ptrdiff_t>(kSpeedSamplesKept));
  }
  return DownloadSpeedTrack(std::move(samples), receivedBytes, nowMs);
}

std::optional<double> estimateEtaSeconds(const std::vector<double>& samples, qint64 remainingBytes) {
  if (remainingBytes <= 0 || samples.empty()) return std::nullopt;
  const double mean =
      std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
  // Written as a negation so that a NaN mean is refused along with zero and negative ones.
  if (!(mean > 0)) return std::nullopt;
  return static_cast<double>(remainingBytes) / mean;
}

QString formatEtaCompact(double seconds) {
  // Not finite only when a mean speed underflows; such an estimate is simply very long.
  if (!std::isfinite(seconds) || seconds >= static_cast<double>(kEtaCeilingSeconds)) {
    return QStringLiteral(">99h");
  }
  // Rounds before the unit is chosen, so 59.6 becomes 60 and prints as "1m", not "60s".
  const auto s = static_cast<qint64>(std::round(seconds));
  if (s < 60) return QStringLiteral("%1s").arg(s);
  if (s < 3600) {
    const qint64 minutes = s / 60;
    const qint64 rest = s % 60;
    return rest == 0 ? QStringLiteral("%1m").arg(minutes) : QStringLiteral("%1m %2s").arg(minutes).arg(rest);
  }
  // Rounding can lift a value onto the ceiling: 359999.7 passes the first test but is 360000 here.
  if (s >= kEtaCeilingSeconds) return QStringLiteral(">99h");
  const qint64 hours = s / 3600;
  const qint64 minutes = (s % 3600) / 60;
  return minutes == 0 ? QStringLiteral("%1h").arg(hours) : QStringLiteral("%1h %2m").arg(hours).arg(minutes);
}

void SpeedHistoryNotifier::onDownloadsChanged(const std::vector<DownloadItem>& downloads, qint64 nowMs) {
  const SpeedHistory& current = state();
  SpeedHistory next;
  bool changed = false;
  for (const DownloadItem& item : downloads) {
    if (item.status() != DownloadStatus::downloading) continue;
    // An unknown id yields the empty track, whose measuring time of 0 makes addSample set the
    // base.
    const DownloadSpeedTrack before = current.value(item.id());
    DownloadSpeedTrack after = addSample(before, nowMs, item.receivedBytes());
    if (!after.sameTrackAs(before)) changed = true;
    next.insert(item.id(), std::move(after));
  }
  // The size comparison catches a download that left while no track changed. A newcomer already
  // counts as changed, because its first measurement builds a new track.
  if (changed || next.size() != current.size()) setState(std::move(next));
}

}  // namespace kestrin
