#include "download/data/download_engine_factory.h"

#include "download/data/forge_download_engine.h"

namespace kestrin {

std::unique_ptr<DownloadEngine> createDownloadEngine(const std::optional<ProxyConfig>& proxy) {
  return std::make_unique<ForgeDownloadEngine>(proxy);
}

}  // namespace kestrin
