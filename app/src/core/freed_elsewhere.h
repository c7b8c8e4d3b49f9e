#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

namespace kestrin {

// Lists of records this long are worth freeing elsewhere; shorter ones cost less than the hand-over.
inline constexpr std::size_t kFreedElsewhereFromItems = 4096;

// Runs release on a worker thread of its own, in the order given; at once, here, when there is
// no application (before it starts or once it has ended).
void releaseElsewhere(std::function<void()> release);

// Hands a value done with to that thread to be destroyed there.
template <class T>
void freeElsewhere(T value) {
  releaseElsewhere([held = std::make_shared<T>(std::move(value))] {});
}

// A value whose last holder lets go of it without paying for its destruction: freeing a hundred
// thousand records took the window milliseconds every time a list was replaced. Only for values
// whose parts are safe to drop on another thread (implicitly shared Qt types, shared pointers).
template <class T>
std::shared_ptr<const T> sharedFreedElsewhere(T value) {
  return std::shared_ptr<const T>(new T(std::move(value)),
                                  [](const T* held) { releaseElsewhere([held] { delete held; }); });
}

}  // namespace kestrin
