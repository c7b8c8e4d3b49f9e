#pragma once

// What the settings screen needs of other parts of the app, each behind a small interface so a
// part that is not in this build yet has a plain stand-in and tests can put in their own.
#include "core/http_client.h"
#include "core/state_notifier.h"
#include "download/application/proxy_config.h"
#include "shell_api/download_folder_picker.h"
#include "update/app_update_models.h"

#include <kestrin/channels/method_channel.h>

#include <QFuture>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kestrin {

// The update check the screen's "Check" button runs and whose progress it shows.
class AppUpdateChecks : public StateNotifier<AppUpdateState> {
 public:
  AppUpdateChecks() : StateNotifier<AppUpdateState>(AppUpdateState{}) {}
  // Completes when the check has ended; its outcome is in the state. Never fails.
  virtual QFuture<void> checkForUpdates() = 0;
  // False for a build that names no update service: a check then asks nobody.
  virtual bool configured() const { return true; }
};

// This build has no update server to ask: every check ends as failed, without a message.
class UnavailableUpdateChecks final : public AppUpdateChecks {
 public:
  QFuture<void> checkForUpdates() override;
};

// Hands the torrent rate limits to the torrent engine.
class TorrentRateLimits {
 public:
  virtual ~TorrentRateLimits() = default;
  // Bytes per second, 0 meaning unlimited; fails when the engine refuses them.
  virtual QFuture<void> setRateLimits(qint64 downloadBps, qint64 uploadBps) = 0;
};

// Without a running torrent session the stored limits are all there is: the session applies
// them from the preferences when it starts.
class StoredTorrentRateLimits final : public TorrentRateLimits {
 public:
  QFuture<void> setRateLimits(qint64 downloadBps, qint64 uploadBps) override;
};

// Opens a web address in the user's browser.
class ExternalUrlOpener {
 public:
  virtual ~ExternalUrlOpener() = default;
  virtual void open(const QString& url) = 0;
};

// The desktop's open tool (xdg-open), started with the address as its only argument; every
// error is swallowed.
class DesktopUrlOpener final : public ExternalUrlOpener {
 public:
  void open(const QString& url) override;
};

// Builds the client the proxy test sends through; default: buildProxiedClient.
using ProxiedClientFactory = std::function<std::unique_ptr<HttpClient>(const std::optional<ProxyConfig>&)>;

}  // namespace kestrin
