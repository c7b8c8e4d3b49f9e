/*
 * Chooses a file name and a MIME type for a download from its headers and address. A name is
 * looked for in the Content-Disposition header, then in the last part of the URL path, and
 * otherwise the caller's default is used. Names from either source pass through cleaning, which
 * replaces characters, strips leading dots and limits the UTF-8 length. Percent decoding reports
 * failure as a null string, which its callers keep apart from an empty one.
 */
#include "download/domain/download_filename.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace kestrin {
namespace {

const QString kFallbackName = QStringLiteral("download.bin");
// An extension longer than this is not worth keeping whole when a long name has to be cut.
constexpr int kMaxKeptExtensionBytes = 32;

bool isForbiddenNameChar(QChar c) {
  switch (c.unicode()) {
    case '\\':
    case '/':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
      return true;
    default:
      return false;
  }
}

bool isControlChar(QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; }

int utf8Length(const QString& text) { return text.toUtf8().size(); }

// Cuts text to at most maxBytes of UTF-8 without splitting a character.
QString cutToUtf8Bytes(const QString& text, int maxBytes) {
  int used = 0;
  int end = 0;
  while (end < text.size()) {
    int units = 1;
    char32_t cp = text.at(end).unicode();
    // A surrogate pair is one character of 4 bytes, so both halves are kept or dropped together.
    // With 6 bytes allowed, a, é and an emoji need 1 + 2 + 4, so the emoji is dropped and 3 bytes
    // remain.
    if (text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate()) {
      cp = QChar::surrogateToUcs4(text.at(end), text.at(end + 1));
      units = 2;
    }
    const int bytes = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (used + bytes > maxBytes) break;
    used += bytes;
    end += units;
  }
  return text.left(end);
}

QString capLength(const QString& name) {
  if (utf8Length(name) <= kMaxFileNameBytes) return name;
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot > 0) {
    const QString extension = name.mid(dot);
    const int extensionBytes = utf8Length(extension);
    if (extensionBytes <= kMaxKeptExtensionBytes) {
      // The extension's bytes are reserved first: .zip takes 4, so the stem may use the limit less
      // 4. Trimming afterwards removes a space left at the cut.
      const QString stem = cutToUtf8Bytes(name.left(dot), kMaxFileNameBytes - extensionBytes).trimmed();
      if (!stem.isEmpty()) return stem + extension;
    }
  }
  // Reached when there is no extension worth keeping or nothing of the stem is left; the name is
  // then cut as a whole.
  return cutToUtf8Bytes(name, kMaxFileNameBytes).trimmed();
}

bool isUsableName(const QString& name) {
  const QString trimmed = name.trimmed();
  return !trimmed.isEmpty() && trimmed != QLatin1String("/");
}

int hexValue(QChar c) {
  const ushort u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

}  // namespace

// All or nothing: a broken escape such as %zz, a cut-off one such as a final %4, or bytes that are
// not valid UTF-8 give a null string. A plus sign stays a plus.
QString percentDecodeStrict(const QString& text) {
  QByteArray bytes;
  const QByteArray raw = text.toUtf8();
  for (int i = 0; i < raw.size(); ++i) {
    const char c = raw.at(i);
    if (c != '%') {
      bytes.append(c);
      continue;
    }
    if (i + 2 >= raw.size()) return QString();
    const int hi = hexValue(QLatin1Char(raw.at(i + 1)));
    const int lo = hexValue(QLatin1Char(raw.at(i + 2)));
    if (hi < 0 || lo < 0) return QString();
    // Escapes are gathered as bytes and decoded together, since one character may span several:
    // %C3%A9 is é.
    bytes.append(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString decoded = decoder.decode(bytes);
  // The error flag means something only after the decoding has run, which the conversion to
  // QString above forces.
  if (decoder.hasError()) return QString();
  // Valid but empty input must not look like a failure, so it becomes empty and non-null.
  if (decoded.isNull()) decoded = QLatin1String("");
  return decoded;
}

// For example, " ..a/b:c.zip" becomes a_b_c.zip, and "..." leaves nothing and gives the fallback
// name.
QString sanitizeFileName(const QString& name) {
  QString cleaned;
  cleaned.reserve(name.size());
  // Replacing comes before trimming, so a leading tab turns into an underscore and is not trimmed
  // away.
  for (const QChar c : name) cleaned.append(isForbiddenNameChar(c) || isControlChar(c) ? QChar('_') : c);
  cleaned = cleaned.trimmed();
  int firstNonDot = 0;
  while (firstNonDot < cleaned.size() && cleaned.at(firstNonDot) == QLatin1Char('.')) ++firstNonDot;
  cleaned = cleaned.mid(firstNonDot).trimmed();
  if (cleaned.isEmpty()) return kFallbackName;
  cleaned = capLength(cleaned);
  // Checked again because capping also trims.
  return cleaned.isEmpty() ? kFallbackName : cleaned;
}

QString suggestFileName(const QUrl& url, const QString& contentDisposition, const QString& defaultName) {
  if (!contentDisposition.trimmed().isEmpty()) {
    static const QRegularExpression extended(QStringLiteral("filename\\*\\s*=\\s*UTF-8''([^;]+)"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression plain(QStringLiteral("filename\\s*=\\s*\"?([^\";]+)\"?"),
                                          QRegularExpression::CaseInsensitiveOption);
    QString fromHeader;
    // The extended form wins when the header carries both.
    const QRegularExpressionMatch extendedMatch = extended.match(contentDisposition);
    if (extendedMatch.hasMatch()) {
      const QString unquoted = extendedMatch.captured(1).remove(QLatin1Char('"'));
      const QString decoded = percentDecodeStrict(unquoted);
      // A value that does not decode is used as it stands.
      fromHeader = decoded.isNull() ? unquoted : decoded;
    } else {
      const QRegularExpressionMatch plainMatch = plain.match(contentDisposition);
      if (plainMatch.hasMatch()) fromHeader = plainMatch.captured(1);
    }
    if (isUsableName(fromHeader)) return sanitizeFileName(fromHeader);
  }

  QStringList segments;
  // Splits the path while still encoded, so an escaped slash stays within its segment: a%2Fb.zip
  // decodes to a/b.zip and is later cleaned to a_b.zip.
  const QString encodedPath = url.path(QUrl::FullyEncoded);
  for (const QString& raw : encodedPath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    const QString decoded = percentDecodeStrict(raw);
    const QString segment = decoded.isNull() ? raw : decoded;
    if (!segment.isEmpty()) segments.append(segment);
  }
  if (segments.isEmpty()) return defaultName;
  QString last = segments.last();
  // A second pass handles names encoded twice: a%2520b.zip is a%20b.zip after the first and "a
  // b.zip" after this one.
  const QString again = percentDecodeStrict(last);
  if (!again.isNull()) last = again;
  // A last segment without a dot is not accepted as a file name; the default is then returned as
  // given, without cleaning.
  if (isUsableName(last) && last.contains(QLatin1Char('.'))) return sanitizeFileName(last);
  return defaultName;
}

// A specific type from the server wins and comes back in lower case with its parameters; an empty
// or generic binary one leaves the choice to the file's extension.
QString suggestMimeType(const QString& fileName, const QString& contentType) {
  const QString type = contentType.trimmed().toLower();
  if (!type.isEmpty() && type != QLatin1String("application/octet-stream") &&
      type != QLatin1String("binary/octet-stream") && type != QLatin1String("application/force-download")) {
    return type;
  }
  const QString lower = fileName.toLower();
  if (lower.endsWith(QLatin1String(".apk"))) return QStringLiteral("application/vnd.android.package-archive");
  if (lower.endsWith(QLatin1String(".pdf"))) return QStringLiteral("application/pdf");
  if (lower.endsWith(QLatin1String(".zip"))) return QStringLiteral("application/zip");
  if (lower.endsWith(QLatin1String(".mp4"))) return QStringLiteral("video/mp4");
  if (lower.endsWith(QLatin1String(".mp3"))) return QStringLiteral("audio/mpeg");
  return QStringLiteral("application/octet-stream");
}

}  // namespace kestrin
