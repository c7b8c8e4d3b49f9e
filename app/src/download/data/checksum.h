#pragma once

#include <QFuture>
#include <QString>
#include <optional>
#include <stdexcept>

#include "download/domain/download_item.h"

namespace kestrin {

// A file that could not be read for hashing; the message names the path and the reason.
class ChecksumFileException : public std::runtime_error {
 public:
  explicit ChecksumFileException(const QString& message)
      : std::runtime_error(message.toStdString()), _message(message) {}
  QString message() const { return _message; }

 private:
  QString _message;
};

// The digest in canonical form (whitespace removed, lower case), or nothing when the text is not
// 32, 40 or 64 hexadecimal digits.
std::optional<QString> normalizeHash(const QString& text);

// Streams the file through the digest on the calling thread; lower-case hex result. Throws
// ChecksumFileException when the file cannot be read.
QString computeFileHashBlocking(const QString& path, ChecksumAlgorithm algorithm);

// The same, on a fresh background thread, so a large file never holds the UI event loop.
QFuture<QString> computeFileHash(const QString& path, ChecksumAlgorithm algorithm);
QFuture<QString> hashFileInIsolate(const QString& path, ChecksumAlgorithm algorithm);

bool checksumsMatch(const QString& a, const QString& b);

}  // namespace kestrin
