// The App deliverable is the logic and view libraries linked whole into one shared library,
// so the host loads a single file. Linking with --no-undefined proves it is self-contained.
//
// Its one door is the entry below; nothing may escape it into the host, which sees only C.
#include "app/startup/host_entry.h"
#include "app/views/root/app_entry.h"

#include <cstdio>
#include <exception>

extern "C" int kestrin_app_start(const KestrinHostContext* context) {
  if (context == nullptr) return 2;
  try {
    return kestrin::startApp(*context);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Kestrin cannot start: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Kestrin cannot start: unknown error\n");
  }
  return 1;
}
