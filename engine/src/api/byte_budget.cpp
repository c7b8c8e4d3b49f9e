/*
 * Blocks callers once the bytes in flight reach the budget, and serves them strictly in order of
 * arrival. acquire hands out a permit object that keeps the budget alive and gives its share back
 * through give_back, which wakes the waiters.
 */
#include "api/byte_budget.h"

#include <algorithm>

namespace api {

ByteBudgetPermit::ByteBudgetPermit(std::shared_ptr<ByteBudget> budget, uint32_t permits, uint64_t bytes)
    : _budget(std::move(budget)), _permits(permits), _bytes(bytes) {}

ByteBudgetPermit::ByteBudgetPermit(ByteBudgetPermit&& other) noexcept
    : _budget(std::move(other._budget)), _permits(other._permits), _bytes(other._bytes) {
  other._permits = 0;
  other._bytes = 0;
}

ByteBudgetPermit& ByteBudgetPermit::operator=(ByteBudgetPermit&& other) noexcept {
  if (this != &other) {
    release();
    _budget = std::move(other._budget);
    _permits = other._permits;
    _bytes = other._bytes;
    other._permits = 0;
    other._bytes = 0;
  }
  return *this;
}

ByteBudgetPermit::~ByteBudgetPermit() { release(); }

void ByteBudgetPermit::release() {
  if (!_budget) return;
  // Moving the pointer out first makes a second release do nothing and keeps the budget alive
  // until give_back returns.
  auto budget = std::move(_budget);
  _budget.reset();
  budget->give_back(_permits, _bytes);
  _permits = 0;
  _bytes = 0;
}

ByteBudget::ByteBudget(uint64_t capacity)
    : _capacity(std::clamp<uint64_t>(capacity, 1, kMaxCapacity)), _available(_capacity) {}

std::shared_ptr<ByteBudget> ByteBudget::create(uint64_t capacity) {
  return std::shared_ptr<ByteBudget>(new ByteBudget(capacity));
}

uint64_t ByteBudget::capacity_for_budget(uint64_t budget) {
  return budget == 0 ? 1 : std::min(budget, kMaxCapacity);
}

uint64_t ByteBudget::available_permits() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _available;
}

uint64_t ByteBudget::waiting() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _next_ticket - _serving;
}

ByteBudgetPermit ByteBudget::acquire(uint64_t bytes) {
  const uint64_t length = std::max<uint64_t>(bytes, 1);
  const uint64_t permits = std::min(length, _capacity);
  {
    // Tickets keep the order of arrival: a large request is not overtaken by small ones.
    std::unique_lock<std::mutex> lock(_mutex);
    const uint64_t ticket = _next_ticket++;
    // With a capacity of 100, a request for 250 waits for all 100 permits and goes in alone.
    _changed.wait(lock, [&] { return _serving == ticket && _available >= permits; });
    _available -= permits;
    ++_serving;
  }
  // The next ticket's holder may already fit into what is left, and only a full wake-up is sure to
  // reach it.
  _changed.notify_all();
  _queued.fetch_add(length);
  // The capacity limit keeps the permits within 32 bits; the gauge gets the full length.
  return ByteBudgetPermit(shared_from_this(), static_cast<uint32_t>(permits), length);
}

void ByteBudget::give_back(uint32_t permits, uint64_t bytes) {
  _queued.fetch_sub(bytes);
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _available += permits;
  }
  _changed.notify_all();
}

}  // namespace api
