#pragma once

// Internals of the channel layer: the per-endpoint registry and event-loop context, the caller's
// pending call and the handler's reply state.
#include "kestrin/channels/method_channel.h"

#include <QMetaObject>
#include <QObject>
#include <QPromise>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace kestrin::channels::detail {

// What a handler answered, carried to the caller's event loop.
struct Outcome {
  enum class Kind { success, error, notImplemented };
  Kind kind = Kind::success;
  Value value;          // success
  std::string code;     // error
  std::string message;  // error; the reason of notImplemented
  Value details;        // error

  static Outcome success(Value value);
  static Outcome error(std::string code, std::string message, Value details);
  static Outcome notImplemented(std::string reason = {});
};

// The caller's side of one call. Completes its future exactly once; when the last owner lets go
// before any outcome arrived (the endpoints went away with the call or its answer still queued),
// the future fails with ChannelError "channel_closed" rather than never finishing.
class PendingCall {
 public:
  PendingCall(std::string channel, std::string method);
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall();

  QFuture<Value> future() { return _promise.future(); }
  void complete(Outcome outcome);

 private:
  std::mutex _mutex;
  bool _completed = false;
  QPromise<Value> _promise;
  std::string _channel;
  std::string _method;
};

// The handler's side of one call, shared by its MethodReply and the dispatch that created it.
// Answers once; the last owner answers "no_reply" when nobody did.
struct ReplyState {
  ReplyState(std::string channel, std::string method, std::weak_ptr<EndpointState> caller,
             std::shared_ptr<PendingCall> call);
  ReplyState(const ReplyState&) = delete;
  ReplyState& operator=(const ReplyState&) = delete;
  ~ReplyState();

  // false, and nothing sent, when the call was answered before; a repeated answer is logged
  // unless it is the dispatcher turning a late exception into an answer.
  bool answer(Outcome outcome, bool warnWhenRepeated = true);
  bool answered() const { return _answered.load(); }

  const std::string channel;
  const std::string method;

 private:
  void deliver(Outcome outcome);

  std::weak_ptr<EndpointState> _caller;
  std::shared_ptr<PendingCall> _call;
  std::atomic<bool> _answered{false};
};

// One endpoint: the handlers registered there and the object whose thread runs its deliveries.
struct EndpointState {
  explicit EndpointState(std::string name);
  EndpointState(const EndpointState&) = delete;
  EndpointState& operator=(const EndpointState&) = delete;
  ~EndpointState();

  void setHandler(const std::string& channel, MethodHandler handler);
  std::shared_ptr<const MethodHandler> handler(const std::string& channel);

  // Runs work on this endpoint's event loop, never inline. Work still queued when the endpoint
  // goes away is destroyed without running; a piece of work that owes an answer gives it from
  // its destructor.
  template <class Work>
  void post(Work work) {
    auto holder = std::make_shared<Work>(std::move(work));
    QObject* target = _context.get();
    QMetaObject::invokeMethod(
        target,
        [holder, target] {
          DispatchScope scope(target);
          (*holder)();
        },
        Qt::QueuedConnection);
  }

  // Enters the handler for the reply's channel, or answers not-implemented when there is none.
  void dispatch(const std::shared_ptr<ReplyState>& reply, const MethodCall& call);

  const std::string name;
  std::weak_ptr<EndpointState> peer;

 private:
  // Marks the context whose posted work runs on this thread now, so that an endpoint destroyed
  // from inside its own handler leaves the deletion of that context to the event loop.
  class DispatchScope {
   public:
    explicit DispatchScope(QObject* context);
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;
    ~DispatchScope();
    static bool isRunning(const QObject* context);

   private:
    const QObject* _previous;
  };

  std::unique_ptr<QObject> _context;
  std::mutex _mutex;
  std::unordered_map<std::string, std::shared_ptr<const MethodHandler>> _handlers;
};

// A call on its way to the handler's endpoint. Dropped unrun, because that endpoint went away
// with the call queued, its reply answers "no_reply" as the last owner lets go.
struct Delivery {
  std::weak_ptr<EndpointState> receiver;
  std::shared_ptr<ReplyState> reply;
  MethodCall call;

  void operator()();
};

}  // namespace kestrin::channels::detail
