/*
 * Computes file digests and brings digests given as text into one form. The file is read in
 * chunks, so memory use does not grow with its size, and the functions returning a future run the
 * same loop in the background. Results are lower-case hex, the form normalizeHash also gives.
 */
#include "download/data/checksum.h"

#include <QCryptographicHash>
#include <QFile>

#include "core/process/background.h"

namespace kestrin {
namespace {

constexpr qint64 kReadChunkBytes = 64 * 1024;

QCryptographicHash::Algorithm digestFor(ChecksumAlgorithm algorithm) {
  switch (algorithm) {
    case ChecksumAlgorithm::md5:
      return QCryptographicHash::Md5;
    case ChecksumAlgorithm::sha1:
      return QCryptographicHash::Sha1;
    // Leaves the switch for the final return, which also gives values outside the enumerators a
    // result.
    case ChecksumAlgorithm::sha256:
      break;
  }
  return QCryptographicHash::Sha256;
}

}  // namespace

std::optional<QString> normalizeHash(const QString& text) {
  QString digest;
  digest.reserve(text.size());
  for (const QChar c : text) {
    if (!c.isSpace()) digest.append(c.toLower());
  }
  // The hex lengths of MD5, SHA-1 and SHA-256. Which of them applies to a given file is not
  // checked here.
  if (digest.size() != 32 && digest.size() != 40 && digest.size() != 64) return std::nullopt;
  for (const QChar c : digest) {
    const bool hex =
        (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    if (!hex) return std::nullopt;
  }
  return digest;
}

QString computeFileHashBlocking(const QString& path, ChecksumAlgorithm algorithm) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw ChecksumFileException(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
  }
  QCryptographicHash hash(digestFor(algorithm));
  QByteArray chunk;
  while (true) {
    chunk = file.read(kReadChunkBytes);
    if (chunk.isEmpty()) break;
    hash.addData(chunk);
  }
  // An empty read means either the end of the file or a failure; without this test a partial
  // digest would pass as the result.
  if (file.error() != QFileDevice::NoError) {
    throw ChecksumFileException(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
  }
  return QString::fromLatin1(hash.result().toHex());
}

QFuture<QString> computeFileHash(const QString& path, ChecksumAlgorithm algorithm) {
  return runInBackground([path, algorithm] { return computeFileHashBlocking(path, algorithm); });
}

QFuture<QString> hashFileInIsolate(const QString& path, ChecksumAlgorithm algorithm) {
  return computeFileHash(path, algorithm);
}

// Ignores case but not whitespace: "AB" matches "ab", while "a b" does not.
bool checksumsMatch(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

}  // namespace kestrin
