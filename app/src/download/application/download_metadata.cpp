/*
 * Makes changed copies of a probed link's metadata and turns error codes into the texts that the
 * exceptions carry. Both exception classes pass their text to std::runtime_error as UTF-8, which
 * message() relies on when it reads what() back.
 */
#include "download/application/download_metadata.h"

namespace kestrin {

// An empty field in the changes means "keep", so an optional field such as the provider can be
// replaced this way but not cleared.
DownloadMetadata DownloadMetadata::copyWith(const Changes& c) const {
  DownloadMetadata m = *this;
  if (c.url) m.url = *c.url;
  if (c.fileName) m.fileName = *c.fileName;
  if (c.contentDisposition) m.contentDisposition = c.contentDisposition;
  if (c.ytdlpTask) m.ytdlpTask = c.ytdlpTask;
  if (c.debridProvider) m.debridProvider = c.debridProvider;
  return m;
}

QString DownloadMetadataException::messageFor(DownloadMetadataErrorCode code, std::optional<int> statusCode) {
  switch (code) {
    case DownloadMetadataErrorCode::invalidUrl:
      return QStringLiteral("Invalid URL");
    case DownloadMetadataErrorCode::unsupportedScheme:
      return QStringLiteral("Only HTTP/HTTPS is supported");
    // A code built with status 404 reads "Server returned HTTP 404"; without a status the text
    // ends in "null".
    case DownloadMetadataErrorCode::httpError:
      return QStringLiteral("Server returned HTTP ") +
             (statusCode ? QString::number(*statusCode) : QStringLiteral("null"));
    case DownloadMetadataErrorCode::htmlPage:
      return QStringLiteral("This link is an HTML page, not a direct download file");
    case DownloadMetadataErrorCode::googleDriveConfirmation:
      return QStringLiteral("Google Drive returned a confirmation page instead of file bytes");
    case DownloadMetadataErrorCode::timeout:
      return QStringLiteral("The server took too long to check this link");
    case DownloadMetadataErrorCode::quotaExceeded:
      return QStringLiteral("Google Drive: Quota exceeded. File đã vượt quá giới hạn tải xuống.");
  }
  // Reached only by a value outside the enumeration, since each named code returns above. The
  // missing default lets the compiler warn when a new code has no text.
  return {};
}

DownloadMetadataException::DownloadMetadataException(DownloadMetadataErrorCode code,
                                                     std::optional<int> statusCode)
    : std::runtime_error(messageFor(code, statusCode).toStdString()), _code(code), _statusCode(statusCode) {}

namespace {
QString urlExceptionText(DownloadMetadataErrorCode code) {
  switch (code) {
    case DownloadMetadataErrorCode::invalidUrl:
      return QStringLiteral("Invalid URL");
    case DownloadMetadataErrorCode::unsupportedScheme:
      return QStringLiteral("Only HTTP/HTTPS is supported");
    // Codes that describe a server's answer, such as httpError, share this general text here.
    default:
      return QStringLiteral("Invalid download URL");
  }
}
}  // namespace

DownloadUrlException::DownloadUrlException(DownloadMetadataErrorCode code)
    : std::runtime_error(urlExceptionText(code).toStdString()), _code(code) {}

}  // namespace kestrin
