/*
 * Asks the host over a method channel; the type test comes first, so get<bool>() is reached only
 * for a boolean answer.
 */
#include "app/services/safari_extension_service.h"

namespace kestrin {

SafariExtensionService::SafariExtensionService(channels::Endpoint& endpoint)
    : _channel(endpoint, kChannelName) {}

QFuture<bool> SafariExtensionService::openPreferences() const {
  return _channel.invokeMethod("openPreferences")
      .then([](const channels::Value& answer) { return answer.is_boolean() && answer.get<bool>(); })
      .onFailed([] { return false; });
}

}  // namespace kestrin
