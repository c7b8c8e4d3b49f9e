// The kestrin program: the process, its main window, and the app loaded into it.
#include "host_application.h"
#include "single_instance.h"

#include <kestrin/shared_store/instance_channel.h>

#include <QApplication>
#include <QDebug>

#include <cstdio>

int main(int argc, char** argv) {
  // Names the app's folders (~/.config/kestrin, ~/.local/share/kestrin) and its desktop entry.
  QApplication::setApplicationName(QStringLiteral("kestrin"));
  QApplication::setDesktopFileName(QStringLiteral("kestrin"));
  QApplication app(argc, argv);

  // One kestrin a user: a later one hands its links to the first and ends before it loads the
  // app.
  using kestrin::host::InstanceClaim;
  InstanceClaim instance = kestrin::host::claimInstance(
      kestrin::instanceFolder(), kestrin::host::linksFromArguments(QCoreApplication::arguments()));
  switch (instance.outcome) {
    case InstanceClaim::Outcome::forwarded:
      return 0;
    case InstanceClaim::Outcome::notAnswered:
      std::fprintf(stderr, "Kestrin is already running but did not take the request: %s\n",
                   instance.reason.c_str());
      return 1;
    case InstanceClaim::Outcome::alone:
      qWarning().noquote() << "[Kestrin] running without the single-instance socket:"
                           << instance.reason.c_str();
      break;
    case InstanceClaim::Outcome::primary:
      break;
  }
  return kestrin::host::runHost(app, argc, argv, instance.server.get());
}
