#pragma once

#include <chrono>
#include <memory>

#include "api/execute.h"
#include "api/range_worker.h"

namespace api {

// Knobs of a download run that only tests change; execute_download_inner uses the defaults.
struct DownloadRunOptions {
  bool allow_local_redirects = false;
  std::chrono::milliseconds idle_timeout{kStreamIdleTimeoutSeconds * 1000};
  RangeWorkerTiming timing;
  // Behaves as if the file system refused the sparse length, so tests reach the part files.
  bool refuse_sparse_length = false;
  // Once a stop (pause, cancel or a failure) is asked for, how long the run waits for its workers
  // and writers to put the received bytes on disk before it ends without them.
  std::chrono::milliseconds stop_drain_limit{5000};
};

forge::Status execute_download_with_options(ForgeDownloadTask task, std::shared_ptr<ProgressEmitter> emitter,
                                            DownloadControls controls, const DownloadRunOptions& options);

}  // namespace api
