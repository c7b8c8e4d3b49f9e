/*
 * Sends the host the window size for the chosen downloads layout as a single channel call.
 */
#include "app/services/download_window_layout_service.h"

#include "shell_api/channel_calls.h"

namespace kestrin {

DownloadWindowLayoutService::DownloadWindowLayoutService(channels::Endpoint& endpoint)
    : _channel(endpoint, kChannelName) {}

QFuture<void> DownloadWindowLayoutService::applyDownloadLayout(bool compact) const {
  const QSize size = compact ? kCompactSize : kFullSize;
  channels::Value arguments = channels::Value::object();
  // Compact sends 1120 by 560 with locked true; full sends 1280 by 720 with locked false.
  arguments["compact"] = compact;
  arguments["width"] = size.width();
  arguments["height"] = size.height();
  arguments["locked"] = compact;
  return channel_calls::invokeIgnoringMissingHandler(_channel, "applyDownloadLayout", std::move(arguments));
}

}  // namespace kestrin
