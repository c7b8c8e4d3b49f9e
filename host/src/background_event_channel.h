#pragma once

#include <kestrin/channels/method_channel.h>

#include <atomic>
#include <memory>
#include <string>

namespace kestrin::host {

// A stream of events from the host to the app over a method channel. The app starts listening
// with "listen" (its arguments are ignored) and stops with "cancel"; both are answered null.
// While it listens, every event reaches it as a host-to-app call of "event" whose argument is
// the event; the host does not wait for an answer. Events sent while nobody listens are lost:
// there is no buffer and no replay for a later listener.
class EventChannel {
 public:
  static constexpr const char* kEventMethod = "event";

  EventChannel(channels::Endpoint& host, std::string name);
  ~EventChannel();
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  // Safe to ask from any thread.
  bool hasListener() const { return _listening->load(); }
  void send(channels::Value event) const;

 private:
  channels::MethodChannel _channel;
  // Shared with the handler, which the endpoint may keep a little longer than this object.
  std::shared_ptr<std::atomic<bool>> _listening = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace kestrin::host
