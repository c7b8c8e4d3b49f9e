/*
 * Bridges the client's callback to a QFuture: the lambda shares ownership of the promise, which
 * therefore outlives this call until the result arrives.
 */
#include "torrent/application/http_fetch.h"

#include <QPromise>

#include <memory>
#include <utility>

namespace kestrin::torrent {

QFuture<HttpResult> fetch(HttpClient& client, HttpRequest request) {
  auto promise = std::make_shared<QPromise<HttpResult>>();
  promise->start();
  auto future = promise->future();
  client.send(std::move(request), [promise](HttpResult result) {
    promise->addResult(std::move(result));
    promise->finish();
  });
  return future;
}

}  // namespace kestrin::torrent
