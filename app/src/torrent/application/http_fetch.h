#pragma once

// A client's callback as a future, for code that waits in coroutines.
#include "core/http_client.h"

#include <QFuture>

namespace kestrin::torrent {

// Completes with the client's result. A request the client drops without calling back (closed,
// destroyed) ends the future as cancelled.
QFuture<HttpResult> fetch(HttpClient& client, HttpRequest request);

}  // namespace kestrin::torrent
