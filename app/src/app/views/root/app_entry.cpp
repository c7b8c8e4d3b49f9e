/*
 * Starts the app inside the host's process: it checks the host's context, caps the pixmap cache,
 * binds the engine library and then leaves the rest to a session object. A failed check or binding
 * is reported and gives a non-zero code before any session exists.
 */
#include "app/views/root/app_entry.h"

#include "app/app_services.h"
#include "app/startup/engine_binding.h"
#include "app/views/root/app_session.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmapCache>

#include <cstdio>

namespace kestrin {

namespace {

// Exit codes of a start that cannot go on.
constexpr int kExitNoEngine = 1;
constexpr int kExitBadHost = 2;

bool hasDisplay() {
  const QString platform = QGuiApplication::platformName();
  return !platform.isEmpty() && platform != QLatin1String("offscreen") &&
         platform != QLatin1String("minimal");
}

void reportStartupFailure(const QString& reason) {
  std::fprintf(stderr, "Kestrin cannot start: %s\n", reason.toLocal8Bit().constData());
  std::fflush(stderr);
  // Nothing runs yet and nothing will: a modal box is the last thing this process does.
  if (hasDisplay()) {
    QMessageBox::critical(nullptr, QStringLiteral("Kestrin"),
                          QStringLiteral("Kestrin cannot start.\n\n") + reason);
  }
}

}  // namespace

int startApp(const KestrinHostContext& context) {
  // A structSize below this build's means the host knows fewer fields, so it is refused; a larger
  // one passes.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr || context.window == nullptr ||
      context.messenger == nullptr || context.structSize < sizeof(KestrinHostContext)) {
    reportStartupFailure(QStringLiteral("the host gave no application, window or channels"));
    return kExitBadHost;
  }
  // The limit is counted in kilobytes: 33554432 / 1024 gives 32768.
  QPixmapCache::setCacheLimit(kImageCacheBytes / 1024);

  try {
    bindEngineLibrary();
  } catch (const std::exception& e) {
    reportStartupFailure(QString::fromUtf8(e.what()));
    return kExitNoEngine;
  }

  Platform platform = Platform::desktop();
  platform.messenger = context.messenger;
  // The session becomes a child of the window, which deletes it, so no pointer is kept here.
  auto* session = new AppSession(std::move(platform), context.window);
  session->start();
  return 0;
}

}  // namespace kestrin
