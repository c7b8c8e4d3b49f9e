#pragma once

#include <kestrin/channels/method_channel.h>

#include <QObject>

#include <functional>

class QWidget;

namespace kestrin::host {

// The host's side of "pellmoor/window_control": the app's window and application commands, and
// the window manager's close, which it hands to the app as "closeRequested".
class WindowControlBridge : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kChannelName = "pellmoor/window_control";

  struct Environment {
    // The main window, or none (before it exists, after it is gone).
    std::function<QWidget*()> window;
    // Whether a hidden window can come back from the system tray; default: a tray exists.
    std::function<bool()> systemTrayAvailable;
    // Ends the process through the normal quit path.
    std::function<void()> quit;
  };

  WindowControlBridge(channels::Endpoint& host, Environment environment);

  // Asks the app what a close of the window means. An app that has no answer for it (its
  // handler is not installed yet, or it could not start it) gets the plain meaning: quit.
  void sendCloseRequested();

  // The normal quit: the event loop stops with 0, then aboutToQuit runs.
  static void quitApplication();

  // Brings the main window back from hidden or minimised, to the front and focused.
  void showAndFocus();

 private:
  void handle(const channels::MethodCall& call, channels::MethodReply reply);
  QWidget* window() const;
  void hideToTray();
  static void openExternalUrl(const channels::Value& arguments);

  channels::MethodChannel _channel;
  Environment _environment;
};

}  // namespace kestrin::host
