#pragma once

#include "download/application/proxy_config.h"

#include <QString>

#include <optional>

class QObject;
class QWebEngineProfile;

namespace kestrin {

// Sets up the process for Qt WebEngine; only the first call before the first WebEngine object
// has any effect. Chromium's sandbox cannot start under the root account, so only there it is
// switched off; the user's proxy becomes the engine's, since the engine reads it only at start.
// A proxy that is switched on but does not parse sends the engine nowhere rather than direct.
void prepareWebEngineProcess(bool proxyEnabled, const std::optional<ProxyConfig>& proxy);

// The browser's own profile "kestrin", kept under storagePath, so that cookies, site data and
// the cache outlast the page and the app (the engine's default profile keeps nothing). Several
// objects on one path must not live at the same time.
QWebEngineProfile* createKestrinWebViewEnvironment(const QString& storagePath, QObject* parent);

}  // namespace kestrin
