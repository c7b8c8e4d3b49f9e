#pragma once

#include <QFuture>

#include <chrono>

namespace kestrin {

// How long the last history writes may hold up the end of the process.
inline constexpr std::chrono::milliseconds kQuitFlushLimit{10000};

// The one way the app ends itself: the event loop stops after the current event, the app's
// last work runs on the application's aboutToQuit, then the host marks the app as stopped and the
// process exits with exitCode. Every exit (the close flow, the quit command, a forced update, the
// power actions) goes through here, so none skips that last work.
void requestQuit(int exitCode = 0);

// Runs an event loop of its own until work finished or limit passed; true when it finished. For
// the last work at aboutToQuit, when the application's own loop has already stopped.
bool waitOnOwnLoop(const QFuture<void>& work, std::chrono::milliseconds limit);

}  // namespace kestrin
