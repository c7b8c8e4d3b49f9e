#pragma once

#include <kestrin/channels/method_channel.h>

#include <QFuture>

namespace kestrin {

// Opens the browser's settings page of the app's web extension.
class SafariExtensionService {
 public:
  static constexpr const char* kChannelName = "pellmoor/safari_extension";

  explicit SafariExtensionService(channels::Endpoint& endpoint);

  // True when the host opened the settings; every failure, and any answer but true, is false.
  QFuture<bool> openPreferences() const;

 private:
  channels::MethodChannel _channel;
};

}  // namespace kestrin
