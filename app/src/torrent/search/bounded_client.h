#pragma once

// One source's view of the search's shared client: abort() cancels every request it has in
// flight and fails it (and any later one) with a time-out, so a source past its bound stops
// for real instead of being merely no longer waited for.
#include "core/http_client.h"

#include <QString>

#include <memory>

class QObject;

namespace kestrin::torrent {

class BoundedClient final : public HttpClient {
 public:
  BoundedClient(HttpClient& inner, QObject* context);
  ~BoundedClient() override;

  HttpRequestHandle send(HttpRequest request, Callback done) override;
  // The shared client belongs to the search; closing a view of it only aborts.
  void close() override;
  void abort(const QString& message);

 private:
  struct State;
  std::shared_ptr<State> _s;
};

}  // namespace kestrin::torrent
