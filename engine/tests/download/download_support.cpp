#include "download_support.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>

#include "test_http_server.h"

namespace kestrin::testing {

forge::Status RecordingEmitter::emit(const api::ForgeDownloadProgress& progress) {
  {
    std::lock_guard lock(_mutex);
    _records.push_back(progress);
  }
  _changed.notify_all();
  return {};
}

std::vector<api::ForgeDownloadProgress> RecordingEmitter::records() const {
  std::lock_guard lock(_mutex);
  return _records;
}

bool RecordingEmitter::wait_for(const std::function<bool(const api::ForgeDownloadProgress&)>& condition,
                                std::chrono::milliseconds timeout) const {
  std::unique_lock lock(_mutex);
  size_t seen = 0;
  return _changed.wait_for(lock, timeout, [&] {
    for (; seen < _records.size(); ++seen) {
      if (condition(_records[seen])) return true;
    }
    return false;
  });
}

BackgroundDownload::BackgroundDownload(api::ForgeDownloadTask task, api::DownloadRunOptions options) {
  _thread = std::thread([this, task = std::move(task), options] {
    _status = api::execute_download_with_options(task, _emitter, _controls, options);
  });
}

BackgroundDownload::~BackgroundDownload() {
  if (_thread.joinable()) {
    _controls.cancel_requested->store(true);
    _thread.join();
  }
}

forge::Status BackgroundDownload::join() {
  if (_thread.joinable()) _thread.join();
  return _status;
}

size_t DownloadRun::terminal_records() const {
  size_t count = 0;
  for (const auto& record : records) {
    if (record.status != "downloading") ++count;
  }
  return count;
}

std::vector<api::ForgeDownloadPart> equal_parts(uint64_t total, size_t count) {
  std::vector<api::ForgeDownloadPart> parts;
  if (total == 0) return {api::ForgeDownloadPart{1, 0, 0, 0}};
  uint64_t size = (total + count - 1) / count;
  for (size_t i = 0; i < count; ++i) {
    uint64_t start = size * i;
    if (start >= total) break;
    uint64_t end = std::min(total - 1, size * (i + 1) - 1);
    parts.push_back(api::ForgeDownloadPart{static_cast<int32_t>(i + 1), start, end, 0});
  }
  return parts;
}

api::ForgeDownloadTask make_task(const std::string& url, const std::filesystem::path& destination,
                                 uint64_t total, size_t connections, bool supports_resume) {
  std::filesystem::create_directories(destination.parent_path());
  api::ForgeDownloadTask task;
  task.id = "task-" + destination.filename().string();
  task.url = url;
  task.destination_path = destination.string();
  task.temp_path = destination.string() + ".kestrin.part";
  task.total_bytes = total;
  task.supports_resume = supports_resume;
  task.parts = equal_parts(total, connections);
  task.headers_json = "{}";
  return task;
}

api::DownloadRunOptions fast_options() {
  api::DownloadRunOptions options;
  options.allow_local_redirects = true;
  options.timing.retry_wait = std::chrono::milliseconds(20);
  options.timing.halved_window_wait = std::chrono::milliseconds(10);
  options.timing.rate_limit_second = std::chrono::milliseconds(10);
  return options;
}

DownloadRun run_download(const api::ForgeDownloadTask& task, const api::DownloadRunOptions& options) {
  auto emitter = std::make_shared<RecordingEmitter>();
  api::DownloadControls controls;
  DownloadRun run;
  run.status = api::execute_download_with_options(task, emitter, controls, options);
  run.records = emitter->records();
  return run;
}

namespace {

struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string hex(const unsigned char* data, unsigned length) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

template <class Feed>
std::string sha256(Feed feed) {
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  feed([&](const char* data, size_t length) { EVP_DigestUpdate(context.get(), data, length); });
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return hex(digest, length);
}

}  // namespace

std::string sha256_of_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "<missing>";
  return sha256([&](auto update) {
    std::vector<char> buffer(1 << 20);
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      if (in.gcount() > 0) update(buffer.data(), static_cast<size_t>(in.gcount()));
    }
  });
}

std::string sha256_of_generated(uint64_t seed, uint64_t size) {
  return sha256([&](auto update) {
    std::vector<char> buffer(1 << 20);
    for (uint64_t offset = 0; offset < size; offset += buffer.size()) {
      size_t length = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - offset));
      fill_generated(seed, offset, buffer.data(), length);
      update(buffer.data(), length);
    }
  });
}

}  // namespace kestrin::testing
