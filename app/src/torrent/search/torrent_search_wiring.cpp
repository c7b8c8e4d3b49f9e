/*
 * Builds the search controller from one settings reader. Each factory wraps its own copy of the
 * reader in a closure and calls it only when the closure runs, so a changed setting counts from
 * the next call on. The reader must stay callable for as long as the controller holds those
 * closures.
 */
#include "torrent/search/torrent_search_wiring.h"

#include "download/application/proxy_route.h"
#include "settings/app_settings.h"

#include <utility>

namespace kestrin::torrent {

TorrentSearchController::HttpClientFactory searchClientsFromSettings(SettingsReader settings) {
  return [settings = std::move(settings)] { return buildRoutedClient(ProxyRoute::of(settings())); };
}

TorrentSearchController::EnabledSourceIds enabledSourcesFromSettings(SettingsReader settings) {
  return [settings = std::move(settings)] {
    // The named local keeps the settings alive while the ids are copied into the set, where
    // duplicates collapse.
    const AppSettings s = settings();
    const QStringList& ids = s.torrentSearchEnabledSources();
    return QSet<QString>(ids.begin(), ids.end());
  };
}

EndpointsProvider endpointsFromSettings(SettingsReader settings) {
  return [settings = std::move(settings)] { return TorrentSearchEndpoints::fromSettings(settings()); };
}

std::unique_ptr<TorrentSearchController> makeTorrentSearchController(SettingsReader settings, Clock& clock) {
  return std::make_unique<TorrentSearchController>(torrentSearchSources(endpointsFromSettings(settings)),
                                                   searchClientsFromSettings(settings),
                                                   enabledSourcesFromSettings(settings), clock);
}

}  // namespace kestrin::torrent
