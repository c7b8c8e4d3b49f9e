/*
 * Builds the debrid parts in the order they depend on each other and takes them down in reverse.
 * The accounts need the link map and the vault, and the resolver needs the accounts and the link
 * map. The resolver is shared and may live on, so it is detached before anything is destroyed.
 */
#include "debrid/application/debrid_services.h"

#include "download/application/routed_http_client.h"
#include "settings/settings_controller.h"

namespace kestrin {

DebridServices::DebridServices(Dependencies d) {
  // The lambdas below outlive the parameter d, so they capture this pointer to the controller
  // instead of d.
  SettingsController* settings = &d.settings;
  auto makeClient = d.httpClient;
  if (!makeClient) {
    makeClient = [settings]() -> std::unique_ptr<HttpClient> {
      return std::make_unique<RoutedHttpClient>([settings] { return ProxyRoute::of(settings->state()); });
    };
  }
  const DebridBaseUrlFor baseUrlFor = [settings](DebridProviderId id) {
    return debridBaseUrlOf(settings->state(), id);
  };
  _vault = std::make_unique<SecureStorageTokenVault>(d.secureStore);
  _links = std::make_unique<DebridProviderMap>(makeClient(), baseUrlFor, d.clock);
  _torrents = std::make_unique<DebridTorrentProviderMap>(makeClient(), baseUrlFor);
  DebridProviderMap* links = _links.get();
  _accounts = std::make_unique<DebridController>(
      [links](DebridProviderId id) { return links->providerFor(id); }, _links->ids(), *_vault);
  _resolver = makeDebridResolver(d.settings, *_accounts, *_links, d.log);
}

QFuture<void> DebridServices::restore() {
  // A default QFuture already counts as finished, so the flag tells whether the run has begun.
  if (!_restoreStarted) {
    _restoreStarted = true;
    _restored = _accounts->restore();
  }
  return _restored;
}

DebridServices::~DebridServices() {
  // The resolver may outlive this bundle in a download controller; its callbacks point here.
  _resolver->detach();
  // The accounts' lambda points at the link map, so they go before it.
  _accounts.reset();
  _torrents.reset();
  _links.reset();
}

}  // namespace kestrin
