#pragma once

#include <kestrin/channels/method_channel.h>

#include <QFuture>

#include <exception>
#include <string>

// How the desktop services talk to the host: a missing handler on the host side is not a
// failure (the host may simply not offer that channel), everything else is.
namespace kestrin::channel_calls {

// Calls method and completes when the host answered; only MissingPluginError is swallowed.
QFuture<void> invokeIgnoringMissingHandler(const channels::MethodChannel& channel, std::string method,
                                           channels::Value arguments = nullptr);

// Answers reply when work completes: success with no value, or the failure as the caller's
// error (ChannelError keeps its code, MissingPluginError becomes not-implemented).
void answerWhenDone(QFuture<void> work, channels::MethodReply reply);

// The reply for a handler that failed with error.
void answerFailure(channels::MethodReply& reply, const std::exception_ptr& error);

}  // namespace kestrin::channel_calls
