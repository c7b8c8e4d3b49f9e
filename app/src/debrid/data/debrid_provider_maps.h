#pragma once

#include "core/clock.h"
#include "core/http_client.h"
#include "debrid/data/debrid_http.h"
#include "debrid/data/debrid_provider.h"
#include "debrid/domain/debrid_provider_id.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kestrin {

class AppSettings;

using DebridBaseUrlFor = std::function<QString(DebridProviderId)>;

// The base URL setting of one service.
QString debridBaseUrlOf(const AppSettings& settings, DebridProviderId id);

// The link clients of the four services over one shared DebridHttp, in the fixed service order.
// Destroying the map closes the HTTP client, which ends every call in flight without an answer.
class DebridProviderMap {
 public:
  DebridProviderMap(std::unique_ptr<HttpClient> client, DebridBaseUrlFor baseUrlFor, Clock& clock);
  ~DebridProviderMap();

  DebridProvider* providerFor(DebridProviderId id) const;
  std::vector<DebridProviderId> ids() const;
  DebridHttp& http() { return *_http; }

 private:
  std::unique_ptr<DebridHttp> _http;
  std::vector<std::pair<DebridProviderId, std::unique_ptr<DebridProvider>>> _providers;
};

// The magnet clients, over an HTTP client of their own.
class DebridTorrentProviderMap {
 public:
  DebridTorrentProviderMap(std::unique_ptr<HttpClient> client, DebridBaseUrlFor baseUrlFor);
  ~DebridTorrentProviderMap();

  DebridTorrentProvider* providerFor(DebridProviderId id) const;
  std::vector<DebridProviderId> ids() const;
  DebridHttp& http() { return *_http; }

 private:
  std::unique_ptr<DebridHttp> _http;
  std::vector<std::pair<DebridProviderId, std::unique_ptr<DebridTorrentProvider>>> _providers;
};

}  // namespace kestrin
