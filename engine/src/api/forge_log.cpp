/*
 * Writes log lines to standard output, passes them to an optional hook and formats their text.
 */
#include "api/forge_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace api {
namespace {

std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}
LogHook g_hook = nullptr;
void* g_hook_context = nullptr;
std::atomic<bool> g_hook_set{false};

}  // namespace

void log_line(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 1);
  out.append(line);
  out.push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  // The flag spares lines the lock while no hook is set.
  if (g_hook_set.load(std::memory_order_acquire)) {
    std::lock_guard lock(hook_mutex());
    // Runs under the mutex, so set_log_hook waits for a running hook; a hook that logs would lock
    // itself out.
    if (g_hook) g_hook(line, g_hook_context);
  }
}

void set_log_hook(LogHook hook, void* context) {
  std::lock_guard lock(hook_mutex());
  g_hook = hook;
  g_hook_context = context;
  g_hook_set.store(hook != nullptr, std::memory_order_release);
}

std::string strprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // The first pass only measures and uses up its argument list, hence the copy. The extra byte
  // below is for the closing zero; a format error gives an empty string.
  int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (needed > 0) {
    out.resize(static_cast<size_t>(needed) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(needed));
  }
  va_end(args);
  return out;
}

}  // namespace api
