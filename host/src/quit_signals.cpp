/*
 * Carries signals out of the handler to the event loop through a pipe. onQuitSignal writes the
 * signal number as one byte, the notifier wakes the loop, and readPending passes each byte to the
 * callback. The pipe ends are process-wide because a signal handler receives no object; they are
 * set before the handlers are installed and closed after these are reset.
 */
#include "quit_signals.h"

#include <QDebug>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kestrin::host {

namespace {

// The write end of the pipe, for the handler; -1 while no QuitSignals exists.
volatile sig_atomic_t writeEnd = -1;
int readEnd = -1;
std::vector<int> handled;

extern "C" void onQuitSignal(int signal) {
  // The interrupted code may be about to read errno, which write can change.
  const int saved = errno;
  const int fd = writeEnd;
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe already holds a request to quit; losing this one changes nothing.
    [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(std::initializer_list<int> signalNumbers, std::function<void(int)> onSignal,
                         QObject* parent)
    : QObject(parent), _onSignal(std::move(onSignal)) {
  if (writeEnd >= 0) {
    qWarning() << "[Kestrin] quit signals are already handled";
    return;
  }
  int fds[2];
  // Non-blocking on both ends: the handler must not wait on a full pipe, and readPending reads
  // until an empty pipe makes read fail.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    qWarning().noquote() << "[Kestrin] cannot watch quit signals:" << std::strerror(errno);
    return;
  }
  readEnd = fds[0];
  writeEnd = fds[1];
  _notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
  connect(_notifier, &QSocketNotifier::activated, this, &QuitSignals::readPending);

  struct sigaction action {};
  action.sa_handler = &onQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : signalNumbers) {
    if (sigaction(signal, &action, nullptr) == 0) handled.push_back(signal);
  }
}

QuitSignals::~QuitSignals() {
  // Without a notifier this object set nothing up, and the shared state may belong to another
  // instance.
  if (_notifier == nullptr) return;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal : handled) sigaction(signal, &action, nullptr);
  handled.clear();
  const int fd = writeEnd;
  writeEnd = -1;
  close(fd);
  close(readEnd);
  readEnd = -1;
}

void QuitSignals::readPending() {
  unsigned char bytes[64];
  for (;;) {
    const ssize_t count = read(readEnd, bytes, sizeof bytes);
    if (count <= 0) break;
    for (ssize_t i = 0; i < count; ++i) _onSignal(bytes[i]);
  }
}

}  // namespace kestrin::host
