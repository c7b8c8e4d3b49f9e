#include "download/application/download_failure.h"

#include "download/application/download_metadata.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cmath>

namespace kestrin {

bool isTransientFailure(const std::exception& error) {
  if (dynamic_cast<const DownloadMetadataException*>(&error) != nullptr) return false;
  if (dynamic_cast<const DownloadUrlException*>(&error) != nullptr) return false;
  const QString text = QString::fromUtf8(error.what()).toLower();
  // The engine words a refused request "HTTP Status 404 Not Found", the job runner "HTTP 404":
  // both are answers that a retry will not change.
  static const QRegularExpression clientError(QStringLiteral("http\\s*(status\\s*)?4\\d\\d"));
  if (clientError.match(text).hasMatch()) return false;
  return !text.contains(QLatin1String("invalid url")) && !text.contains(QLatin1String("unsupported"));
}

std::chrono::milliseconds defaultRetryBackoff(int attempt) {
  const double seconds = 5.0 * std::pow(3.0, std::max(attempt, 0));
  return std::chrono::milliseconds(static_cast<qint64>(std::clamp(seconds, 5.0, 45.0) * 1000));
}

}  // namespace kestrin
