#pragma once

// The process-wide registries that make a run reachable by its download id.
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "api/records.h"

namespace api {

// A map behind one mutex. A critical section that fails with an exception leaves the lock
// broken: later callers are told so instead of trusting a half-changed map, and each caller
// decides what to do (none of them waits or fails because of it).
template <class Map>
class GuardedRegistry {
 public:
  // Runs `change(map)` under the lock and returns true; returns false without running it when
  // the lock is broken. Never held across a download or while another registry is locked.
  template <class Change>
  bool with_lock(Change&& change) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_broken) return false;
    try {
      std::forward<Change>(change)(_map);
    } catch (...) {
      _broken = true;
      throw;
    }
    return true;
  }

  void mark_broken() {
    std::lock_guard<std::mutex> lock(_mutex);
    _broken = true;
  }

  bool broken() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _broken;
  }

 private:
  std::mutex _mutex;
  bool _broken = false;
  Map _map;
};

using ActiveDownloads = GuardedRegistry<std::unordered_map<std::string, DownloadControls>>;
using DownloadProgressRegistry = GuardedRegistry<std::unordered_map<std::string, ForgeDownloadProgress>>;

// Pause and cancel flags of the runs in progress, by download id.
ActiveDownloads& active_downloads();
// The last progress stored for each id; entries are replaced, never removed.
DownloadProgressRegistry& download_progress();

inline constexpr const char* kPoisonedLockMessage = "poisoned lock: another task failed inside";

}  // namespace api
