#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>

namespace kestrin {

// Lets another thread ask a running child to stop. The child runs in its own process group, so
// the signal also reaches the helpers it started (yt-dlp runs ffmpeg, for example).
class ChildProcessControl {
 public:
  void interrupt() { _interruptRequested = true; }
  bool interruptRequested() const { return _interruptRequested; }

 private:
  std::atomic<bool> _interruptRequested{false};
};

struct ChildProcessRequest {
  // Absolute path of the program; it is started directly, never through a shell.
  QString program;
  QStringList arguments;
  // Fed to the child's standard input, which is then closed; without it standard input is the
  // null device, so a tool that asks a question reads end-of-file instead of waiting.
  std::optional<QByteArray> standardInput;
  // Zero means no limit; past the limit the whole process group is killed.
  std::chrono::milliseconds timeout{0};
  std::optional<QProcessEnvironment> environment;
  // Called on the running thread for every complete line (split at CR, LF or CR LF).
  std::function<void(const QString&)> onStandardOutputLine;
  std::function<void(const QString&)> onStandardErrorLine;
  std::shared_ptr<ChildProcessControl> control;
  // What an interrupt sends to the process group: SIGINT by default (a tool that stops its work
  // and reports), SIGTERM for a tool that is only ever asked to end.
  int interruptSignal = SIGINT;
};

struct ChildProcessResult {
  bool started = false;
  bool timedOut = false;
  bool crashed = false;  // ended by a signal
  int exitCode = -1;
  QByteArray standardOutput;
  QByteArray standardError;
  QString errorText;  // why the program could not be started
};

// Runs one child process to its end on the calling thread (blocking). Use it from a worker
// thread, never from the UI thread.
ChildProcessResult runChildProcess(const ChildProcessRequest& request);

// Splits a byte stream into lines at CR, LF or CR LF and decodes each as UTF-8, replacing
// malformed sequences.
class LineSplitter {
 public:
  void feed(const QByteArray& bytes, const std::function<void(const QString&)>& sink);
  void finish(const std::function<void(const QString&)>& sink);

 private:
  QByteArray _pending;
  bool _afterCarriageReturn = false;
};

}  // namespace kestrin
