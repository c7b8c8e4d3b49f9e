/*
 * Decides which pending downloads may start and whether the queue has run dry. nextItems counts
 * slot holders against the limit and copies out pending items in list order, changing nothing. The
 * finish checks compare two snapshots, given as item lists or as summaries, and both forms share
 * one status table so they agree.
 */
#include "download/application/download_queue.h"

#include <algorithm>
#include <array>

namespace kestrin {

// A setting of 0 becomes 1 and 9 becomes 5. DownloadQueue stores its limit unclamped, so apply
// this before constructing one.
qint64 clampConcurrencyLimit(qint64 setting) { return std::clamp<qint64>(setting, 1, 5); }

std::vector<DownloadItem> DownloadQueue::nextItems(const std::vector<DownloadItem>& items) const {
  const auto holdsSlot = [](const DownloadItem& item) {
    const auto s = item.status();
    return s == DownloadStatus::downloading || s == DownloadStatus::merging || s == DownloadStatus::pausing;
  };
  const qint64 busy = std::count_if(items.begin(), items.end(), holdsSlot);
  // Goes negative when the limit drops below what is already running: limit 1 with 3 busy gives
  // -2, and nothing starts. The early return also keeps the countdown below from stepping past
  // zero.
  qint64 free = _limit - busy;
  std::vector<DownloadItem> next;
  if (free < 1) return next;
  for (const auto& item : items) {
    if (item.status() != DownloadStatus::pending) continue;
    next.push_back(item);
    if (--free == 0) break;
  }
  return next;
}

namespace {

// A pausing item is still stopping: the queue has not finished while one exists, or the
// after-downloads action would fire for a user who only pressed pause.
constexpr std::array kActiveWorkStatuses{
    DownloadStatus::downloading, DownloadStatus::queued,  DownloadStatus::pending, DownloadStatus::merging,
    DownloadStatus::extracting,  DownloadStatus::pausing, DownloadStatus::paused};

bool isActiveWork(DownloadStatus status) {
  return std::find(kActiveWorkStatuses.begin(), kActiveWorkStatuses.end(), status) !=
         kActiveWorkStatuses.end();
}

}  // namespace

bool hasActiveWork(const std::vector<DownloadItem>& items) {
  return std::any_of(items.begin(), items.end(),
                     [](const DownloadItem& item) { return isActiveWork(item.status()); });
}

// A list that was emptied, or whose items all failed, ends without a completed item and so does
// not count as finished.
bool queueJustFinished(const std::vector<DownloadItem>& previous, const std::vector<DownloadItem>& next) {
  return hasActiveWork(previous) && !hasActiveWork(next) &&
         std::any_of(next.begin(), next.end(),
                     [](const DownloadItem& item) { return item.status() == DownloadStatus::completed; });
}

bool hasActiveWork(const DownloadListSummary& summary) {
  return std::any_of(kActiveWorkStatuses.begin(), kActiveWorkStatuses.end(),
                     [&summary](DownloadStatus status) { return summary.count(status) > 0; });
}

bool queueJustFinished(const DownloadListSummary& previous, const DownloadListSummary& next) {
  return hasActiveWork(previous) && !hasActiveWork(next) && next.count(DownloadStatus::completed) > 0;
}

}  // namespace kestrin
