#pragma once

#include "core/http_client.h"
#include "download/application/proxy_config.h"
#include "download/data/download_engine.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrin {

class ForgeLibApi;

// Sends plain files to the native engine through the bridge and every other kind to the job
// runner. Around a native transfer it probes the server, plans the connections and byte ranges,
// writes the engine's request profile, maps progress onto the item and restarts after the
// failures that a different plan can get past (Google Drive links, ignored ranges, 429).
class ForgeDownloadEngine final : public DownloadEngine {
 public:
  struct Collaborators {
    // The bridge; default: ForgeLib::instance().api(), looked up at each call.
    std::function<ForgeLibApi&()> bridge;
    // Runs hls, mediaMerge and ytdlp items, and receives every pause and cancel.
    std::shared_ptr<DownloadEngine> jobRunner;
    // The client of the probe and the Drive refresh; default: buildProxiedClient on first use.
    std::shared_ptr<HttpClient> client;
    // Monotonic milliseconds for the speed samples.
    std::function<qint64()> monotonicMs;
    // Waits before each restart from zero; the restarts stop after kMaxRestartsFromZero.
    std::chrono::milliseconds restartPause{1000};
    // Limit of the one-byte probe request.
    std::chrono::milliseconds probeTimeout{15000};
  };

  // Restarts with kept parts after progress (429, ignored ranges) within one start request.
  static constexpr int kMaxResumableRestarts = 3;
  // Restarts from zero, as one plain connection, before any byte arrived.
  static constexpr int kMaxRestartsFromZero = 3;

  explicit ForgeDownloadEngine(std::optional<ProxyConfig> proxy = std::nullopt);
  ForgeDownloadEngine(std::optional<ProxyConfig> proxy, Collaborators collaborators);
  ~ForgeDownloadEngine() override;

  QFuture<void> start(const DownloadItem& item, UpdateFn onUpdate) override;
  QFuture<void> pause(const QString& id) override;
  void cancel(const QString& id) override;

  struct Core;

 private:
  std::shared_ptr<Core> _core;
};

// The request-header text the engine reads: the item's headers without any "__kestrin_" key
// handed in from outside, then the reserved keys of this adapter.
QString buildForgeHeadersJson(const HeaderMap& requestHeaders, qint64 preferredConnectionCount,
                              const std::optional<ProxyConfig>& proxy);

// The first byte-range plan of a download.
std::vector<DownloadPartProgress> planDownloadParts(qint64 totalBytes, bool supportsResume, qint64 threads);

// The plan of a download that goes on from kept parts: the parts as they are, their downloaded
// bytes kept, with the ranges still to fetch split until `threads` of them are left or the pieces
// would be smaller than the engine splits (1 MiB each). Split points fall on the 64 KiB steps in
// which the engine trusts the disk; new parts are appended, so kept parts keep their places.
std::vector<DownloadPartProgress> splitUnfinishedParts(std::vector<DownloadPartProgress> parts,
                                                       qint64 threads);

// "https://<drive web host>/uc?export=download&id=<id>" for a Drive file or content link.
std::optional<QString> canonicalGoogleDriveDownloadUrl(const QString& text);

bool shouldRefreshGoogleDriveAfterFailure(const std::optional<QString>& errorText);

}  // namespace kestrin
