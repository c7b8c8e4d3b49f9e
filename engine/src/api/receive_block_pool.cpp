#include "api/receive_block_pool.h"

#include <algorithm>

namespace api {

// Returns a sealed block's storage to its pool instead of freeing it.
struct ReceiveBlockPool::ReturnToPool {
  std::shared_ptr<ReceiveBlockPool> pool;
  void operator()(const std::vector<uint8_t>* block) const noexcept;
};

ReceiveBlockPool::ReceiveBlockPool(size_t max_idle, size_t block_capacity)
    : _max_idle(std::max<size_t>(max_idle, 1)), _block_capacity(std::max<size_t>(block_capacity, 1)) {
  // Reserved up front so that giving a block back never allocates.
  _idle.reserve(_max_idle);
}

std::shared_ptr<ReceiveBlockPool> ReceiveBlockPool::create(size_t max_idle, size_t block_capacity) {
  return std::shared_ptr<ReceiveBlockPool>(new ReceiveBlockPool(max_idle, block_capacity));
}

size_t ReceiveBlockPool::idle_limit_for_budget(uint64_t capacity, size_t block_capacity) {
  const uint64_t blocks = capacity / std::max<size_t>(block_capacity, 1);
  return static_cast<size_t>(std::max<uint64_t>(blocks, 1));
}

std::vector<uint8_t> ReceiveBlockPool::take() {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_idle.empty()) {
      std::vector<uint8_t> reused = std::move(_idle.back());
      _idle.pop_back();
      return reused;
    }
    ++_allocated;
  }
  std::vector<uint8_t> fresh;
  fresh.reserve(_block_capacity);
  return fresh;
}

std::shared_ptr<const std::vector<uint8_t>> ReceiveBlockPool::seal(std::vector<uint8_t>&& filled) {
  auto* block = new std::vector<uint8_t>(std::move(filled));
  filled = std::vector<uint8_t>();
  return std::shared_ptr<const std::vector<uint8_t>>(block, ReturnToPool{shared_from_this()});
}

void ReceiveBlockPool::ReturnToPool::operator()(const std::vector<uint8_t>* block) const noexcept {
  // The block was created mutable by seal(); only its holders saw it as const.
  auto* storage = const_cast<std::vector<uint8_t>*>(block);
  if (pool) pool->give_back(std::move(*storage));
  delete storage;
}

void ReceiveBlockPool::give_back(std::vector<uint8_t>&& storage) {
  // Keep only storage of the pool's own size: a buffer that grew far beyond a block (or one
  // that never had a block's room) is freed instead of being parked here.
  const size_t room = storage.capacity();
  if (room < _block_capacity || room / 2 >= _block_capacity) return;
  storage.clear();
  std::lock_guard<std::mutex> lock(_mutex);
  if (_idle.size() < _max_idle) _idle.push_back(std::move(storage));
}

size_t ReceiveBlockPool::idle() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _idle.size();
}

uint64_t ReceiveBlockPool::allocated() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _allocated;
}

}  // namespace api
