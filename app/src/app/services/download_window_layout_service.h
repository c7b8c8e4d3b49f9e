#pragma once

#include <kestrin/channels/method_channel.h>

#include <QFuture>
#include <QSize>

namespace kestrin {

// Asks the host to size the window for the compact or the full downloads layout.
class DownloadWindowLayoutService {
 public:
  static constexpr const char* kChannelName = "pellmoor/window_layout";
  static constexpr QSize kCompactSize{1120, 560};
  static constexpr QSize kFullSize{1280, 720};

  explicit DownloadWindowLayoutService(channels::Endpoint& endpoint);

  // The compact layout is also locked to its size. A host that does not size windows (the usual
  // case) counts as done.
  QFuture<void> applyDownloadLayout(bool compact) const;

 private:
  channels::MethodChannel _channel;
};

}  // namespace kestrin
