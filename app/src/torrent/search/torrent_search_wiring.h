#pragma once

// The search controller as the app builds it: sources, proxy and enabled indexes read from the
// settings at the time of each search, never watched.
#include "core/clock.h"
#include "torrent/search/torrent_search_controller.h"

#include <functional>
#include <memory>

namespace kestrin {
class AppSettings;
}

namespace kestrin::torrent {

using SettingsReader = std::function<AppSettings()>;

// The route of ProxyRoute: direct, through the proxy, or refused while it is on but unusable.
TorrentSearchController::HttpClientFactory searchClientsFromSettings(SettingsReader settings);
TorrentSearchController::EnabledSourceIds enabledSourcesFromSettings(SettingsReader settings);
EndpointsProvider endpointsFromSettings(SettingsReader settings);

std::unique_ptr<TorrentSearchController> makeTorrentSearchController(SettingsReader settings, Clock& clock);

}  // namespace kestrin::torrent
