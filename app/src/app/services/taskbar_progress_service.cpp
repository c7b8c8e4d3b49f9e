/*
 * Both sync overloads end in the one taking a summary, which computes a snapshot and sends it as a
 * map over the channel.
 */
#include "app/services/taskbar_progress_service.h"

#include "app/services/status_snapshots.h"
#include "shell_api/channel_calls.h"

namespace kestrin {

TaskbarProgressService::TaskbarProgressService(channels::Endpoint& endpoint)
    : _channel(endpoint, kChannelName) {}

QFuture<void> TaskbarProgressService::sync(const std::vector<DownloadItem>& items) const {
  return sync(DownloadListSummary::of(items));
}

QFuture<void> TaskbarProgressService::sync(const DownloadListSummary& list) const {
  const auto snapshot = computeTaskbarProgressSnapshot(list);
  // With nothing active the host gets "clear" without arguments, not an "update" full of zeros.
  if (snapshot.activeCount <= 0) return clear();
  return channel_calls::invokeIgnoringMissingHandler(_channel, "update", snapshot.toChannelValue());
}

QFuture<void> TaskbarProgressService::clear() const {
  return channel_calls::invokeIgnoringMissingHandler(_channel, "clear");
}

}  // namespace kestrin
