#pragma once

#include "core/http_client.h"
#include "download/application/proxy_config.h"
#include "download/data/download_engine.h"

#include <memory>
#include <optional>

namespace kestrin {

// A new engine for the proxy setting (absent: direct connections); a proxy change builds a new one.
std::unique_ptr<DownloadEngine> createDownloadEngine(const std::optional<ProxyConfig>& proxy);

// An engine that sends nothing: every transfer fails at once with the refusal (an enabled proxy
// that cannot be used), so such a proxy never turns into direct downloads.
std::unique_ptr<DownloadEngine> createRefusingDownloadEngine(HttpError refusal);

}  // namespace kestrin
