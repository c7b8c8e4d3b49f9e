/*
 * Carries a call to the receiving endpoint's event loop, runs the handler there and carries the
 * outcome back to the caller's loop. A Delivery hands its ReplyState to dispatch(), which looks up
 * the handler; the first answer moves the PendingCall into work posted to the caller, and that
 * work completes the future. Ownership covers the other paths: a ReplyState released unanswered
 * answers "no_reply", and a PendingCall released uncompleted fails as "channel_closed". Deliveries
 * and replies hold endpoints weakly, so queued work does not keep a destroyed endpoint alive.
 */
#include "endpoint_state.h"

#include <QDebug>
#include <QThread>

#include <exception>

namespace kestrin::channels::detail {

namespace {
// Null while this thread runs no posted endpoint work. It is per thread, so work running on one
// thread does not affect an endpoint destroyed on another.
thread_local const QObject* tRunningContext = nullptr;

QString describe(const std::string& method, const std::string& channel) {
  return QString::fromStdString(method) + " on " + QString::fromStdString(channel);
}
}  // namespace

Outcome Outcome::success(Value value) {
  Outcome o;
  o.kind = Kind::success;
  o.value = std::move(value);
  return o;
}

Outcome Outcome::error(std::string code, std::string message, Value details) {
  Outcome o;
  o.kind = Kind::error;
  o.code = std::move(code);
  o.message = std::move(message);
  o.details = std::move(details);
  return o;
}

Outcome Outcome::notImplemented(std::string reason) {
  Outcome o;
  o.kind = Kind::notImplemented;
  o.message = std::move(reason);
  return o;
}

PendingCall::PendingCall(std::string channel, std::string method)
    : _channel(std::move(channel)), _method(std::move(method)) {
  _promise.start();
}

// Runs for a completed call too, where complete() returns early. It acts before _promise is
// destroyed, because a QPromise destroyed unfinished cancels its future instead of giving it an
// exception.
PendingCall::~PendingCall() {
  complete(Outcome::error(
      "channel_closed", "The channel " + _channel + " closed before " + _method + " was answered", nullptr));
}

void PendingCall::complete(Outcome outcome) {
  std::lock_guard lock(_mutex);
  if (_completed) return;
  _completed = true;
  switch (outcome.kind) {
    case Outcome::Kind::success:
      _promise.addResult(std::move(outcome.value));
      break;
    case Outcome::Kind::error:
      _promise.setException(std::make_exception_ptr(
          ChannelError(std::move(outcome.code), std::move(outcome.message), std::move(outcome.details))));
      break;
    case Outcome::Kind::notImplemented:
      // The error names this call's own channel and method: a handler that throws
      // MissingPluginError("x", "y", "gone") passes on just the reason "gone".
      _promise.setException(
          std::make_exception_ptr(MissingPluginError(_channel, _method, std::move(outcome.message))));
      break;
  }
  _promise.finish();
}

ReplyState::ReplyState(std::string channel, std::string method, std::weak_ptr<EndpointState> caller,
                       std::shared_ptr<PendingCall> call)
    : channel(std::move(channel)),
      method(std::move(method)),
      _caller(std::move(caller)),
      _call(std::move(call)) {}

ReplyState::~ReplyState() {
  if (_answered.exchange(true)) return;
  deliver(
      Outcome::error("no_reply", "The handler of " + method + " on " + channel + " did not reply", nullptr));
}

bool ReplyState::answer(Outcome outcome, bool warnWhenRepeated) {
  // The exchange picks one winner when several threads answer at once; the others see true and
  // send nothing.
  if (_answered.exchange(true)) {
    if (warnWhenRepeated)
      qWarning().noquote() << "[Channels] ignored a second reply to" << describe(method, channel);
    return false;
  }
  deliver(std::move(outcome));
  return true;
}

void ReplyState::deliver(Outcome outcome) {
  auto call = std::move(_call);
  // A caller that is gone lets go of its call here, which fails it as "channel_closed".
  auto caller = _caller.lock();
  if (!call || !caller) return;
  caller->post([call = std::move(call), outcome = std::move(outcome)]() mutable {
    call->complete(std::move(outcome));
  });
}

// The destructor puts the earlier context back, so a handler that runs a nested event loop, and
// with it other endpoint work, still counts as running afterwards.
EndpointState::DispatchScope::DispatchScope(QObject* context) : _previous(tRunningContext) {
  tRunningContext = context;
}

EndpointState::DispatchScope::~DispatchScope() { tRunningContext = _previous; }

bool EndpointState::DispatchScope::isRunning(const QObject* context) { return tRunningContext == context; }

EndpointState::EndpointState(std::string name)
    : name(std::move(name)), _context(std::make_unique<QObject>()) {
  // The member is spelled out because the parameter of the same name was moved from above.
  _context->setObjectName(QStringLiteral("kestrin-channels-") + QString::fromStdString(this->name));
}

EndpointState::~EndpointState() {
  // Deleting the context drops the work still queued for it, which answers what it owed. From
  // inside that context's own posted work, or from another thread, the event loop does it.
  QObject* context = _context.release();
  if (DispatchScope::isRunning(context) || context->thread() != QThread::currentThread())
    context->deleteLater();
  else
    delete context;
}

void EndpointState::setHandler(const std::string& channel, MethodHandler handler) {
  std::lock_guard lock(_mutex);
  if (handler)
    _handlers[channel] = std::make_shared<const MethodHandler>(std::move(handler));
  else
    _handlers.erase(channel);
}

std::shared_ptr<const MethodHandler> EndpointState::handler(const std::string& channel) {
  std::lock_guard lock(_mutex);
  auto it = _handlers.find(channel);
  return it == _handlers.end() ? nullptr : it->second;
}

void EndpointState::dispatch(const std::shared_ptr<ReplyState>& reply, const MethodCall& call) {
  // The handler runs outside the lock and on its own reference, so it may replace or remove
  // itself while it runs.
  const auto handler = this->handler(reply->channel);
  if (!handler) {
    reply->answer(Outcome::notImplemented());
    return;
  }
  const auto failed = [&](const char* what) {
    qWarning().noquote() << "[Channels] handler of" << describe(call.method, reply->channel)
                         << "failed:" << what;
  };
  // Both channel errors derive from std::runtime_error, so their clauses must precede the general
  // one, which would reduce them to the code "error".
  try {
    (*handler)(call, MethodReply(reply));
  } catch (const ChannelError& e) {
    failed(e.what());
    // message() is sent rather than what(), which falls back to the code: ChannelError("busy")
    // arrives with an empty message, not with "busy".
    reply->answer(Outcome::error(e.code(), e.message(), e.details()), false);
  } catch (const MissingPluginError& e) {
    reply->answer(Outcome::notImplemented(e.reason()), false);
  } catch (const std::exception& e) {
    failed(e.what());
    reply->answer(Outcome::error("error", e.what(), nullptr), false);
  } catch (...) {
    failed("unknown exception");
    reply->answer(Outcome::error("error", "unknown exception", nullptr), false);
  }
}

void Delivery::operator()() {
  // The reply is taken out of the work so that this call's reference ends on return. When the
  // handler dropped its MethodReply unanswered, that is the moment "no_reply" is sent.
  auto state = std::move(reply);
  if (auto target = receiver.lock())
    target->dispatch(state, call);
  else
    state->answer(Outcome::notImplemented());
}

}  // namespace kestrin::channels::detail
