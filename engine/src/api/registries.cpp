#include "api/registries.h"

namespace api {

// Both are leaked on purpose: detached runs may still touch them while the process exits.
ActiveDownloads& active_downloads() {
  static auto* registry = new ActiveDownloads();
  return *registry;
}

DownloadProgressRegistry& download_progress() {
  static auto* registry = new DownloadProgressRegistry();
  return *registry;
}

}  // namespace api
