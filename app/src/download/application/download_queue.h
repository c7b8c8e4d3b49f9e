#pragma once

#include "download/application/download_list_summary.h"
#include "download/domain/download_item.h"

#include <vector>

namespace kestrin {

// Picks the pending items that may start now, given how many transfers already hold a slot.
class DownloadQueue {
 public:
  explicit DownloadQueue(qint64 concurrencyLimit) : _limit(concurrencyLimit) {}

  // The newest pending items that fit: a downloading, merging or pausing item holds a slot, an
  // extracting one does not.
  std::vector<DownloadItem> nextItems(const std::vector<DownloadItem>& items) const;

 private:
  qint64 _limit;
};

// The setting as the queue takes it: 1..5.
qint64 clampConcurrencyLimit(qint64 setting);

// True while an item is downloading, queued, pending, pausing, merging, extracting or paused.
bool hasActiveWork(const std::vector<DownloadItem>& items);
// The list just ran out of work with at least one download completed.
bool queueJustFinished(const std::vector<DownloadItem>& previous, const std::vector<DownloadItem>& next);
// The same, read from the lists' summaries.
bool hasActiveWork(const DownloadListSummary& summary);
bool queueJustFinished(const DownloadListSummary& previous, const DownloadListSummary& next);

}  // namespace kestrin
