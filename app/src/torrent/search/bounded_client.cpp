/*
 * Wraps a shared HTTP client so that one user's requests can be failed together. send() files each
 * callback under a fresh id, and an answer, a cancel or an abort removes the entry, so a callback
 * runs at most once. Lambdas hold the state weakly, so answers after destruction are ignored.
 */
#include "torrent/search/bounded_client.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <map>
#include <utility>

namespace kestrin::torrent {

struct BoundedClient::State {
  HttpClient* inner = nullptr;
  QPointer<QObject> context;
  bool aborted = false;
  QString abortMessage;
  uint64_t nextId = 0;
  std::map<uint64_t, std::pair<HttpRequestHandle, Callback>> pending;

  // Queued, so the callback runs from the event loop and not inside send() or abort(); if the
  // context is gone, it is dropped.
  void failLater(Callback done) {
    if (!context) return;
    HttpResult result;
    result.error = HttpError{.kind = HttpErrorKind::timeout, .message = abortMessage};
    QMetaObject::invokeMethod(
        context.get(), [done = std::move(done), result] { done(result); }, Qt::QueuedConnection);
  }
};

BoundedClient::BoundedClient(HttpClient& inner, QObject* context) : _s(std::make_shared<State>()) {
  _s->inner = &inner;
  _s->context = context;
}

// Unlike abort(), this cancels without telling the callbacks.
BoundedClient::~BoundedClient() {
  for (auto& [_, entry] : _s->pending) entry.first.cancel();
  _s->pending.clear();
}

HttpRequestHandle BoundedClient::send(HttpRequest request, Callback done) {
  if (_s->aborted) {
    _s->failLater(std::move(done));
    return {};
  }
  const uint64_t id = _s->nextId++;
  std::weak_ptr<State> weak = _s;
  auto handle = _s->inner->send(std::move(request), [weak, id](HttpResult result) {
    auto s = weak.lock();
    if (!s) return;
    auto it = s->pending.find(id);
    if (it == s->pending.end()) return;
    Callback callback = std::move(it->second.second);
    // Erased before the call, because the callback may send again or cancel its own handle.
    s->pending.erase(it);
    callback(std::move(result));
  });
  _s->pending.emplace(id, std::make_pair(handle, std::move(done)));
  return HttpRequestHandle([weak, id] {
    auto s = weak.lock();
    if (!s) return;
    auto it = s->pending.find(id);
    if (it == s->pending.end()) return;
    it->second.first.cancel();
    s->pending.erase(it);
  });
}

void BoundedClient::close() { abort(QStringLiteral("closed")); }

void BoundedClient::abort(const QString& message) {
  // The first message stays; close() after an abort changes nothing.
  if (_s->aborted) return;
  _s->aborted = true;
  _s->abortMessage = message;
  // Emptied first, so an answer or cancel that arrives during the loop finds no entry.
  auto pending = std::exchange(_s->pending, {});
  for (auto& [_, entry] : pending) {
    entry.first.cancel();
    _s->failLater(std::move(entry.second));
  }
}

}  // namespace kestrin::torrent
