#pragma once

#include "core/http_client.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace kestrin {

// Thumbnails come from sites the user pasted; a hostile or broken one must not make the app
// read or decode without bound.
inline constexpr qint64 kThumbnailMaxBytes = 2 * 1024 * 1024;
// For the image decoder of the view (QImageReader::setAllocationLimit, in MiB): a small file
// can still claim a huge canvas.
inline constexpr int kThumbnailDecodeAllocationLimitMiB = 32;
inline constexpr std::chrono::milliseconds kThumbnailTimeout{15000};
inline constexpr int kThumbnailCacheEntries = 64;

// Fetches thumbnail bytes for the video rows, at most kThumbnailMaxBytes each, and remembers
// the last few so a redraw does not fetch again. Lives on the UI thread with its client.
class VideoThumbnailLoader {
 public:
  explicit VideoThumbnailLoader(std::shared_ptr<HttpClient> client);
  ~VideoThumbnailLoader();
  VideoThumbnailLoader(const VideoThumbnailLoader&) = delete;
  VideoThumbnailLoader& operator=(const VideoThumbnailLoader&) = delete;

  // The image bytes; none for a link that is not http(s), an error status, a time-out or a body
  // over the cap. Never fails.
  QFuture<std::optional<QByteArray>> load(const QString& url);

 private:
  void remember(const QString& url, const QByteArray& bytes);

  std::shared_ptr<HttpClient> _client;
  QHash<QString, QByteArray> _cache;
  QStringList _cacheOrder;  // oldest first
  std::unique_ptr<QObject> _context;
};

}  // namespace kestrin
