#pragma once

#include "core/header_map.h"
#include "core/http_client.h"
#include "download/application/download_metadata.h"

#include <QFuture>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

namespace kestrin {

// A probe request that got no answer at all (the first HEAD excepted, which falls back to a
// ranged GET): the client's error kind and message.
class DownloadProbeTransportException : public std::runtime_error {
 public:
  DownloadProbeTransportException(HttpErrorKind kind, const QString& message)
      : std::runtime_error(message.toStdString()), _kind(kind) {}
  HttpErrorKind kind() const { return _kind; }

 private:
  HttpErrorKind _kind;
};

// Turns a web link into DownloadMetadata by reading response headers only: HEAD, then a
// one-byte ranged GET, then a plain GET whose body is dropped. Knows HLS playlists and Google
// Drive (share links, warning pages). One resolver serves any number of concurrent calls.
class DownloadMetadataResolver {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{8000};
  // A Drive warning page is read whole, but never more than this.
  static constexpr qint64 kMaxConfirmationPageBytes = 2 * 1024 * 1024;

  struct Options {
    bool allowGoogleDriveConfirmation = true;
    // Hints a caller already knows (a browser's download event); they win over the server's.
    std::optional<QString> contentDisposition;
    std::optional<QString> mimeType;
    // Sent with every probe request.
    HeaderMap requestHeaders;
  };

  // Without a client, a new direct one.
  explicit DownloadMetadataResolver(std::shared_ptr<HttpClient> client = nullptr,
                                    std::chrono::milliseconds timeout = kDefaultTimeout);

  // Fails with DownloadMetadataException, or DownloadProbeTransportException for a probe that
  // got no answer. Completes on the client's thread.
  QFuture<DownloadMetadata> resolve(const QString& url, const Options& options) const;
  QFuture<DownloadMetadata> resolve(const QString& url) const { return resolve(url, Options{}); }

  std::chrono::milliseconds timeout() const { return _timeout; }

 private:
  std::shared_ptr<HttpClient> _client;
  std::chrono::milliseconds _timeout;
};

// The direct download form of a Drive share link; nullopt when there is nothing to rewrite
// (not a Drive link, no file id, or already a confirmed link with "confirm" or "uuid").
std::optional<QUrl> canonicalGoogleDriveResolveUrl(const QString& text);

// Whether clipboard text is worth offering as a download.
bool looksLikeDownloadableUrl(const QString& text);
bool shouldOfferClipboard(const std::optional<QString>& text, bool alreadyListed,
                          const std::optional<QString>& lastOffered);

}  // namespace kestrin
