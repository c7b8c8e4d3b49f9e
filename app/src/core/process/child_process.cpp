/*
 * Runs a program to its end and collects its output, both as raw bytes and line by line. A polling
 * loop waits briefly for the exit, empties both pipes, then looks for an interrupt request and the
 * time limit. Each stream has its own LineSplitter, so half lines from one never mix with the
 * other. After the loop, a last drain and finish() deliver what is left.
 */
#include "core/process/child_process.h"

#include <sys/types.h>
#include <unistd.h>
#include <QElapsedTimer>
#include <QProcess>
#include <csignal>

namespace kestrin {
namespace {

// Also roughly how late an interrupt or a time-out may be noticed.
constexpr int kPollIntervalMs = 50;

void signalGroup(qint64 pid, int signal) {
  // A negative pid addresses the group, whose id equals the child's pid after setsid(). Zero must
  // be kept out, since kill(0) would signal the app's own group.
  if (pid > 0) ::kill(-static_cast<pid_t>(pid), signal);
}

}  // namespace

void LineSplitter::feed(const QByteArray& bytes, const std::function<void(const QString&)>& sink) {
  for (const char c : bytes) {
    // Drops the LF of a CR LF pair, even when the two arrive in separate chunks: "a\r" then "\nb"
    // gives one line "a" and keeps "b" pending.
    if (c == '\n' && _afterCarriageReturn) {
      _afterCarriageReturn = false;
      continue;
    }
    _afterCarriageReturn = false;
    if (c == '\r' || c == '\n') {
      if (sink) sink(QString::fromUtf8(_pending));
      _pending.clear();
      _afterCarriageReturn = c == '\r';
      continue;
    }
    // Bytes are decoded only once the line is complete, so a UTF-8 character split between chunks
    // stays whole.
    _pending.append(c);
  }
}

void LineSplitter::finish(const std::function<void(const QString&)>& sink) {
  // Output that ends with a line break adds no extra empty line.
  if (!_pending.isEmpty() && sink) sink(QString::fromUtf8(_pending));
  _pending.clear();
  _afterCarriageReturn = false;
}

ChildProcessResult runChildProcess(const ChildProcessRequest& request) {
  ChildProcessResult result;
  QProcess process;
  process.setProgram(request.program);
  process.setArguments(request.arguments);
  if (request.environment) process.setProcessEnvironment(*request.environment);
  // A group of its own: a time-out or an interrupt reaches every helper the tool started.
  process.setChildProcessModifier([] { ::setsid(); });
  if (!request.standardInput) process.setStandardInputFile(QProcess::nullDevice());

  process.start(QIODevice::ReadWrite);
  if (!process.waitForStarted(-1)) {
    result.errorText = process.errorString();
    return result;
  }
  result.started = true;
  const qint64 pid = process.processId();
  if (request.standardInput) {
    process.write(*request.standardInput);
    // Closes only after the queued input has been written, which happens during the waits below.
    process.closeWriteChannel();
  }

  LineSplitter outLines;
  LineSplitter errLines;
  auto drain = [&] {
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    result.standardOutput += out;
    result.standardError += err;
    outLines.feed(out, request.onStandardOutputLine);
    errLines.feed(err, request.onStandardErrorLine);
  };

  QElapsedTimer clock;
  clock.start();
  bool interruptSent = false;
  while (process.state() != QProcess::NotRunning) {
    if (process.waitForFinished(kPollIntervalMs)) break;
    drain();
    // Sent once, and the loop goes on, so the child can still report while it stops. One that
    // ignores the signal runs on until it exits or times out.
    if (request.control && request.control->interruptRequested() && !interruptSent) {
      interruptSent = true;
      signalGroup(pid, request.interruptSignal);
    }
    if (request.timeout.count() > 0 && clock.elapsed() >= request.timeout.count()) {
      result.timedOut = true;
      signalGroup(pid, SIGKILL);
      // SIGKILL cannot be caught, so this wait needs no limit. Such a run normally counts as
      // crashed too, with exit code -1; timedOut tells the two apart.
      process.waitForFinished(-1);
      break;
    }
  }
  // Picks up output written since the last pass, as the loop leaves without draining once the
  // child has finished.
  drain();
  outLines.finish(request.onStandardOutputLine);
  errLines.finish(request.onStandardErrorLine);
  result.crashed = process.exitStatus() == QProcess::CrashExit;
  result.exitCode = result.crashed ? -1 : process.exitCode();
  return result;
}

}  // namespace kestrin
