#pragma once

#include <kestrin/channels/method_channel.h>

#include <QFuture>

#include <functional>

namespace kestrin {

// The main window's commands to the host, and the host's close request to the app.
class WindowControlService {
 public:
  static constexpr const char* kChannelName = "pellmoor/window_control";
  using CloseRequestHandler = std::function<QFuture<void>()>;

  explicit WindowControlService(channels::Endpoint& endpoint);

  // Each completes when the host answered; a host without this channel counts as done.
  QFuture<void> showAndFocus() const;
  QFuture<void> minimizeWindow() const;
  QFuture<void> toggleFullScreen() const;
  QFuture<void> exitApp() const;
  // trim: no transfer is active, so the app may give memory back while hidden.
  QFuture<void> hideToTray(bool trim) const;

  // Answers the host's "closeRequested" when the handler's future completes; an empty handler
  // removes it. Any other method the host sends is refused as unknown.
  void setCloseRequestHandler(CloseRequestHandler handler);

 private:
  channels::MethodChannel _channel;
};

}  // namespace kestrin
