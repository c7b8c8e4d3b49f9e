#pragma once

#include "download/data/download_engine.h"

#include <QObject>
#include <QPromise>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace kestrin::bench {

// Stands in for the transfer engine without touching the network: every started download
// "receives" bytes at a steady rate and reports them a fixed number of times a second from a
// timer of its own, the way the native adapter posts each transfer's progress to the UI thread,
// with its own speed figure and the state of every connection part.
class SteadyProgressEngine final : public DownloadEngine {
 public:
  struct Options {
    int reportsPerSecond = 4;
    qint64 bytesPerSecond = 6 * 1024 * 1024;  // per download
    int parts = 8;
  };
  // One report as the controller got it; the first is the start, with the bytes it started from.
  struct Report {
    std::chrono::milliseconds at{0};  // steady time since the engine was built
    qint64 receivedBytes = 0;
  };

  explicit SteadyProgressEngine(Options options);
  ~SteadyProgressEngine() override;

  QFuture<void> start(const DownloadItem& item, UpdateFn onUpdate) override;
  QFuture<void> pause(const QString& id) override;
  void cancel(const QString& id) override;

  // Reports run only between these two; runs started meanwhile join in.
  void startReporting();
  void stopReporting();

  std::vector<QString> runningIds() const;
  const std::vector<Report>& reports(const QString& id) const;
  std::chrono::milliseconds elapsed() const;
  qint64 reportedBytes() const { return _reportedBytes; }
  qint64 progressReports() const { return _progressReports; }

 private:
  struct Run {
    DownloadItem started;
    UpdateFn onUpdate;
    std::shared_ptr<QPromise<void>> promise;
    std::unique_ptr<QTimer> timer;
    qint64 received = 0;
    std::vector<Report> reports;
  };

  void armTimer(Run& run, std::chrono::milliseconds firstIn);
  void reportProgress(const QString& id);
  void stop(const QString& id, DownloadStatus status);
  std::vector<DownloadPartProgress> partsFor(const DownloadItem& item, qint64 received, qint64 speed) const;

  Options _options;
  std::chrono::steady_clock::time_point _epoch;
  std::map<QString, Run> _runs;
  bool _reporting = false;
  qint64 _reportedBytes = 0;
  qint64 _progressReports = 0;
  std::mt19937_64 _random{20260115};
};

}  // namespace kestrin::bench
