#pragma once

// Engine objects that the app side may hold by handle: one pool per type, each entry owning one
// share of its object and counting the app's references to it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace bridge {

// Handles run from 1 up to this value, then start again at 1.
inline constexpr uint64_t kLastOpaqueHandle = 2147483600;

template <class T>
struct MoiArc {
  uint64_t handle = 0;
  std::shared_ptr<T> object;
};

// Every failure (an unknown handle, a handle still in use) is an internal one and throws
// std::logic_error; the dispatcher turns it into a panic reply.
template <class T>
class OpaquePool {
 public:
  MoiArc<T> add(std::shared_ptr<T> object) {
    std::unique_lock lock(_mutex);
    const uint64_t handle = _next;
    _next = (_next >= kLastOpaqueHandle) ? 1 : _next + 1;
    if (_entries.count(handle) != 0) {
      throw std::logic_error("opaque handle " + std::to_string(handle) + " is still in use");
    }
    _entries.emplace(handle, Entry{object, 1});
    return MoiArc<T>{handle, std::move(object)};
  }

  void increment(uint64_t handle) {
    std::unique_lock lock(_mutex);
    entry(handle).count += 1;
  }

  void decrement(uint64_t handle) {
    std::shared_ptr<T> released;  // let go only after the lock
    {
      std::unique_lock lock(_mutex);
      Entry& e = entry(handle);
      e.count -= 1;
      if (e.count <= 0) {
        released = std::move(e.object);
        _entries.erase(handle);
      }
    }
  }

  MoiArc<T> lookup(uint64_t handle) {
    std::shared_lock lock(_mutex);
    return MoiArc<T>{handle, entry(handle).object};
  }

  size_t size() {
    std::shared_lock lock(_mutex);
    return _entries.size();
  }

  // For tests of the wrap-around: sets the handle the next `add` issues.
  void set_next_handle(uint64_t handle) {
    std::unique_lock lock(_mutex);
    _next = handle;
  }

 private:
  struct Entry {
    std::shared_ptr<T> object;
    int32_t count = 0;
  };

  Entry& entry(uint64_t handle) {
    auto it = _entries.find(handle);
    if (it == _entries.end()) throw std::logic_error("unknown opaque handle " + std::to_string(handle));
    return it->second;
  }

  std::shared_mutex _mutex;
  uint64_t _next = 1;
  std::unordered_map<uint64_t, Entry> _entries;
};

}  // namespace bridge
