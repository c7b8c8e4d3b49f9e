/*
 * Runs downloads by id, either on the caller's thread with a sink or on a detached thread with
 * progress kept in a registry. Both ways register the run's control flags, then go through
 * execute_download_with, which turns exceptions into errors and sends a failed record when the run
 * sent no closing one. Pausing and cancelling look the id up and set a flag that the run shares,
 * and progress_json reads the last stored record. The two registries are separate, so a finished
 * run leaves the active one while its last progress stays readable.
 */
#include "api/control.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include <nlohmann/json.hpp>

#include "api/execute.h"
#include "api/registries.h"

namespace api {
namespace {

constexpr uint64_t kDefaultPartCount = 4;
constexpr const char* kRegistryLockFailure = "Failed to lock active downloads registry: ";

// Paused is in the list, so a run that reports it and then returns an error gets no extra failed
// record.
bool is_terminal_status(const std::string& status) {
  return status == "completed" || status == "failed" || status == "paused" || status == "cancelled";
}

// Passes every record on and remembers whether one of them ended the run.
class TerminalRecordTracker final : public ProgressEmitter {
 public:
  explicit TerminalRecordTracker(std::shared_ptr<ProgressEmitter> inner) : _inner(std::move(inner)) {}

  forge::Status emit(const ForgeDownloadProgress& progress) override {
    // Noted before the record is passed on, so it counts even if the inner emitter throws.
    if (is_terminal_status(progress.status)) _saw_terminal.store(true);
    return _inner->emit(progress);
  }

  bool saw_terminal() const { return _saw_terminal.load(); }

 private:
  std::shared_ptr<ProgressEmitter> _inner;
  std::atomic<bool> _saw_terminal{false};
};

ForgeDownloadProgress failed_record(const ForgeDownloadTask& task, std::string message) {
  ForgeDownloadProgress failed;
  failed.id = task.id;
  failed.status = "failed";
  failed.total_bytes = task.total_bytes;
  failed.parts = task.parts;
  failed.error_message = std::move(message);
  return failed;
}

void unregister_if_own(const std::string& id, const DownloadControls& controls) {
  active_downloads().with_lock([&](auto& map) {
    auto it = map.find(id);
    // A newer run may have taken over the id; comparing the flag pointers shows whether the entry
    // is still this run's own.
    if (it != map.end() && it->second.pause_requested == controls.pause_requested) map.erase(it);
  });
}

void unregister(const std::string& id) {
  active_downloads().with_lock([&](auto& map) { map.erase(id); });
}

std::string fallback_json(const std::string& id) {
  nlohmann::ordered_json fallback;
  fallback["id"] = id;
  fallback["status"] = "unknown";
  return fallback.dump();
}

}  // namespace

std::vector<ForgeDownloadPart> default_part_plan(uint64_t total_bytes) {
  std::vector<ForgeDownloadPart> parts;
  if (total_bytes == 0) return parts;
  // Rounds up without adding to the total, which could overflow. A total of 10 gives a chunk of 3
  // and the parts 0-2, 3-5, 6-8 and 9-9; a total of 5 gives a chunk of 2 and just three parts.
  const uint64_t chunk = total_bytes / kDefaultPartCount + (total_bytes % kDefaultPartCount != 0 ? 1 : 0);
  uint64_t start = 0;
  int32_t index = 0;
  while (start < total_bytes) {
    const uint64_t end = std::min(total_bytes - 1, start + chunk - 1);
    parts.push_back(ForgeDownloadPart{index, start, end, 0});
    start = end + 1;
    ++index;
  }
  return parts;
}

namespace detail {

forge::Status execute_download_with(const DownloadRunner& run, ForgeDownloadTask task,
                                    std::shared_ptr<ProgressEmitter> emitter, DownloadControls controls) {
  auto tracker = std::make_shared<TerminalRecordTracker>(std::move(emitter));
  // The task is moved into the run, so a copy is kept for the failed record.
  ForgeDownloadTask as_given = task;
  forge::Status outcome;
  // The run may be on a detached thread: nothing it throws may escape.
  try {
    outcome = run(std::move(task), tracker, std::move(controls));
  } catch (const std::exception& e) {
    outcome = forge::make_error(e.what());
  } catch (...) {
    outcome = forge::make_error("download failed with an unknown internal error");
  }
  if (!outcome.ok() && !tracker->saw_terminal()) {
    try {
      // The error is returned below in any case, so a throwing emitter is swallowed here.
      tracker->emit(failed_record(as_given, outcome.error()));
    } catch (...) {
    }
  }
  return outcome;
}

}  // namespace detail

forge::Status execute_download(ForgeDownloadTask task, std::shared_ptr<ProgressEmitter> emitter,
                               DownloadControls controls) {
  return detail::execute_download_with(&execute_download_inner, std::move(task), std::move(emitter),
                                       std::move(controls));
}

namespace detail {

forge::Status start_download_with(DownloadRunner run, ForgeDownloadTask task,
                                  std::shared_ptr<ProgressSink> sink) {
  DownloadControls controls;
  auto emitter = std::make_shared<WyrProgressEmitter>(std::move(sink));
  const std::string id = task.id;

  // Replaces an entry with the same id, so later pauses and cancels reach only the newest run.
  const bool registered =
      active_downloads().with_lock([&](auto& map) { map.insert_or_assign(id, controls); });
  if (!registered) {
    emitter->emit(failed_record(task, std::string(kRegistryLockFailure) + kPoisonedLockMessage));
    return {};
  }

  // Takes the run off the registry on every way out. It holds references, so it must stay below id
  // and controls, and controls is passed on as a copy to keep its flags for the comparison.
  struct Unregister {
    const std::string& id;
    const DownloadControls& controls;
    ~Unregister() {
      try {
        unregister_if_own(id, controls);
      } catch (...) {
      }
    }
  } unregister_at_end{id, controls};

  // The outcome is dropped: it already reached the stream as the run's last record.
  execute_download_with(run, std::move(task), emitter, controls);
  return {};
}

void spawn_download_with(DownloadRunner run, ForgeDownloadTask task) {
  // Planned before the first record is stored, so pollers see the parts from the start.
  if (task.parts.empty() && task.total_bytes > 0) task.parts = default_part_plan(task.total_bytes);

  DownloadControls controls;
  // With a broken lock the run starts unregistered: it cannot be paused or cancelled.
  active_downloads().with_lock([&](auto& map) { map.insert_or_assign(task.id, controls); });

  ForgeDownloadProgress started;
  started.id = task.id;
  started.status = "downloading";
  started.total_bytes = task.total_bytes;
  started.parts = task.parts;
  // Has to happen before the thread starts; later it could overwrite a newer record of the run
  // itself.
  store_progress(started);

  // Its own thread rather than a runtime task: the orchestrator blocks until the download
  // ends, and parking it on the shared runtime would take a thread its own workers need.
  const std::string id = task.id;
  try {
    // The lambda gets its own copy of the task because the catch below still needs it if no thread
    // can be created.
    std::thread([run = std::move(run), task, controls]() mutable {
      const std::string id = task.id;
      execute_download_with(run, std::move(task), std::make_shared<RegistryProgressEmitter>(),
                            std::move(controls));
      try {
        unregister(id);
      } catch (...) {
      }
    }).detach();
  } catch (const std::exception& e) {
    // Without a thread nobody would clear the entry or replace the downloading record, and pollers
    // would wait for ever.
    unregister(id);
    store_progress(failed_record(task, std::string("failed to start the download: ") + e.what()));
  }
}

}  // namespace detail

forge::Status start_download(ForgeDownloadTask task, std::shared_ptr<ProgressSink> sink) {
  return detail::start_download_with(&execute_download_inner, std::move(task), std::move(sink));
}

void spawn_download(ForgeDownloadTask task) {
  detail::spawn_download_with(&execute_download_inner, std::move(task));
}

forge::Status pause_download(const std::string& id) {
  const bool locked = active_downloads().with_lock([&](auto& map) {
    auto it = map.find(id);
    // Set under the registry lock, so the entry cannot be erased meanwhile.
    if (it != map.end()) it->second.pause_requested->store(true);
  });
  if (!locked) return forge::make_error(kPoisonedLockMessage);
  return {};
}

forge::Status cancel_download(const std::string& id) {
  const bool locked = active_downloads().with_lock([&](auto& map) {
    auto it = map.find(id);
    if (it != map.end()) it->second.cancel_requested->store(true);
  });
  if (!locked) return forge::make_error(kPoisonedLockMessage);
  return {};
}

void store_progress(const ForgeDownloadProgress& progress) {
  download_progress().with_lock([&](auto& map) { map.insert_or_assign(progress.id, progress); });
}

std::string progress_json(const std::string& id) {
  // Copied out under the lock and turned into text after it, so a long part list does not hold up
  // runs that store progress.
  std::optional<ForgeDownloadProgress> stored;
  download_progress().with_lock([&](auto& map) {
    auto it = map.find(id);
    if (it != map.end()) stored = it->second;
  });
  try {
    // Inside the try as well, because the id itself may be text that the writer refuses.
    if (!stored) return fallback_json(id);
    nlohmann::ordered_json json;
    json["id"] = stored->id;
    json["status"] = stored->status;
    json["received_bytes"] = stored->received_bytes;
    json["network_received_bytes"] = stored->network_received_bytes;
    json["total_bytes"] = stored->total_bytes;
    auto parts = nlohmann::ordered_json::array();
    for (const auto& part : stored->parts) {
      nlohmann::ordered_json entry;
      entry["index"] = part.index;
      entry["start_byte"] = part.start_byte;
      entry["end_byte"] = part.end_byte;
      entry["downloaded_bytes"] = part.downloaded_bytes;
      parts.push_back(std::move(entry));
    }
    json["parts"] = std::move(parts);
    json["error_message"] = stored->error_message ? nlohmann::ordered_json(*stored->error_message) : nullptr;
    return json.dump();
  } catch (...) {
    // The writer refuses text that is not UTF-8.
    return "{}";
  }
}

}  // namespace api
