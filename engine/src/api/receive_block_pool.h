#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace api {

// Reusable storage for the receive buffers of one download. A flushed buffer becomes an
// immutable block whose storage comes back here once the writer has released it, and the next
// buffer reuses it. Without this every block is a fresh 1 MiB allocation freed on another
// thread: the allocator then keeps the freed blocks in per-thread arenas, and the process grows
// far past the byte budget although the budget bounds the bytes actually in flight.
class ReceiveBlockPool : public std::enable_shared_from_this<ReceiveBlockPool> {
 public:
  // Keeps at most `max_idle` blocks waiting for reuse (at least one); blocks returned beyond
  // that are freed.
  static std::shared_ptr<ReceiveBlockPool> create(size_t max_idle, size_t block_capacity);
  // The idle limit for a byte budget of `capacity` bytes: as many blocks as the budget can
  // hold at once.
  static size_t idle_limit_for_budget(uint64_t capacity, size_t block_capacity);

  // An empty buffer with room for at least one block, reused when one is idle.
  std::vector<uint8_t> take();
  // Wraps `filled` (left empty) as an immutable block; its storage returns to this pool once
  // the last holder lets go, even after every other owner of the pool is gone.
  std::shared_ptr<const std::vector<uint8_t>> seal(std::vector<uint8_t>&& filled);

  size_t block_capacity() const { return _block_capacity; }
  size_t max_idle() const { return _max_idle; }
  size_t idle() const;
  // Blocks of storage allocated so far (reused ones are not counted again).
  uint64_t allocated() const;

 private:
  struct ReturnToPool;
  ReceiveBlockPool(size_t max_idle, size_t block_capacity);
  void give_back(std::vector<uint8_t>&& storage);

  const size_t _max_idle;
  const size_t _block_capacity;
  mutable std::mutex _mutex;
  std::vector<std::vector<uint8_t>> _idle;
  uint64_t _allocated = 0;
};

}  // namespace api
