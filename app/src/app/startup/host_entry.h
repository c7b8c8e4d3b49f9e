#pragma once

// The one door between the host executable and the app library, which the host opens with
// dlopen. Both sides are built from this header; the host looks the entry up by name and calls it
// once, on the main thread, after it has created the QApplication, the Messenger with every host
// bridge registered and the main window.
//
// Both sides link the same Qt and channel libraries, so the context hands over C++ objects by
// pointer; only the entry's name and calling convention are C.

#ifdef __cplusplus
class QWidget;
namespace kestrin::channels {
class Messenger;
}
#define KESTRIN_HOST_ENTRY_EXTERN_C extern "C"
#else
#define KESTRIN_HOST_ENTRY_EXTERN_C
#endif

// Grows only at its end; the host sets structSize so that a newer app can tell an older host.
struct KestrinHostContext {
  unsigned structSize;
  // The host's side of the process's channels; the app talks on messenger->app().
  kestrin::channels::Messenger* messenger;
  // The main window, created and still hidden; the app puts its root view inside it.
  QWidget* window;
  int argc;
  char** argv;
};

// 0 when the app is in place and the host may show the window and run the event loop; anything
// else is the process's exit code, after the app has told the user why.
typedef int (*KestrinAppStartFn)(const struct KestrinHostContext* context);

#define KESTRIN_APP_START_SYMBOL "kestrin_app_start"

KESTRIN_HOST_ENTRY_EXTERN_C __attribute__((visibility("default"))) int kestrin_app_start(
    const struct KestrinHostContext* context);
