/*
 * Carries the app from start to quit: torrents are resumed first, then the services are built and
 * the root view is put in the window. When the application is about to quit, pending history
 * writes get a limited time to land before view and services are torn down.
 */
#include "app/views/root/app_session.h"

#include "app/startup/torrent_resume.h"
#include "app/views/root/kestrin_app.h"
#include "shell_api/app_quit.h"

#include <QCoreApplication>
#include <QDebug>

namespace kestrin {

AppSession::AppSession(Platform platform, QWidget* window)
    : QObject(window), _platform(std::move(platform)), _window(window) {
  connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &AppSession::finish);
}

AppSession::~AppSession() { tearDown(); }

void AppSession::start() {
  QFuture<void> torrents =
      resumePersistedTorrents(this, TorrentResumeSteps::engine(_platform->folders, *_platform->preferences));
  if (torrents.isFinished()) {
    showRootView();
  } else {
    torrents.then(this, [this] { showRootView(); });
  }
}

void AppSession::showRootView() {
  // The platform is given away below, so a second call ends here.
  if (!_window || !_platform) return;
  _services = std::make_unique<AppServices>(std::move(*_platform));
  _platform.reset();
  _services->start();
  _root = new KestrinApp(*_services, _window);
}

void AppSession::finish() {
  if (_services && !waitOnOwnLoop(_services->downloads().flush(), kQuitFlushLimit)) {
    qWarning().noquote() << "[Kestrin] quitting before the last history writes landed";
  }
  tearDown();
}

void AppSession::tearDown() {
  // The view refers to the services and has to go first.
  delete _root.data();
  _services.reset();
}

}  // namespace kestrin
