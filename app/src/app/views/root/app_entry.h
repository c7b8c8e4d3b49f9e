#pragma once

#include "app/startup/host_entry.h"

namespace kestrin {

// The decoded-image cache of the whole app is capped at this many bytes.
inline constexpr int kImageCacheBytes = 32 * 1024 * 1024;

// The app's start, run by the host's call of kestrin_app_start: prepares the toolkit, binds the
// engine, resumes persisted torrents, then builds the app's services and puts the root view in
// the host's window. 0 once that is under way; without a usable engine the reason goes to
// standard error (and to a message box when there is a display) and the result is non-zero, so
// that the host ends instead of leaving a process without a window.
int startApp(const KestrinHostContext& context);

}  // namespace kestrin
