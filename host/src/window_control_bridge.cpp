#include "window_control_bridge.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QFutureWatcher>
#include <QMetaObject>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QWidget>

namespace kestrin::host {

WindowControlBridge::WindowControlBridge(channels::Endpoint& host, Environment environment)
    : _channel(host, kChannelName), _environment(std::move(environment)) {
  if (!_environment.systemTrayAvailable) {
    _environment.systemTrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  }
  if (!_environment.quit) _environment.quit = &WindowControlBridge::quitApplication;
  _channel.setMethodCallHandler([this](const channels::MethodCall& call, channels::MethodReply reply) {
    handle(call, std::move(reply));
  });
}

void WindowControlBridge::quitApplication() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  // exit() rather than quit(): quit() would first close the window, and the window hands a
  // close to the app, which is how this request may have started.
  QMetaObject::invokeMethod(
      app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

QWidget* WindowControlBridge::window() const { return _environment.window ? _environment.window() : nullptr; }

void WindowControlBridge::handle(const channels::MethodCall& call, channels::MethodReply reply) {
  const std::string& method = call.method;
  if (method == "hideToTray" || method == "minimizeToTaskbar") {
    hideToTray();
  } else if (method == "minimizeWindow") {
    if (QWidget* w = window()) w->showMinimized();
  } else if (method == "toggleFullScreen") {
    if (QWidget* w = window()) {
      if (w->isFullScreen()) {
        w->setWindowState(w->windowState() & ~Qt::WindowFullScreen);
        w->show();
      } else {
        w->showFullScreen();
      }
    }
  } else if (method == "showAndFocus") {
    showAndFocus();
  } else if (method == "exitApp") {
    _environment.quit();
  } else if (method == "openExternalUrl") {
    openExternalUrl(call.arguments);
  } else {
    reply.notImplemented();
    return;
  }
  reply.success();
}

void WindowControlBridge::hideToTray() {
  QWidget* w = window();
  if (w == nullptr) return;
  // Without a tray there is nothing to bring a hidden window back from: minimise it instead.
  if (_environment.systemTrayAvailable()) {
    w->hide();
  } else {
    w->showMinimized();
  }
}

void WindowControlBridge::showAndFocus() {
  QWidget* w = window();
  if (w == nullptr) return;
  if (w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
  w->show();
  w->raise();
  w->activateWindow();
}

void WindowControlBridge::openExternalUrl(const channels::Value& arguments) {
  if (!arguments.is_object()) return;
  const auto entry = arguments.find("url");
  if (entry == arguments.end() || !entry->is_string()) return;
  const QUrl url(QString::fromStdString(entry->get<std::string>()), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return;
  // Only web pages: any other scheme could start a program or open a local file.
  if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) return;
  QDesktopServices::openUrl(url);
}

void WindowControlBridge::sendCloseRequested() {
  QFuture<channels::Value> answer = _channel.invokeMethod("closeRequested");
  auto* watcher = new QFutureWatcher<channels::Value>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
    watcher->deleteLater();
    try {
      watcher->future().waitForFinished();
    } catch (const channels::MissingPluginError&) {
      _environment.quit();
    } catch (const std::exception& e) {
      qWarning().noquote() << "[WindowControl] the app could not handle the close:" << e.what();
    }
  });
  watcher->setFuture(answer);
}

}  // namespace kestrin::host
