/*
 * Drives the self-update as a state machine over the update service. A check stores the offered
 * manifest in the state, a download reads it from there and stores the archive path, and an
 * install takes that path with the manifest's digest and then schedules the end of the app. The
 * three steps are coroutines that turn an exception into a message and set the error status once
 * the try block is left. The public methods are guards that return a finished future when their
 * step does not apply.
 */
#include "update/app_update_controller.h"

#include "shell_api/app_quit.h"

namespace kestrin {

namespace {
using S = AppUpdateStatus;

// A size of 0 in the manifest means that none was stated; as no total it keeps the progress at 0.
std::optional<qint64> statedTotal(const AppUpdateManifest& manifest) {
  if (manifest.sizeBytes >= 1) return manifest.sizeBytes;
  return std::nullopt;
}

QString messageOf(const std::exception& error) {
  const QString text = QString::fromUtf8(error.what()).trimmed();
  return text.isEmpty() ? QStringLiteral("Update failed") : text;
}
}  // namespace

AppUpdateController::AppUpdateController(Deps deps) : _d(std::move(deps)) {
  // Filled in here so that the quit timer can call it without a test.
  if (!_d.quit) _d.quit = [](int exitCode) { requestQuit(exitCode); };
  armPeriodicCheck();
}

AppUpdateController::~AppUpdateController() = default;

void AppUpdateController::armPeriodicCheck() {
  _periodic = _d.clock.callAfter(kUpdateCheckInterval, [this] {
    // Arms the next round before reading the setting, so switching auto-update off skips single
    // rounds and switching it on again needs no restart.
    armPeriodicCheck();
    if (_d.settings().autoUpdateEnabled()) (void)check(true);
  });
}

// Keeps the manifest and any archive path, so a failed download or install can be tried again from
// the error status.
void AppUpdateController::setError(const QString& message) {
  setState(state().copyWith(S::error, {.errorMessage = message}));
}

QFuture<void> AppUpdateController::checkOnStartup() {
  if (_startupCheckDone) return QtFuture::makeReadyFuture();
  // Set before the check starts, so a second call during the first check does nothing either; a
  // failed check does not reset it.
  _startupCheckDone = true;
  return check(true);
}

QFuture<void> AppUpdateController::checkForUpdates(bool quietWhenCurrent) { return check(quietWhenCurrent); }

bool AppUpdateController::configured() const { return !_d.configured || _d.configured(); }

Async<void> AppUpdateController::check(bool quietWhenCurrent) {
  // A build without an update service asks nobody, and so has nothing to report.
  if (!configured()) co_return;
  const S status = state().status;
  // The next line drops the manifest, which a running download or install and a waiting archive
  // still need.
  if (status == S::downloading || status == S::installing || status == S::downloaded) co_return;
  setState(state().copyWith(S::checking, {.clearManifest = true, .clearError = true, .clearProgress = true}));
  std::optional<QString> failure;
  try {
    QFuture<std::optional<AppUpdateManifest>> pending = _d.service.fetchLatestUpdate();
    const std::optional<AppUpdateManifest> manifest = co_await awaitOn(_context.get(), pending);
    if (manifest) {
      setState(state().copyWith(S::available, {.manifest = *manifest, .clearError = true}));
    } else {
      // Only the outcome without an update depends on the flag: quiet returns to idle, otherwise
      // the status says up to date. Failures show in both cases.
      setState(state().copyWith(quietWhenCurrent ? S::idle : S::upToDate,
                                {.clearManifest = true, .clearProgress = true}));
    }
  } catch (const std::exception& error) {
    failure = messageOf(error);
  }
  if (failure) {
    setState(
        state().copyWith(S::error, {.errorMessage = *failure, .clearManifest = true, .clearProgress = true}));
  }
}

QFuture<void> AppUpdateController::downloadAvailableUpdate() {
  const S status = state().status;
  if (!state().manifest || status == S::downloading || status == S::installing)
    return QtFuture::makeReadyFuture();
  return download(false);
}

QFuture<void> AppUpdateController::installAvailableUpdate() {
  const S status = state().status;
  if (!state().manifest || status == S::downloading || status == S::installing)
    return QtFuture::makeReadyFuture();
  return download(true);
}

Async<void> AppUpdateController::download(bool thenInstall) {
  // Copied because the state can change while the download is awaited; the digest for the install
  // comes from this copy.
  const AppUpdateManifest manifest = *state().manifest;
  AppUpdateState starting = state().copyWith(
      S::downloading, {.receivedBytes = 0, .clearError = true, .clearDownloadedInstaller = true});
  // Set directly because copyWith takes an empty total as "keep", which would leave the total of
  // an earlier download in place.
  starting.totalBytes = statedTotal(manifest);
  setState(starting);
  std::optional<QString> failure;
  QString archive;
  try {
    // The controller owns the context, so a null pointer tells a late progress call that the
    // controller is gone.
    QPointer<QObject> context = _context.get();
    QFuture<QString> pending =
        _d.service.downloadInstaller(manifest, [this, context](const AppUpdateDownloadProgress& progress) {
          if (!context) return;
          AppUpdateState next = state().copyWith(S::downloading, {.receivedBytes = progress.receivedBytes});
          next.totalBytes = progress.totalBytes;
          setState(next);
        });
    archive = co_await awaitOn(_context.get(), pending);
  } catch (const std::exception& error) {
    failure = messageOf(error);
  }
  if (failure) {
    setError(*failure);
    co_return;
  }
  if (!thenInstall) {
    setState(state().copyWith(S::downloaded, {.downloadedInstaller = archive, .clearError = true}));
    co_return;
  }
  // Straight on to installing: the downloaded status would offer the install a second time.
  setState(state().copyWith(S::installing, {.downloadedInstaller = archive, .clearError = true}));
  QFuture<void> installing = install(archive, manifest.sha256);
  co_await awaitOn(_context.get(), installing);
}

QFuture<void> AppUpdateController::installDownloadedUpdate() {
  if (!state().downloadedInstaller || !state().manifest) return QtFuture::makeReadyFuture();
  return install(*state().downloadedInstaller, state().manifest->sha256);
}

// The strings are taken by value: the caller passes them out of the state, which is replaced while
// this coroutine is still running.
Async<void> AppUpdateController::install(QString archive, QString sha256) {
  setState(state().copyWith(S::installing));
  std::optional<QString> failure;
  try {
    QFuture<void> pending = _d.service.installAndRelaunch(archive, sha256);
    co_await awaitOn(_context.get(), pending);
  } catch (const std::exception& error) {
    failure = messageOf(error);
  }
  if (failure) {
    setError(*failure);
    co_return;
  }
  // Reached only when the service reported success; the status stays at installing until the app
  // ends.
  _quitTimer = _d.clock.callAfter(kQuitAfterInstallDelay, [this] { _d.quit(0); });
}

}  // namespace kestrin
