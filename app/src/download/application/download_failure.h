#pragma once

#include <chrono>
#include <exception>

namespace kestrin {

// Whether a failed run is worth an automatic retry: link errors and 4xx answers are not.
bool isTransientFailure(const std::exception& error);
// The wait before retry number n (0-based): 5 s, 15 s, then 45 s for every later one.
std::chrono::milliseconds defaultRetryBackoff(int attempt);

}  // namespace kestrin
