/*
 * Sends window commands to the host and answers its close request over one shared channel.
 * Commands go through invokeIgnoringMissingHandler, so their futures fail only for errors other
 * than a missing handler. The close request runs the other way: the installed handler returns a
 * future, and its end decides the reply.
 */
#include "shell_api/window_control_service.h"

#include "shell_api/channel_calls.h"

#include <utility>

namespace kestrin {

WindowControlService::WindowControlService(channels::Endpoint& endpoint) : _channel(endpoint, kChannelName) {}

QFuture<void> WindowControlService::showAndFocus() const {
  return channel_calls::invokeIgnoringMissingHandler(_channel, "showAndFocus");
}

QFuture<void> WindowControlService::minimizeWindow() const {
  return channel_calls::invokeIgnoringMissingHandler(_channel, "minimizeWindow");
}

QFuture<void> WindowControlService::toggleFullScreen() const {
  return channel_calls::invokeIgnoringMissingHandler(_channel, "toggleFullScreen");
}

QFuture<void> WindowControlService::exitApp() const {
  return channel_calls::invokeIgnoringMissingHandler(_channel, "exitApp");
}

QFuture<void> WindowControlService::hideToTray(bool trim) const {
  return channel_calls::invokeIgnoringMissingHandler(_channel, "hideToTray", channels::Value{{"trim", trim}});
}

void WindowControlService::setCloseRequestHandler(CloseRequestHandler handler) {
  // Tested before wrapping, because the lambda below would count as a handler even around an empty
  // function, and calling that would throw.
  if (!handler) {
    _channel.setMethodCallHandler({});
    return;
  }
  _channel.setMethodCallHandler(
      [handler = std::move(handler)](const channels::MethodCall& call, channels::MethodReply reply) {
        if (call.method != "closeRequested") {
          channels::replyUnknownMethod(std::move(reply), call);
          return;
        }
        QFuture<void> work;
        // A handler may throw before it returns a future, and then nothing would be left to answer
        // the host; failures inside the future are left to answerWhenDone.
        try {
          work = handler();
        } catch (...) {
          channel_calls::answerFailure(reply, std::current_exception());
          return;
        }
        channel_calls::answerWhenDone(std::move(work), std::move(reply));
      });
}

}  // namespace kestrin
