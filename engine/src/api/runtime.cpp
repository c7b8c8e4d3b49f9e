#include "api/runtime.h"

#include <algorithm>
#include <thread>

namespace api {

unsigned download_runtime_threads() {
  unsigned count = std::thread::hardware_concurrency();
  if (count == 0) return 4;
  return std::clamp(count, 2u, 8u);
}

boost::asio::thread_pool& download_runtime() {
  // Leaked on purpose: engine threads may still post into it while the process exits.
  static auto* pool = new boost::asio::thread_pool(download_runtime_threads());
  return *pool;
}

}  // namespace api
