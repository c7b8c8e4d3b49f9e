#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace api {

struct ForgeDownloadPart {
  int32_t index = 0;
  uint64_t start_byte = 0;
  uint64_t end_byte = 0;  // inclusive
  uint64_t downloaded_bytes = 0;
  bool operator==(const ForgeDownloadPart&) const = default;
};

struct ForgeDownloadTask {
  std::string id;
  std::string url;
  std::string destination_path;
  std::string temp_path;
  uint64_t total_bytes = 0;
  bool supports_resume = false;
  std::vector<ForgeDownloadPart> parts;
  uint64_t speed_limit_bytes_per_second = 0;
  std::string headers_json;
  bool operator==(const ForgeDownloadTask&) const = default;
};

struct ForgeDownloadProgress {
  std::string id;
  std::string status;
  uint64_t received_bytes = 0;
  uint64_t network_received_bytes = 0;
  uint64_t total_bytes = 0;
  std::vector<ForgeDownloadPart> parts;
  std::optional<std::string> error_message;
  bool operator==(const ForgeDownloadProgress&) const = default;
};

// The pause and cancel flags of one run. Copies share the same two flags; a flag is only
// ever set, never cleared, and a new run gets new flags.
struct DownloadControls {
  std::shared_ptr<std::atomic<bool>> pause_requested = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> cancel_requested = std::make_shared<std::atomic<bool>>(false);
};

// How a download reports its progress; callable from any thread.
class ProgressEmitter {
 public:
  virtual ~ProgressEmitter() = default;
  virtual forge::Status emit(const ForgeDownloadProgress& progress) = 0;
};

}  // namespace api
