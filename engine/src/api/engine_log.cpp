/*
 * Builds the full line first, then writes and flushes it to standard output under one process-wide
 * lock.
 */
#include "api/engine_log.h"

#include <cstdio>
#include <mutex>

namespace api {

void log_line(const std::string& line) {
  static std::mutex mutex;
  std::string text = line;
  text.push_back('\n');
  std::lock_guard<std::mutex> lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace api
