#pragma once

#include <memory>

#include "api/records.h"

namespace api {

// Runs one HTTP download from its task to the finished file, sending progress through the
// emitter and obeying the controls. Returns once every worker, writer and ticker has stopped.
forge::Status execute_download_inner(ForgeDownloadTask task, std::shared_ptr<ProgressEmitter> emitter,
                                     DownloadControls controls);

}  // namespace api
