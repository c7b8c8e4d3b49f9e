#pragma once

#include "settings/screen/settings_screen_services.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

namespace kestrin {

// The longest the proxy test waits for its answer.
inline constexpr std::chrono::milliseconds kProxyTestTimeout{8000};

// One HEAD request for "/generate_204" on the check host, sent through the proxy under test and
// nowhere else. done gets true for a status from 200 to 399, false for anything else, the time
// limit or a failure; it is not called once context is gone. The client is closed in every case.
void runProxyConnectionTest(const ProxyConfig& proxy, const QString& checkHost,
                            const ProxiedClientFactory& factory, QObject* context,
                            std::function<void(bool ok)> done);

}  // namespace kestrin
