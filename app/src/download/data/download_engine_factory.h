#pragma once

#include "download/application/proxy_config.h"
#include "download/data/download_engine.h"

#include <memory>
#include <optional>

namespace kestrin {

// A new engine for the proxy setting (absent: direct connections); a proxy change builds a new one.
std::unique_ptr<DownloadEngine> createDownloadEngine(const std::optional<ProxyConfig>& proxy);

}  // namespace kestrin
