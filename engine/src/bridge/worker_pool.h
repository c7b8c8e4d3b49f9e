#pragma once

// The bridge's workers: one thread per online processor, fed first in, first out.
#include <functional>

namespace bridge {

void run_on_bridge_worker(std::function<void()> job);
unsigned bridge_worker_count();

}  // namespace bridge
