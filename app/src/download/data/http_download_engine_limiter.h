#pragma once

#include <QtGlobal>
#include <functional>

namespace kestrin {

// Keeps the average rate since creation at or below the limit (no burst allowance).
class DownloadSpeedLimiter {
 public:
  using MonotonicMs = std::function<qint64()>;
  using Wait = std::function<void(qint64 ms)>;

  explicit DownloadSpeedLimiter(qint64 bytesPerSecond, MonotonicMs now = {}, Wait wait = {});
  void throttle(qint64 bytes);

 private:
  qint64 _limit;
  MonotonicMs _now;
  Wait _wait;
  qint64 _createdAt;
  qint64 _counted = 0;
};

}  // namespace kestrin
