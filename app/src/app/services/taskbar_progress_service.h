#pragma once

#include "download/application/download_list_summary.h"
#include "download/domain/download_item.h"

#include <kestrin/channels/method_channel.h>

#include <QFuture>

#include <vector>

namespace kestrin {

// The Dock badge and the window title's progress.
class TaskbarProgressService {
 public:
  static constexpr const char* kChannelName = "pellmoor/taskbar_progress";

  explicit TaskbarProgressService(channels::Endpoint& endpoint);

  // Sends the progress while something downloads, otherwise clears it; a host without this
  // channel counts as done.
  QFuture<void> sync(const std::vector<DownloadItem>& items) const;
  QFuture<void> sync(const DownloadListSummary& list) const;
  QFuture<void> clear() const;

 private:
  channels::MethodChannel _channel;
};

}  // namespace kestrin
