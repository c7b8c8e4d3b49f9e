/*
 * Carries out the after-downloads action and reports success as a bool. Quitting calls the host's
 * function, while sleep and shutdown start an external tool through runTool. Missing tools, bad
 * exits and host failures all become false, so callers need only check the result.
 */
#include "app/desktop/system_power_actions.h"

#include "core/async.h"
#include "core/process/child_process.h"

#include <QDebug>
#include <QDir>
#include <QPromise>
#include <QStandardPaths>
#include <QThreadPool>

#include <chrono>
#include <memory>

namespace kestrin {

namespace {

// A tool that does not end within this time has not carried the action out.
constexpr std::chrono::seconds kPowerToolTimeout{60};

// An already finished future, for answers known without any waiting.
QFuture<bool> answered(bool value) {
  QPromise<bool> promise;
  promise.start();
  promise.addResult(value);
  promise.finish();
  return promise.future();
}

// Gives an empty string when a bare name is not on PATH; runTool takes that as not found.
QString resolveProgram(const QString& program) {
  if (QDir::isAbsolutePath(program)) return program;
  return QStandardPaths::findExecutable(program);
}

// Runs the tool on a pool thread, never on the UI thread.
QFuture<bool> runTool(const QString& program, const QStringList& arguments) {
  const QString path = resolveProgram(program);
  if (path.isEmpty()) {
    qDebug().noquote() << QStringLiteral("[power] ") + program + QStringLiteral(" was not found");
    return answered(false);
  }
  // Shared because the pool takes a copyable function and QPromise can only be moved. The task
  // also copies the path and arguments, so it does not depend on the SystemPowerActions object
  // staying alive.
  auto promise = std::make_shared<QPromise<bool>>();
  promise->start();
  QFuture<bool> future = promise->future();
  QThreadPool::globalInstance()->start([promise, path, arguments] {
    const ChildProcessResult result =
        runChildProcess({.program = path, .arguments = arguments, .timeout = kPowerToolTimeout});
    // All four conditions are needed: a tool that started but ended with exit code 1 gives false,
    // as does one stopped by the timeout.
    const bool ok = result.started && !result.crashed && !result.timedOut && result.exitCode == 0;
    if (!ok) {
      qDebug().noquote() << QStringLiteral("[power] %1 %2 failed (exit %3) %4")
                                .arg(path, arguments.join(QLatin1Char(' ')))
                                .arg(result.exitCode)
                                .arg(result.errorText.isEmpty()
                                         ? QString::fromUtf8(result.standardError).trimmed()
                                         : result.errorText);
    }
    promise->addResult(ok);
    promise->finish();
  });
  return future;
}

}  // namespace

SystemPowerActions::SystemPowerActions(ExitApp exitApp, PowerTools tools)
    : _exitApp(std::move(exitApp)), _tools(std::move(tools)) {}

QFuture<bool> SystemPowerActions::run(AfterDownloadsAction action) {
  switch (action) {
    case AfterDownloadsAction::quitApp: {
      if (!_exitApp) return answered(false);
      try {
        // Turns the host's empty result into true and a failed future into false. The catch below
        // covers a host function that throws before it returns a future.
        return _exitApp().then([] { return true; }).onFailed([] { return false; });
      } catch (...) {
        return answered(false);
      }
    }
    case AfterDownloadsAction::sleep:
      return runTool(_tools.sleepProgram, _tools.sleepArguments);
    case AfterDownloadsAction::shutdown:
      return runTool(_tools.shutdownProgram, _tools.shutdownArguments);
    case AfterDownloadsAction::none:
      break;
  }
  // Reached for the action none, which counts as not carried out.
  return answered(false);
}

}  // namespace kestrin
