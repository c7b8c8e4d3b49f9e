#pragma once

#include "core/state_notifier.h"
#include "download/domain/download_item.h"

#include <QHash>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <vector>

namespace kestrin {

// How many speed samples one download keeps, and how far apart two samples are at least.
inline constexpr std::size_t kSpeedSamplesKept = 30;
inline constexpr qint64 kMinSampleIntervalMs = 1000;

// The measured speeds of one running download, oldest first. Immutable and shared: copies cost a
// reference count, and sameTrackAs tells whether an update produced a new track at all.
class DownloadSpeedTrack {
 public:
  // The empty track: no samples, never measured. Every empty track is the same shared object.
  DownloadSpeedTrack();
  DownloadSpeedTrack(std::vector<double> samples, qint64 lastReceivedBytes, qint64 lastMeasuredAtMs);

  // Bytes per second, oldest first.
  const std::vector<double>& samples() const { return _data->samples; }
  qint64 lastReceivedBytes() const { return _data->lastReceivedBytes; }
  // Milliseconds since the epoch; 0 means never measured.
  qint64 lastMeasuredAtMs() const { return _data->lastMeasuredAtMs; }

  // Identity, not value: true only for copies of one and the same track.
  bool sameTrackAs(const DownloadSpeedTrack& other) const { return _data == other._data; }

  friend bool operator==(const DownloadSpeedTrack& a, const DownloadSpeedTrack& b) {
    return a._data == b._data || *a._data == *b._data;
  }

 private:
  struct Data {
    std::vector<double> samples;
    qint64 lastReceivedBytes = 0;
    qint64 lastMeasuredAtMs = 0;
    friend bool operator==(const Data&, const Data&) = default;
  };
  std::shared_ptr<const Data> _data;
};

// Download id to its track; only downloads that are downloading have one.
using SpeedHistory = QHash<QString, DownloadSpeedTrack>;

// Measures once more. The first measurement only sets the base; within kMinSampleIntervalMs of
// the last one the same track comes back, so a caller can tell that nothing changed.
DownloadSpeedTrack addSample(const DownloadSpeedTrack& track, qint64 nowMs, qint64 receivedBytes);

// Seconds left at the mean of the samples; none without samples, without remaining bytes or
// without a positive mean.
std::optional<double> estimateEtaSeconds(const std::vector<double>& samples, qint64 remainingBytes);

// "59s", "1m 5s", "1h 1m", ">99h".
QString formatEtaCompact(double seconds);

// The speed history of every running download, fed with the download list on each change.
class SpeedHistoryNotifier : public StateNotifier<SpeedHistory> {
 public:
  SpeedHistoryNotifier() : StateNotifier(SpeedHistory{}) {}

  // Listeners are woken only when a track changed or a download stopped or started downloading.
  void onDownloadsChanged(const std::vector<DownloadItem>& downloads, qint64 nowMs);
};

}  // namespace kestrin
