#pragma once

#include <kestrin/channels/method_channel.h>

#include <QString>

#include <optional>

namespace kestrin {
class SharedStore;
}

namespace kestrin::host {

// The host's side of "pellmoor/incoming_links": links handed to the program from outside (on
// its command line, as a desktop opens a link with it) and the hand-offs that the browser
// extension queued in the shared store.
class IncomingLinkBridge {
 public:
  static constexpr const char* kChannelName = "pellmoor/incoming_links";

  // store may be null: then there are never hand-offs.
  IncomingLinkBridge(channels::Endpoint& host, SharedStore* store);

  // Keeps the link as the one the app fetches with "initialUrl" (replacing any earlier one) and
  // sends it to the app as "openUrl" at once; the app skips a link it already handled.
  void open(const QString& url);
  // Tells the app that the queue may hold hand-offs.
  void notifyHandoffsAvailable();

  const std::optional<QString>& initialUrl() const { return _initialUrl; }

 private:
  channels::Value drainPendingHandoffs();

  channels::MethodChannel _channel;
  SharedStore* _store;
  std::optional<QString> _initialUrl;
};

}  // namespace kestrin::host
