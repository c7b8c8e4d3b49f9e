/*
 * Starts calls and builds the errors their futures carry. invokeMethod() posts a Delivery to the
 * peer of the channel's endpoint, together with a ReplyState that owns the caller's PendingCall;
 * from there the event loops of the two endpoints take over. A channel holds its endpoint weakly,
 * so it may outlive it.
 */
#include "endpoint_state.h"

namespace kestrin::channels {

namespace {
std::string missingText(const std::string& channel, const std::string& method) {
  return "No implementation found for method " + method + " on channel " + channel;
}
}  // namespace

MissingPluginError::MissingPluginError(std::string channel, std::string method, std::string reason)
    : std::runtime_error(missingText(channel, method)),
      _channel(std::move(channel)),
      _method(std::move(method)),
      _reason(std::move(reason)) {}

// The base is initialised first, while code and message still hold their text; the moves into the
// members come after.
ChannelError::ChannelError(std::string code, std::string message, Value details)
    : std::runtime_error(message.empty() ? code : message),
      _code(std::move(code)),
      _message(std::move(message)),
      _details(std::move(details)) {}

std::string unknownMethodMessage(std::string_view method) { return "Unknown method " + std::string(method); }

void replyUnknownMethod(MethodReply reply, const MethodCall& call) {
  reply.notImplemented(unknownMethodMessage(call.method));
}

Endpoint::Endpoint(std::string name) : _state(std::make_shared<detail::EndpointState>(std::move(name))) {}

Endpoint::~Endpoint() = default;

const std::string& Endpoint::name() const { return _state->name; }

Messenger::Messenger() : _host(new Endpoint("host")), _app(new Endpoint("app")) {
  // The peer links are weak, so the two endpoints do not keep each other alive.
  _host->_state->peer = _app->_state;
  _app->_state->peer = _host->_state;
}

// Members are destroyed in reverse order, app before host. Answers that the app's dropped
// deliveries post to the host are therefore dropped in turn, and those calls end as
// "channel_closed" rather than "no_reply".
Messenger::~Messenger() = default;

MethodChannel::MethodChannel(Endpoint& endpoint, std::string name)
    : _endpoint(endpoint._state), _name(std::move(name)) {}

QFuture<Value> MethodChannel::invokeMethod(std::string method, Value arguments) const {
  auto call = std::make_shared<detail::PendingCall>(_name, method);
  QFuture<Value> future = call->future();
  auto own = _endpoint.lock();
  if (!own) return future;  // dropping the only owner fails the call as "channel_closed"
  auto reply = std::make_shared<detail::ReplyState>(_name, method, own, std::move(call));
  auto peer = own->peer.lock();
  if (!peer) {
    // Even this answer is posted to the caller's own loop and does not complete the future inline,
    // unlike the closed case above.
    reply->answer(detail::Outcome::notImplemented());
    return future;
  }
  peer->post(detail::Delivery{peer, std::move(reply), MethodCall{std::move(method), std::move(arguments)}});
  return future;
}

void MethodChannel::setMethodCallHandler(MethodHandler handler) {
  if (auto own = _endpoint.lock()) own->setHandler(_name, std::move(handler));
}

}  // namespace kestrin::channels
