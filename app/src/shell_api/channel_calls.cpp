/*
 * Links QFuture outcomes to channel outcomes in both directions: an outgoing call loses its answer
 * and its missing-handler failure, while an incoming call gets its reply from how the handler's
 * future ends, be it success, failure or cancellation.
 */
#include "shell_api/channel_calls.h"

#include <memory>
#include <utility>

namespace kestrin::channel_calls {

QFuture<void> invokeIgnoringMissingHandler(const channels::MethodChannel& channel, std::string method,
                                           channels::Value arguments) {
  // The answer is dropped first because onFailed must return the type of the future it is attached
  // to, here void.
  return channel.invokeMethod(std::move(method), std::move(arguments))
      .then([](const channels::Value&) {})
      .onFailed([](const channels::MissingPluginError&) {});
}

void answerFailure(channels::MethodReply& reply, const std::exception_ptr& error) {
  // Clauses are tried in order, so the channel errors stand ahead of the general ones. A
  // std::runtime_error("disk full") goes out as code "error" with message "disk full".
  try {
    std::rethrow_exception(error);
  } catch (const channels::ChannelError& e) {
    reply.error(e.code(), e.message(), e.details());
  } catch (const channels::MissingPluginError& e) {
    reply.notImplemented(e.reason());
  } catch (const std::exception& e) {
    reply.error("error", e.what());
  } catch (...) {
    reply.error("error", "unknown failure");
  }
}

void answerWhenDone(QFuture<void> work, channels::MethodReply reply) {
  // Continuations are copied around, the reply can only move: share it.
  auto shared = std::make_shared<channels::MethodReply>(std::move(reply));
  work.then([shared] { shared->success(); })
      .onFailed([shared] { answerFailure(*shared, std::current_exception()); })
      .onCanceled([shared] { shared->error("cancelled", "The handler was cancelled"); });
}

}  // namespace kestrin::channel_calls
