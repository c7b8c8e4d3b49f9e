// Placeholder until the segmented HTTP engine lands; it keeps the contract that every run
// ends with one terminal record so callers never wait for ever.
#include "api/execute.h"

namespace api {

forge::Status execute_download_inner(ForgeDownloadTask task, std::shared_ptr<ProgressEmitter> emitter,
                                     DownloadControls controls) {
  ForgeDownloadProgress failed;
  failed.id = task.id;
  failed.status = "failed";
  failed.total_bytes = task.total_bytes;
  failed.parts = task.parts;
  failed.error_message = "HTTP downloads are not available in this build";
  emitter->emit(failed);
  return forge::make_error(*failed.error_message);
}

}  // namespace api
