#pragma once

// Named method channels between the host window and the app code, which share one process.
//
// A Messenger has two endpoints, host() and app(). A MethodChannel on one endpoint calls the
// handler that the other endpoint registered under the same channel name, so the host and the app
// each hold a channel called, say, "pellmoor/window_control" and talk through it in both
// directions.
//
// Delivery is always asynchronous: a call is posted to the event loop of the receiving endpoint
// and its outcome is posted back to the caller's, so a handler is never entered inside
// invokeMethod() and a future never completes inside MethodReply::success(). Calls on one channel
// reach the handler in the order they were made. Endpoints belong to the thread that created the
// Messenger (a QCoreApplication must exist there); invokeMethod() and the answers of a
// MethodReply may be used from any thread.
//
// Values are JSON (nlohmann::ordered_json): maps keep the order in which their keys were
// inserted, because the host shows and forwards several maps exactly as the app built them. Do
// not route channel values through QVariantMap or QJsonObject; both sort their keys.
#include <QFuture>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrin::channels {

// Maps keep insertion order; null stands for "no value".
using Value = nlohmann::ordered_json;

struct MethodCall {
  std::string method;
  Value arguments;
};

// The other side has no handler for the channel, or its handler answered not-implemented.
class MissingPluginError : public std::runtime_error {
 public:
  MissingPluginError(std::string channel, std::string method, std::string reason = {});

  const std::string& channel() const { return _channel; }
  const std::string& method() const { return _method; }
  // Why the handler refused, when it said ("Unknown method x"); empty when no handler exists.
  const std::string& reason() const { return _reason; }

 private:
  std::string _channel;
  std::string _method;
  std::string _reason;
};

// An error answered by the other side: a code, a message and optional details. what() is the
// message, or the code when the message is empty.
class ChannelError : public std::runtime_error {
 public:
  ChannelError(std::string code, std::string message = {}, Value details = nullptr);

  const std::string& code() const { return _code; }
  const std::string& message() const { return _message; }
  const Value& details() const { return _details; }

 private:
  std::string _code;
  std::string _message;
  Value _details;
};

namespace detail {
struct ReplyState;
struct EndpointState;
}  // namespace detail

// The answer to one incoming call. It answers exactly once: a second answer is ignored (and
// logged). A reply destroyed without an answer answers error("no_reply", ...), so a caller never
// waits for ever. Move-only; a moved-from reply holds no call, ignores answers and reports
// answered() as true.
class MethodReply {
 public:
  MethodReply(MethodReply&& other) noexcept;
  MethodReply& operator=(MethodReply&& other) noexcept;
  MethodReply(const MethodReply&) = delete;
  MethodReply& operator=(const MethodReply&) = delete;
  ~MethodReply();

  void success(Value result = nullptr);
  void error(std::string code, std::string message = {}, Value details = nullptr);
  // The caller receives MissingPluginError, as when no handler exists at all.
  void notImplemented();
  // The same, with the handler's reason kept in MissingPluginError::reason().
  void notImplemented(std::string reason);

  bool answered() const;

 private:
  friend struct detail::EndpointState;
  explicit MethodReply(std::shared_ptr<detail::ReplyState> state);

  std::shared_ptr<detail::ReplyState> _state;
};

// A handler may answer inside the call or keep the reply and answer later, from any thread. An
// exception thrown out of the handler before it answered becomes the answer: ChannelError as an
// error reply with its code, message and details, MissingPluginError as not-implemented, any
// other exception as error("error", what()).
using MethodHandler = std::function<void(const MethodCall&, MethodReply)>;

// "Unknown method " followed by the name: the text of a refused method name.
std::string unknownMethodMessage(std::string_view method);

// Refuses a method the handler does not know: the caller receives MissingPluginError, whose
// reason() is unknownMethodMessage(call.method).
void replyUnknownMethod(MethodReply reply, const MethodCall& call);

class Messenger;

// One side of the Messenger. Handlers registered here answer the calls that channels of the
// other endpoint make.
class Endpoint {
 public:
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;
  ~Endpoint();

  // "host" or "app", for logs.
  const std::string& name() const;

 private:
  friend class Messenger;
  friend class MethodChannel;
  explicit Endpoint(std::string name);

  std::shared_ptr<detail::EndpointState> _state;
};

// The one link between the host and the app code of a process. The host owns it and hands app()
// to the app code. Destroy it on the thread that created it; calls still queued or unanswered
// then fail with ChannelError "channel_closed".
class Messenger {
 public:
  Messenger();
  Messenger(const Messenger&) = delete;
  Messenger& operator=(const Messenger&) = delete;
  ~Messenger();

  Endpoint& host() { return *_host; }
  Endpoint& app() { return *_app; }

 private:
  std::unique_ptr<Endpoint> _host;
  std::unique_ptr<Endpoint> _app;
};

// A named channel on one endpoint. Cheap to copy; a copy talks on the same channel. A handler
// stays registered with the endpoint after the channel object is gone, until it is replaced or
// removed. A channel whose endpoint was destroyed fails every call with ChannelError
// "channel_closed" and ignores handlers.
class MethodChannel {
 public:
  MethodChannel(Endpoint& endpoint, std::string name);

  const std::string& name() const { return _name; }

  // Calls the handler that the other endpoint registered for this channel name. The future fails
  // with MissingPluginError when there is none or it answered not-implemented, and with
  // ChannelError when it answered an error.
  QFuture<Value> invokeMethod(std::string method, Value arguments = nullptr) const;

  // Installs the handler for calls from the other endpoint on this channel, replacing any earlier
  // one; an empty function removes it. Calls already queued meet whichever handler is installed
  // when they arrive.
  void setMethodCallHandler(MethodHandler handler);

 private:
  std::weak_ptr<detail::EndpointState> _endpoint;
  std::string _name;
};

}  // namespace kestrin::channels
