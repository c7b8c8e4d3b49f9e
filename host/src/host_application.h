#pragma once

#include <QStringList>

class QApplication;

namespace kestrin::host {

class InstanceServer;

// The links the program was started with: every argument after the program's name that is not
// an option (the toolkit has taken its own out already). A desktop that opens a link with
// Kestrin passes it this way.
QStringList linksFromArguments(const QStringList& arguments);

// Runs the program in an existing QApplication, in this order: the channels and every host
// bridge on them, the quit signals, the main window, the app library's entry, then the window on
// screen and the event loop. Marks the app as running in the shared store while the window is
// up. The result is the process's exit code: 0 after a normal quit, the app's code when it could
// not start, 1 when the app library is missing or unusable. instance, when this process listens
// for the kestrin processes started after it, gets their links and window requests.
int runHost(QApplication& app, int argc, char** argv, InstanceServer* instance = nullptr);

}  // namespace kestrin::host
