#pragma once

#include "tray_icons.h"

#include <kestrin/channels/method_channel.h>

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QSystemTrayIcon;
class QWidget;

namespace kestrin::host {

// The host's side of "pellmoor/menu_bar": an item in the desktop's system tray whose menu shows
// the app's download status and hands the user's commands to the app. The item appears with the
// first call on the channel and stays until the process ends.
class MenuBarBridge : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kChannelName = "pellmoor/menu_bar";
  static constexpr const char* kIdleStatus = "No active downloads";
  // The item's name for the desktop; the app's title of the moment follows it in the tooltip.
  static constexpr const char* kItemName = "Kestrin";

  struct Environment {
    // The main window, or none (before it exists, after it is gone).
    std::function<QWidget*()> window;
  };

  MenuBarBridge(channels::Endpoint& host, Environment environment);
  ~MenuBarBridge() override;

  // None until the first call on the channel.
  QSystemTrayIcon* trayIcon() const { return _trayIcon.get(); }
  QMenu* menu() { return &_menu; }
  TrayIconState iconState() const { return _iconState; }

  // Menu texts from the app with "&" kept as a character instead of marking a shortcut letter.
  static QString menuText(const QString& text);
  // The tooltip as plain text: text that Qt would take for markup is turned into markup that
  // shows it literally.
  static QString plainToolTip(const QString& text);

 private:
  void handle(const channels::MethodCall& call, channels::MethodReply reply);
  void ensureStatusItem();
  void update(const channels::Value& arguments);
  void clear();
  void showLook(TrayIconState state, const QString& buttonTitle);
  QAction* addCommand(const char* objectName, const char* text, const char* method, bool bringsWindowForward);
  void send(const char* method) const;
  void showAndFocus() const;

  channels::MethodChannel _channel;
  Environment _environment;
  QMenu _menu;
  QAction* _statusAction = nullptr;
  QAction* _pauseAllAction = nullptr;
  QAction* _resumeAllAction = nullptr;
  const QIcon _idleIcon = paintedTrayIcon(TrayIconState::idle);
  const QIcon _activeIcon = paintedTrayIcon(TrayIconState::active);
  std::unique_ptr<QSystemTrayIcon> _trayIcon;
  TrayIconState _iconState = TrayIconState::idle;
};

}  // namespace kestrin::host
