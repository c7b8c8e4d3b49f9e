/*
 * Links the app to the host's menu-bar item in both directions over one channel. Outgoing lists
 * are reduced to a summary and then a snapshot, while incoming method names are turned into
 * commands whose outcome is sent back as the reply.
 */
#include "app/services/menu_bar_service.h"

#include "shell_api/channel_calls.h"

#include <utility>

namespace kestrin {

MenuBarService::MenuBarService(channels::Endpoint& endpoint) : _channel(endpoint, kChannelName) {}

QFuture<void> MenuBarService::sync(const std::vector<DownloadItem>& items) const {
  return sync(DownloadListSummary::of(items));
}

QFuture<void> MenuBarService::sync(const DownloadListSummary& list) const {
  return channel_calls::invokeIgnoringMissingHandler(_channel, "update",
                                                     computeMenuBarSnapshot(list).toChannelValue());
}

QFuture<void> MenuBarService::clear() const {
  return channel_calls::invokeIgnoringMissingHandler(_channel, "clear");
}

void MenuBarService::setCommandHandler(CommandHandler handler) {
  // An empty handler must clear the channel's own handler; wrapped in the lambda below, it would
  // be called and throw on each command.
  if (!handler) {
    _channel.setMethodCallHandler({});
    return;
  }
  _channel.setMethodCallHandler(
      [handler = std::move(handler)](const channels::MethodCall& call, channels::MethodReply reply) {
        const auto command = menuBarCommandFromMethod(call.method);
        if (!command) {
          channels::replyUnknownMethod(std::move(reply), call);
          return;
        }
        QFuture<void> work;
        try {
          // The handler can fail by throwing here or later through its future. Both ways end in a
          // reply to the host.
          work = handler(*command);
        } catch (...) {
          channel_calls::answerFailure(reply, std::current_exception());
          return;
        }
        channel_calls::answerWhenDone(std::move(work), std::move(reply));
      });
}

}  // namespace kestrin
