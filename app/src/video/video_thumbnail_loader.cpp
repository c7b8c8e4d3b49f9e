/*
 * Fetches thumbnail bytes over HTTP and keeps the successful ones in a small cache keyed by the
 * parsed address. Each load answers through one promise: at once for a refused link or a cache
 * hit, otherwise from the client's callback. Failures give an empty answer and are not cached, so
 * a later load tries again.
 */
#include "video/video_thumbnail_loader.h"

#include <QPointer>
#include <QPromise>
#include <QUrl>

namespace kestrin {

VideoThumbnailLoader::VideoThumbnailLoader(std::shared_ptr<HttpClient> client)
    : _client(std::move(client)), _context(std::make_unique<QObject>()) {}

VideoThumbnailLoader::~VideoThumbnailLoader() = default;

QFuture<std::optional<QByteArray>> VideoThumbnailLoader::load(const QString& url) {
  auto promise = std::make_shared<QPromise<std::optional<QByteArray>>>();
  promise->start();
  QFuture<std::optional<QByteArray>> future = promise->future();
  auto answer = [promise](std::optional<QByteArray> bytes) {
    promise->addResult(std::move(bytes));
    promise->finish();
  };
  const QUrl parsed(url.trimmed());
  const QString scheme = parsed.scheme().toLower();
  if (!parsed.isValid() || parsed.host().isEmpty() ||
      (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    answer(std::nullopt);
    return future;
  }
  const QString key = parsed.toString();
  if (auto it = _cache.constFind(key); it != _cache.constEnd()) {
    answer(*it);
    return future;
  }
  HttpRequest request;
  request.url = key;
  request.timeout = kThumbnailTimeout;
  request.maxBodyBytes = kThumbnailMaxBytes;
  // Becomes null when the loader destroys its context, which tells the callback whether this may
  // still be used. The promise is shared, so the caller gets its answer either way.
  QPointer<QObject> alive(_context.get());
  _client->send(request, [this, alive, key, answer](HttpResult result) {
    const bool usable = result.ok() && result.response.statusCode >= 200 &&
                        result.response.statusCode < 300 && !result.response.body.isEmpty();
    if (!usable) {
      answer(std::nullopt);
      return;
    }
    if (alive) remember(key, result.response.body);
    answer(result.response.body);
  });
  return future;
}

// Two overlapping loads of one address can both arrive here; skipping the second keeps each key
// once in the order list. Eviction follows insertion, not use: the 65th entry pushes out the
// first.
void VideoThumbnailLoader::remember(const QString& url, const QByteArray& bytes) {
  if (_cache.contains(url)) return;
  _cache.insert(url, bytes);
  _cacheOrder.append(url);
  while (_cacheOrder.size() > kThumbnailCacheEntries) _cache.remove(_cacheOrder.takeFirst());
}

}  // namespace kestrin
