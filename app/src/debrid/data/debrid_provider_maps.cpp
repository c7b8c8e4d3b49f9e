/*
 * Builds the link and magnet clients of the four services and finds them by id. Each map owns one
 * DebridHttp and the providers that borrow it, which fixes the order: the DebridHttp is made first
 * and destroyed last. The providers do not receive a fixed address but a function from baseOf that
 * looks the base URL up when a request is made.
 */
#include "debrid/data/debrid_provider_maps.h"

#include "debrid/data/all_debrid_provider.h"
#include "debrid/data/premiumize_provider.h"
#include "debrid/data/real_debrid_provider.h"
#include "debrid/data/torbox_provider.h"
#include "settings/app_settings.h"

namespace kestrin {

// The switch has no default, so compilers that check enum switches can warn when a new id lacks a
// case. The final return serves a value outside the four enumerators.
QString debridBaseUrlOf(const AppSettings& settings, DebridProviderId id) {
  switch (id) {
    case DebridProviderId::realDebrid:
      return settings.debridRealDebridBaseUrl();
    case DebridProviderId::allDebrid:
      return settings.debridAllDebridBaseUrl();
    case DebridProviderId::premiumize:
      return settings.debridPremiumizeBaseUrl();
    case DebridProviderId::torBox:
      return settings.debridTorBoxBaseUrl();
  }
  return {};
}

namespace {
// Captures copies of the function and the id, because the closure lives on in the provider after
// the map's constructor parameters are gone. The lookup runs at each call, not here.
DebridBaseUrl baseOf(const DebridBaseUrlFor& baseUrlFor, DebridProviderId id) {
  return [baseUrlFor, id] { return baseUrlFor(id); };
}
}  // namespace

DebridProviderMap::DebridProviderMap(std::unique_ptr<HttpClient> client, DebridBaseUrlFor baseUrlFor,
                                     Clock& clock)
    : _http(std::make_unique<DebridHttp>(std::move(client))) {
  using Id = DebridProviderId;
  // The order of registration is the order in which ids() reports the services.
  _providers.emplace_back(Id::realDebrid,
                          std::make_unique<RealDebridProvider>(*_http, baseOf(baseUrlFor, Id::realDebrid)));
  _providers.emplace_back(Id::allDebrid,
                          std::make_unique<AllDebridProvider>(*_http, baseOf(baseUrlFor, Id::allDebrid)));
  _providers.emplace_back(Id::premiumize,
                          std::make_unique<PremiumizeProvider>(*_http, baseOf(baseUrlFor, Id::premiumize)));
  _providers.emplace_back(Id::torBox,
                          std::make_unique<TorBoxProvider>(*_http, baseOf(baseUrlFor, Id::torBox), clock));
}

// The providers hold references to the DebridHttp, so they are destroyed before it. Spelling the
// order out makes it independent of how the members are declared.
DebridProviderMap::~DebridProviderMap() {
  _providers.clear();
  _http.reset();
}

// A linear search is enough for four entries. The map keeps ownership, so the pointer must not be
// deleted and is valid only while the map lives; an id that was not registered gives nullptr.
DebridProvider* DebridProviderMap::providerFor(DebridProviderId id) const {
  for (const auto& [key, provider] : _providers)
    if (key == id) return provider.get();
  return nullptr;
}

std::vector<DebridProviderId> DebridProviderMap::ids() const {
  std::vector<DebridProviderId> out;
  for (const auto& entry : _providers) out.push_back(entry.first);
  return out;
}

// Takes an HTTP client of its own, so destroying this map closes that client and leaves the one in
// DebridProviderMap alone. A service added there needs its magnet client registered here
// separately.
DebridTorrentProviderMap::DebridTorrentProviderMap(std::unique_ptr<HttpClient> client,
                                                   DebridBaseUrlFor baseUrlFor)
    : _http(std::make_unique<DebridHttp>(std::move(client))) {
  using Id = DebridProviderId;
  _providers.emplace_back(Id::realDebrid, std::make_unique<RealDebridTorrentProvider>(
                                              *_http, baseOf(baseUrlFor, Id::realDebrid)));
  _providers.emplace_back(
      Id::allDebrid, std::make_unique<AllDebridTorrentProvider>(*_http, baseOf(baseUrlFor, Id::allDebrid)));
  _providers.emplace_back(Id::premiumize, std::make_unique<PremiumizeTorrentProvider>(
                                              *_http, baseOf(baseUrlFor, Id::premiumize)));
  _providers.emplace_back(Id::torBox,
                          std::make_unique<TorBoxTorrentProvider>(*_http, baseOf(baseUrlFor, Id::torBox)));
}

// Same order as in the other map: the borrowers go first, then the DebridHttp they refer to.
DebridTorrentProviderMap::~DebridTorrentProviderMap() {
  _providers.clear();
  _http.reset();
}

// Returns a borrowed pointer, or nullptr for an id without a magnet client, so callers have to
// test it.
DebridTorrentProvider* DebridTorrentProviderMap::providerFor(DebridProviderId id) const {
  for (const auto& [key, provider] : _providers)
    if (key == id) return provider.get();
  return nullptr;
}

// Builds a new list at each call, which the caller may change without touching the map.
std::vector<DebridProviderId> DebridTorrentProviderMap::ids() const {
  std::vector<DebridProviderId> out;
  for (const auto& entry : _providers) out.push_back(entry.first);
  return out;
}

}  // namespace kestrin
