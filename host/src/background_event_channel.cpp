#include "background_event_channel.h"

namespace kestrin::host {

EventChannel::EventChannel(channels::Endpoint& host, std::string name) : _channel(host, std::move(name)) {
  _channel.setMethodCallHandler(
      [listening = _listening](const channels::MethodCall& call, channels::MethodReply reply) {
        if (call.method == "listen") {
          *listening = true;
          reply.success();
        } else if (call.method == "cancel") {
          *listening = false;
          reply.success();
        } else {
          channels::replyUnknownMethod(std::move(reply), call);
        }
      });
}

EventChannel::~EventChannel() { _channel.setMethodCallHandler({}); }

void EventChannel::send(channels::Value event) const {
  if (!_listening->load()) return;
  // Fire and forget: an app that has gone away or answers an error loses nothing here.
  (void)_channel.invokeMethod(kEventMethod, std::move(event));
}

}  // namespace kestrin::host
