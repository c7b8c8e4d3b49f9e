// Drives whole engine downloads against the project's test servers and checks their files.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/orchestrator.h"
#include "api/records.h"

namespace kestrin::testing {

// Keeps every record a download sends; waits can be told when one arrives.
class RecordingEmitter : public api::ProgressEmitter {
 public:
  forge::Status emit(const api::ForgeDownloadProgress& progress) override;

  std::vector<api::ForgeDownloadProgress> records() const;
  // Waits until a record satisfies `condition`; false after the timeout.
  bool wait_for(const std::function<bool(const api::ForgeDownloadProgress&)>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

 private:
  mutable std::mutex _mutex;
  mutable std::condition_variable _changed;
  std::vector<api::ForgeDownloadProgress> _records;
};

struct DownloadRun {
  forge::Status status;
  std::vector<api::ForgeDownloadProgress> records;
  // The last record, which ends a run that reached its transfer.
  const api::ForgeDownloadProgress& last() const { return records.back(); }
  size_t terminal_records() const;
};

// A download running on its own thread; the destructor stops it (cancel) and joins.
class BackgroundDownload {
 public:
  BackgroundDownload(api::ForgeDownloadTask task, api::DownloadRunOptions options);
  ~BackgroundDownload();
  RecordingEmitter& emitter() { return *_emitter; }
  api::DownloadControls& controls() { return _controls; }
  // Waits for the run to end and returns its outcome.
  forge::Status join();

 private:
  std::shared_ptr<RecordingEmitter> _emitter = std::make_shared<RecordingEmitter>();
  api::DownloadControls _controls;
  forge::Status _status;
  std::thread _thread;
};

// Parts as the app plans them: `count` equal ranges over `total` bytes.
std::vector<api::ForgeDownloadPart> equal_parts(uint64_t total, size_t count);

api::ForgeDownloadTask make_task(const std::string& url, const std::filesystem::path& destination,
                                 uint64_t total, size_t connections, bool supports_resume = true);

// Test settings: loopback redirects allowed and short retry waits.
api::DownloadRunOptions fast_options();

DownloadRun run_download(const api::ForgeDownloadTask& task,
                         const api::DownloadRunOptions& options = fast_options());

std::string sha256_of_file(const std::filesystem::path& file);
std::string sha256_of_generated(uint64_t seed, uint64_t size);

}  // namespace kestrin::testing
