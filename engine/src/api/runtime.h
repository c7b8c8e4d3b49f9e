#pragma once

#include <boost/asio/thread_pool.hpp>

namespace api {

// The one shared pool on which downloads and the torrent session run; created on first use,
// never shut down. Threads: available processors clamped to 2..8, 4 when unknown.
boost::asio::thread_pool& download_runtime();
unsigned download_runtime_threads();

}  // namespace api
