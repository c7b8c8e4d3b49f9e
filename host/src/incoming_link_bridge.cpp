#include "incoming_link_bridge.h"

#include <kestrin/shared_store/shared_store.h>

#include <QDebug>

#include <exception>
#include <utility>

namespace kestrin::host {

IncomingLinkBridge::IncomingLinkBridge(channels::Endpoint& host, SharedStore* store)
    : _channel(host, kChannelName), _store(store) {
  _channel.setMethodCallHandler([this](const channels::MethodCall& call, channels::MethodReply reply) {
    if (call.method == "initialUrl") {
      const std::optional<QString> taken = std::exchange(_initialUrl, std::nullopt);
      reply.success(taken ? channels::Value(taken->toStdString()) : channels::Value());
    } else if (call.method == "pendingHandoffs") {
      reply.success(drainPendingHandoffs());
    } else {
      reply.notImplemented();
    }
  });
}

void IncomingLinkBridge::open(const QString& url) {
  _initialUrl = url;
  // Nobody waits for the app's answer; an app that listens for no links yet simply has none.
  _channel.invokeMethod("openUrl", url.toStdString());
}

void IncomingLinkBridge::notifyHandoffsAvailable() { _channel.invokeMethod("handoffsAvailable"); }

channels::Value IncomingLinkBridge::drainPendingHandoffs() {
  channels::Value list = channels::Value::array();
  if (_store == nullptr) return list;
  try {
    for (const auto& handoff : _store->takePendingHandoffs()) {
      // The store's JSON keeps its keys sorted; the channel's keeps them in the order given.
      list.push_back(channels::Value::parse(handoff.dump()));
    }
  } catch (const std::exception& e) {
    qWarning().noquote() << "[IncomingLinks] cannot read the hand-off queue:" << e.what();
    return channels::Value::array();
  }
  return list;
}

}  // namespace kestrin::host
