#pragma once

#include "app/app_services.h"
#include "app/views/root/kestrin_app.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

namespace kestrin {

// Everything the app builds for the life of the process, in the host's window: the services and
// the root view. It ends at the application's aboutToQuit, once the history writes submitted so
// far have landed, or with the window, whichever comes first; the root view always goes before
// the services it uses.
class AppSession : public QObject {
 public:
  // Owned by the window.
  AppSession(Platform platform, QWidget* window);
  ~AppSession() override;

  // Resumes persisted torrents, then builds the services and the root view: at once when there
  // is nothing to resume, so that the window's first frame is already the app's.
  void start();

  // Null before the root view exists and after the end.
  AppServices* services() const { return _services.get(); }
  KestrinApp* root() const { return _root.data(); }

 private:
  void showRootView();
  void finish();
  void tearDown();

  std::optional<Platform> _platform;
  QPointer<QWidget> _window;
  std::unique_ptr<AppServices> _services;
  QPointer<KestrinApp> _root;
};

}  // namespace kestrin
