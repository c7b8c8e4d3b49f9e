/*
 * Builds the tray menu at construction and keeps it in step with the app over one method channel.
 * Calls from the app arrive in handle, which creates the tray icon if there is none yet and then
 * goes to update or clear; both end in showLook for the icon and tooltip. Commands picked in the
 * menu travel the other way through send. The menu's actions exist from the start, so update and
 * clear use them unchecked, while showLook has to allow for a missing icon.
 */
#include "menu_bar_bridge.h"

#include <QAction>
#include <QCursor>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTextDocument>
#include <QWidget>

#include <string>

namespace kestrin::host {

namespace {

// The fallback covers a missing key and a value of another type; an empty string in the map is
// returned as it is.
QString textOr(const channels::Value& map, const char* key, const QString& fallback) {
  const auto entry = map.find(key);
  if (entry == map.end() || !entry->is_string()) return fallback;
  return QString::fromStdString(entry->get<std::string>());
}

// Exactly the Bool true; anything else, absent included, is false.
bool isTrue(const channels::Value& map, const char* key) {
  const auto entry = map.find(key);
  // The type test comes before the read, so the number 1 or the string "true" gives false.
  return entry != map.end() && entry->is_boolean() && entry->get<bool>();
}

}  // namespace

MenuBarBridge::MenuBarBridge(channels::Endpoint& host, Environment environment)
    : _channel(host, kChannelName), _environment(std::move(environment)) {
  _menu.setObjectName(QStringLiteral("menu-bar-menu"));
  _statusAction = _menu.addAction(menuText(QString::fromLatin1(kIdleStatus)));
  _statusAction->setObjectName(QStringLiteral("menu-bar-status"));
  _statusAction->setEnabled(false);
  _menu.addSeparator();
  // The last argument says whether the main window comes forward before the command is sent:
  // adding a link does this, pausing leaves the window as it is.
  addCommand("menu-bar-add-link", "Add Link...", "addLink", true);
  addCommand("menu-bar-add-from-clipboard", "Add from Clipboard", "addFromClipboard", true);
  _menu.addSeparator();
  _pauseAllAction = addCommand("menu-bar-pause-all", "Pause All", "pauseAll", false);
  _resumeAllAction = addCommand("menu-bar-resume-all", "Resume All", "resumeAll", false);
  // Both stay disabled until an update brings canPauseAll or canResumeAll as true.
  _pauseAllAction->setEnabled(false);
  _resumeAllAction->setEnabled(false);
  _menu.addSeparator();
  addCommand("menu-bar-show-window", "Show Kestrin", "showWindow", true);
  addCommand("menu-bar-quit", "Quit Kestrin", "quit", false);

  // The endpoint keeps the handler after the bridge is gone; then every call gets null.
  _channel.setMethodCallHandler([bridge = QPointer<MenuBarBridge>(this)](const channels::MethodCall& call,
                                                                         channels::MethodReply reply) {
    if (bridge.isNull()) {
      reply.success();
      return;
    }
    bridge->handle(call, std::move(reply));
  });
}

MenuBarBridge::~MenuBarBridge() = default;

QString MenuBarBridge::menuText(const QString& text) {
  QString escaped = text;
  // For example "Q&A" becomes "Q&&A", which the menu draws as "Q&A".
  return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString MenuBarBridge::plainToolTip(const QString& text) {
  // Text such as "<b>a</b>" has its angle brackets turned into entities, so they show as typed;
  // text without markup passes unchanged.
  return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

QAction* MenuBarBridge::addCommand(const char* objectName, const char* text, const char* method,
                                   bool bringsWindowForward) {
  QAction* action = _menu.addAction(QString::fromLatin1(text));
  action->setObjectName(QString::fromLatin1(objectName));
  // The lambda keeps the method pointer, not a copy of the text, so callers must pass a string
  // that outlives the menu, as a literal does.
  connect(action, &QAction::triggered, this, [this, method, bringsWindowForward] {
    if (bringsWindowForward) showAndFocus();
    send(method);
  });
  return action;
}

void MenuBarBridge::send(const char* method) const {
  // Not awaited: an app that does not answer a command leaves it without effect.
  (void)_channel.invokeMethod(method);
}

void MenuBarBridge::showAndFocus() const {
  QWidget* window = _environment.window ? _environment.window() : nullptr;
  if (window == nullptr) return;
  // Clears just the minimized bit, so a window that was maximized before it was minimized comes
  // back maximized.
  if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->show();
  window->raise();
  window->activateWindow();
}

void MenuBarBridge::handle(const channels::MethodCall& call, channels::MethodReply reply) {
  // Any call makes the item appear, one the host does not know included.
  ensureStatusItem();
  if (call.method == "update") {
    update(call.arguments);
  } else if (call.method == "clear") {
    clear();
  } else {
    channels::replyUnknownMethod(std::move(reply), call);
    // The reply has been moved away, so going on to the success below would answer with an emptied
    // object.
    return;
  }
  reply.success();
}

void MenuBarBridge::ensureStatusItem() {
  if (_trayIcon) return;
  _trayIcon = std::make_unique<QSystemTrayIcon>();
  // The icon does not own the menu. _menu is declared before _trayIcon and is therefore destroyed
  // after it.
  _trayIcon->setContextMenu(&_menu);
  // A click opens the menu, as a right click does: the item has nothing else to do.
  connect(_trayIcon.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) _menu.popup(QCursor::pos());
          });
  showLook(TrayIconState::idle, {});
  _trayIcon->show();
}

void MenuBarBridge::update(const channels::Value& arguments) {
  if (!arguments.is_object()) {
    clear();
    return;
  }
  const bool hasActive = isTrue(arguments, "hasActive");
  // Absent keys reset their part instead of keeping the last value: an update without canPauseAll
  // disables Pause All.
  _statusAction->setText(menuText(textOr(arguments, "statusLabel", QString::fromLatin1(kIdleStatus))));
  _pauseAllAction->setEnabled(isTrue(arguments, "canPauseAll"));
  _resumeAllAction->setEnabled(isTrue(arguments, "canResumeAll"));
  showLook(hasActive ? TrayIconState::active : TrayIconState::idle,
           hasActive ? textOr(arguments, "buttonTitle", {}) : QString());
}

void MenuBarBridge::clear() {
  _statusAction->setText(menuText(QString::fromLatin1(kIdleStatus)));
  _pauseAllAction->setEnabled(false);
  _resumeAllAction->setEnabled(false);
  showLook(TrayIconState::idle, {});
}

void MenuBarBridge::showLook(TrayIconState state, const QString& buttonTitle) {
  if (!_trayIcon) return;
  // The null check matters on the first call: _iconState already equals idle then, and comparing
  // states alone would leave the item without an icon.
  if (state != _iconState || _trayIcon->icon().isNull()) {
    _trayIcon->setIcon(state == TrayIconState::active ? _activeIcon : _idleIcon);
  }
  _iconState = state;
  const QString name = QString::fromLatin1(kItemName);
  _trayIcon->setToolTip(plainToolTip(buttonTitle.isEmpty() ? name : name + QLatin1Char(' ') + buttonTitle));
}

}  // namespace kestrin::host
