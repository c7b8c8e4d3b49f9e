/*
 * Answers update checks and torrent limits at once with futures that are already finished, and
 * opens web addresses through a separate process that the app does not wait for.
 */
#include "settings/screen/settings_screen_services.h"

#include <QProcess>
#include <QPromise>

namespace kestrin {

namespace {
QFuture<void> doneNow() {
  QPromise<void> promise;
  promise.start();
  promise.finish();
  return promise.future();
}
}  // namespace

QFuture<void> UnavailableUpdateChecks::checkForUpdates() {
  // Set before the future is returned, so a continuation already finds the error.
  setState(AppUpdateState{.status = AppUpdateStatus::error});
  return doneNow();
}

QFuture<void> StoredTorrentRateLimits::setRateLimits(qint64, qint64) { return doneNow(); }

void DesktopUrlOpener::open(const QString& url) {
  QProcess::startDetached(QStringLiteral("xdg-open"), {url});
}

}  // namespace kestrin
