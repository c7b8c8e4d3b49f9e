#pragma once

// Starting, pausing and cancelling HTTP downloads by id, and reading their last progress.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/emitters.h"
#include "api/records.h"

namespace api {

// Runs the download to its end on the calling thread; every record goes to the sink, which is
// released (ending the stream) before this returns. Always succeeds.
forge::Status start_download(ForgeDownloadTask task, std::shared_ptr<ProgressSink> sink);

// Starts the download on its own thread and returns at once; progress goes to the registry.
void spawn_download(ForgeDownloadTask task);

// Record the request on the id's current run; an id with no run succeeds and changes nothing.
forge::Status pause_download(const std::string& id);
forge::Status cancel_download(const std::string& id);

// The id's last stored progress as compact JSON, or {"id":…,"status":"unknown"}.
std::string progress_json(const std::string& id);

void store_progress(const ForgeDownloadProgress& progress);

// Runs the orchestrator and passes its outcome through. A run that ends with an error but
// sent no terminal record gets one "failed" record carrying the error text, so a listener
// never waits for a record that will not come.
forge::Status execute_download(ForgeDownloadTask task, std::shared_ptr<ProgressEmitter> emitter,
                               DownloadControls controls);

// At most four near-equal parts covering [0, total); none for a total of 0.
std::vector<ForgeDownloadPart> default_part_plan(uint64_t total_bytes);

namespace detail {
using DownloadRunner =
    std::function<forge::Status(ForgeDownloadTask, std::shared_ptr<ProgressEmitter>, DownloadControls)>;
// The operations above with the orchestrator passed in, so that the registry and the
// terminal-record guarantee can be exercised with orchestrators that hold, fail or misbehave.
forge::Status execute_download_with(const DownloadRunner& run, ForgeDownloadTask task,
                                    std::shared_ptr<ProgressEmitter> emitter, DownloadControls controls);
forge::Status start_download_with(DownloadRunner run, ForgeDownloadTask task,
                                  std::shared_ptr<ProgressSink> sink);
void spawn_download_with(DownloadRunner run, ForgeDownloadTask task);
}  // namespace detail

}  // namespace api
