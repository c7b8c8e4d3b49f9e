/*
 * Gives the pipeline tests a clock they control, an emitter that stores its input, a scratch
 * folder and a filter for captured output. The clock hands out closures over one shared time
 * point, so an advance or a sleep through one of them is seen by the others.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/engine_clock.h"
#include "api/records.h"

namespace pipeline_test {

// A steady clock that moves only when told to.
class FakeClock {
 public:
  FakeClock() : _now(std::make_shared<api::EngineClock::TimePoint>(std::chrono::steady_clock::now())) {}

  std::function<api::EngineClock::TimePoint()> now_fn() const {
    // The closure owns a share of the time point, so it stays valid after the FakeClock is gone.
    auto now = _now;
    return [now] { return *now; };
  }
  // Const, since it changes the shared time point and not the pointer. No lock guards the value,
  // so other threads must not read it meanwhile.
  void advance(std::chrono::milliseconds by) const { *_now += by; }
  // A sleeper that only advances the clock.
  api::EngineClock engine_clock() const {
    auto now = _now;
    return api::EngineClock{[now] { return *now; }, [now](std::chrono::milliseconds by) { *now += by; }};
  }

 private:
  std::shared_ptr<api::EngineClock::TimePoint> _now;
};

// Keeps every record it is given.
class RecordingEmitter : public api::ProgressEmitter {
 public:
  forge::Status emit(const api::ForgeDownloadProgress& progress) override {
    std::lock_guard<std::mutex> lock(_mutex);
    _records.push_back(progress);
    return {};
  }
  std::vector<api::ForgeDownloadProgress> records() const {
    // The copy is made under the lock, so a test can look through it while emit goes on.
    std::lock_guard<std::mutex> lock(_mutex);
    return _records;
  }

 private:
  mutable std::mutex _mutex;
  std::vector<api::ForgeDownloadProgress> _records;
};

// A fresh folder below the system's temporary folder, removed with the fixture.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrin-pipeline-XXXXXX").string();
    // mkdtemp fills in the X characters in place and returns a pointer into pattern, hence the
    // writable string.
    char* made = ::mkdtemp(pattern.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    _path = made;
  }
  ~TempDir() {
    // With an error code remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
  }
  const std::filesystem::path& path() const { return _path; }

 private:
  std::filesystem::path _path;
};

inline std::vector<std::string> lines_with_prefix(const std::string& output, const std::string& prefix) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < output.size()) {
    size_t end = output.find('\n', pos);
    // A last line without a newline still counts; pos then passes the end and the loop stops.
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(pos, end - pos);
    // A search from position 0 backwards can match only at the front, which makes this a prefix
    // test.
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

}  // namespace pipeline_test
