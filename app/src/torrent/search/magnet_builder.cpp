/*
 * Builds magnet links and holds the escaping and the hash check that go with them.
 */
#include "torrent/search/magnet_builder.h"

#include <QUrl>

namespace kestrin::torrent {

// Leaves ! * ' ( ) as they are besides Qt's unreserved characters, so "a b&(c)" becomes
// "a%20b%26(c)".
QString encodeUriComponent(const QString& text) {
  return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!*'()")));
}

QString encodeQueryComponent(const QString& text) {
  QByteArray encoded = QUrl::toPercentEncoding(text);
  // A literal plus is already %2B here, so + can only mean a space: "a b+c" becomes "a+b%2Bc".
  encoded.replace("%20", "+");
  return QString::fromLatin1(encoded);
}

// Both accepted forms carry 160 bits: 40 hex digits of 4 bits or 32 base32 characters of 5. Base32
// has no 0, 1, 8 or 9.
bool isMagnetInfoHash(const QString& hash) {
  if (hash.size() == 40) {
    for (QChar c : hash) {
      const char16_t u = c.unicode();
      const bool hex = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
      if (!hex) return false;
    }
    return true;
  }
  if (hash.size() == 32) {
    for (QChar c : hash) {
      const char16_t u = c.unicode();
      const bool base32 = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '2' && u <= '7');
      if (!base32) return false;
    }
    return true;
  }
  return false;
}

QString buildMagnet(const QString& infoHash, const QString& name) {
  QString magnet =
      QStringLiteral("magnet:?xt=urn:btih:") + infoHash + QStringLiteral("&dn=") + encodeUriComponent(name);
  for (const char* tracker : kMagnetTrackers) {
    // Escaped whole, so the tracker's own : and / stay inside the tr value.
    magnet += QStringLiteral("&tr=") + encodeUriComponent(QString::fromLatin1(tracker));
  }
  return magnet;
}

}  // namespace kestrin::torrent
