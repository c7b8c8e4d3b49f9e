// kestrin-handoff-host: the native-messaging host that Chromium, Chrome and Firefox start for the
// Kestrin extension. It answers every framed message on standard input with one framed reply on
// standard output until the input ends; its logs go to the system log and standard error.
#include "native_messaging.h"
#include "web_extension_handler.h"

#include <kestrin/shared_store/instance_channel.h>
#include <kestrin/shared_store/shared_store.h>

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

namespace {

using namespace std::chrono_literals;
using kestrin::handoff::IncomingFrame;

// The program answers at once; this only bounds a program that hangs.
constexpr auto kNotifyTimeout = 2s;

void logError(const std::string& text) {
  syslog(LOG_ERR, "%s", text.c_str());
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

// True when a kestrin of this user answered on its socket: the socket checks the peer's user.
bool tellProgram(const char* kind) {
  return kestrin::sendInstanceMessage(kestrin::instanceSocketPath(kestrin::instanceFolder()),
                                      {{"kind", kind}},
                                      kNotifyTimeout) == kestrin::InstanceSendResult::delivered;
}

}  // namespace

int main() {
  // The browser reads standard output as frames, so nothing else may ever reach it: the replies
  // keep a descriptor of their own and standard output becomes standard error for everything
  // else (a library's stray message included).
  const int replies = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (replies < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("kestrin-handoff-host: cannot set up standard output");
    return 1;
  }
  // A browser that went away shows as a failed write, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  openlog("kestrin-handoff-host", LOG_PID, LOG_USER);

  kestrin::handoff::WebExtensionHandler handler({
      .storeFolder = [] { return kestrin::SharedStore::defaultFolder(); },
      .notifyHost = [] { return tellProgram(kestrin::kInstanceHandoffsKind); },
      .programAnswers = [] { return tellProgram(kestrin::kInstancePingKind); },
      .logError = logError,
  });

  kestrin::handoff::FrameReader reader(STDIN_FILENO);
  for (;;) {
    const IncomingFrame frame = reader.next();
    nlohmann::ordered_json reply;
    switch (frame.kind) {
      case IncomingFrame::Kind::end:
        return 0;
      case IncomingFrame::Kind::truncated:
        logError("Kestrin Safari handoff: the browser's input ended inside a message");
        return 1;
      case IncomingFrame::Kind::tooLarge:
        logError("Kestrin Safari handoff: a message of " + std::to_string(frame.length) +
                 " bytes is over the limit of " + std::to_string(kestrin::handoff::kMaxIncomingFrameBytes));
        reply = handler.refuse();
        break;
      case IncomingFrame::Kind::message:
        reply = handler.beginRequest(kestrin::handoff::parseMessage(frame.bytes));
        break;
    }
    if (!kestrin::handoff::writeFrame(replies, reply.dump())) return 0;
  }
}
