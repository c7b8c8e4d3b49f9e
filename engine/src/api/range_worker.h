#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/adaptive_smart_auto.h"
#include "api/byte_budget.h"
#include "api/http_client.h"
#include "api/shared_download_progress.h"
#include "api/speed_limit.h"
#include "api/write_pipeline.h"
#include "common/result.h"

namespace api {

constexpr uint32_t kMaxAttempts = 10;
constexpr uint32_t kMaxRateLimitWaits = 6;
constexpr uint64_t kDefaultRangeWindow = 64ull * 1024 * 1024;
constexpr uint64_t kGoogleDriveRangeWindow = 512ull * 1024 * 1024;
constexpr uint64_t kMinRangeWindow = 1024ull * 1024;
constexpr uint64_t kProgressLogStep = 128ull * 1024 * 1024;

// The pauses of a range worker; tests shorten them.
struct RangeWorkerTiming {
  std::chrono::milliseconds retry_wait{2000};
  std::chrono::milliseconds halved_window_wait{1000};
  std::chrono::milliseconds stagger_step{40};
  std::chrono::milliseconds stagger_max{300};
  // A Retry-After second lasts this long.
  std::chrono::milliseconds rate_limit_second{1000};
};

// The validators (ETag, Last-Modified) of the first good response of a download. A later
// response that names other ones comes from another version of the file, whose bytes must
// not be mixed with those already written.
class ContentIdentity {
 public:
  // Records the first values seen; fails when a value differs from the recorded one.
  forge::Status check(const HttpHeaders& headers);

 private:
  std::mutex _mutex;
  std::optional<std::string> _etag;
  std::optional<std::string> _last_modified;
};

struct RangeWorkerInputs {
  size_t index = 0;  // spawn position: the first part it fetches
  std::string url;
  uint64_t total_bytes = 0;  // 0: size unknown
  bool supports_resume = false;
  bool stealing_enabled = false;
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<HttpClient> client;
  std::shared_ptr<AdaptiveSmartAutoController> controller;
  std::shared_ptr<SharedDownloadProgress> progress;
  WriteDispatcher dispatcher;
  std::shared_ptr<ByteBudget> budget;
  std::shared_ptr<ReceiveBlockPool> blocks;  // optional: reused storage for the receive buffer
  std::shared_ptr<SpeedLimitState> speed_limit;
  std::shared_ptr<std::atomic<uint64_t>> network_bytes;
  std::shared_ptr<std::atomic<bool>> pause_requested;
  std::shared_ptr<std::atomic<bool>> cancel_requested;
  std::shared_ptr<ContentIdentity> identity;  // shared by the download's workers; may be null
  RangeWorkerTiming timing;
};

// Fetches its part (and any part it steals afterwards) into the write pipeline. Succeeds
// when the work is done or a stop flag is seen; fails with the text of the first failure
// its retry rules make final.
forge::Status run_range_worker(RangeWorkerInputs inputs);

}  // namespace api
