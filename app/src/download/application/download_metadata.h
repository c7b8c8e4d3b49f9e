#pragma once

#include "core/header_map.h"
#include "download/application/ytdlp_task.h"
#include "download/domain/download_enums.h"
#include "download/domain/media_tasks.h"

#include <QString>

#include <optional>
#include <stdexcept>

namespace kestrin {

// What one link yields before a download record exists.
struct DownloadMetadata {
  QString url;
  QString finalUrl;
  QString fileName;
  QString mimeType;       // lower case, no parameters
  qint64 totalBytes = 0;  // 0: unknown
  bool supportsResume = false;
  HeaderMap requestHeaders;
  std::optional<QString> contentDisposition;
  DownloadKind kind = DownloadKind::file;
  std::optional<MediaMergeTask> mediaTask;
  std::optional<YtdlpTask> ytdlpTask;
  std::optional<HlsDownloadTask> hlsTask;
  std::optional<QString> debridProvider;

  struct Changes {
    std::optional<QString> url;
    std::optional<QString> fileName;
    std::optional<QString> contentDisposition;
    std::optional<YtdlpTask> ytdlpTask;
    std::optional<QString> debridProvider;
  };
  DownloadMetadata copyWith(const Changes& changes) const;

  friend bool operator==(const DownloadMetadata&, const DownloadMetadata&) = default;
};

// Why probing a link failed; the order is the index of the localized texts.
enum class DownloadMetadataErrorCode {
  invalidUrl,
  unsupportedScheme,
  httpError,
  htmlPage,
  googleDriveConfirmation,
  timeout,
  quotaExceeded
};

// Failure of the link probe; statusCode only for httpError.
class DownloadMetadataException : public std::runtime_error {
 public:
  explicit DownloadMetadataException(DownloadMetadataErrorCode code,
                                     std::optional<int> statusCode = std::nullopt);
  DownloadMetadataErrorCode code() const { return _code; }
  std::optional<int> statusCode() const { return _statusCode; }
  QString message() const { return QString::fromUtf8(what()); }

  static QString messageFor(DownloadMetadataErrorCode code, std::optional<int> statusCode);

 private:
  DownloadMetadataErrorCode _code;
  std::optional<int> _statusCode;
};

// Raised when adding a link that is not a usable download address.
class DownloadUrlException : public std::runtime_error {
 public:
  explicit DownloadUrlException(DownloadMetadataErrorCode code);
  DownloadMetadataErrorCode code() const { return _code; }
  QString message() const { return QString::fromUtf8(what()); }

 private:
  DownloadMetadataErrorCode _code;
};

}  // namespace kestrin
