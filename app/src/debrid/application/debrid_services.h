#pragma once

#include "core/clock.h"
#include "core/http_client.h"
#include "core/secure_store.h"
#include "debrid/application/debrid_controller.h"
#include "debrid/application/debrid_link_resolver.h"
#include "debrid/application/token_vault.h"
#include "debrid/data/debrid_provider_maps.h"

#include <functional>
#include <memory>

namespace kestrin {

class DiagnosticLogController;
class SettingsController;

// The debrid part of the running app, created once: the token vault over the Secret Service, the
// link and magnet clients (each map with its own HTTP client that follows the proxy settings and
// the base URL settings at every request), the accounts and the link resolver the download
// controller and the add pipeline use.
class DebridServices {
 public:
  struct Dependencies {
    SettingsController& settings;
    SecureStore& secureStore;
    DiagnosticLogController* log = nullptr;
    Clock& clock;
    // One new client per map; empty: a client over the proxy settings.
    std::function<std::unique_ptr<HttpClient>()> httpClient;
  };

  explicit DebridServices(Dependencies dependencies);
  ~DebridServices();

  TokenVault& vault() { return *_vault; }
  DebridProviderMap& links() { return *_links; }
  DebridTorrentProviderMap& torrents() { return *_torrents; }
  DebridController& accounts() { return *_accounts; }
  std::shared_ptr<DebridResolver> resolver() const { return _resolver; }
  // Loads and checks the stored tokens in the background; the first call starts it, later ones
  // return the same run. Its owner calls it once the settings are loaded: the proxy and base URL
  // settings decide where the checks go.
  QFuture<void> restore();

 private:
  std::unique_ptr<SecureStorageTokenVault> _vault;
  std::unique_ptr<DebridProviderMap> _links;
  std::unique_ptr<DebridTorrentProviderMap> _torrents;
  std::unique_ptr<DebridController> _accounts;
  std::shared_ptr<DebridLinkResolver> _resolver;
  QFuture<void> _restored;
  bool _restoreStarted = false;
};

}  // namespace kestrin
