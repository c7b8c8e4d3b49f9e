#include "download/screen/display_url.h"

#include <QRegularExpression>

namespace kestrin {

namespace {

// A scheme, "//" and an authority up to its last "@" before the path, query or fragment. The
// authority is matched greedily so that a password holding a raw "@" is cut whole.
const QRegularExpression& userInfoPattern() {
  static const QRegularExpression pattern(QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.\-]*://)([^\s/?#]*)@)"));
  return pattern;
}

}  // namespace

QString withoutUrlPasswords(const QString& text) {
  QString out;
  out.reserve(text.size());
  qsizetype copiedUpTo = 0;
  auto matches = userInfoPattern().globalMatch(text);
  while (matches.hasNext()) {
    const auto m = matches.next();
    const QString userInfo = m.captured(2);
    const auto colon = userInfo.indexOf(QLatin1Char(':'));
    if (colon < 0) continue;
    out += QStringView(text).mid(copiedUpTo, m.capturedStart(2) - copiedUpTo);
    out += QStringView(userInfo).left(colon);
    copiedUpTo = m.capturedEnd(2);
  }
  out += QStringView(text).mid(copiedUpTo);
  return out;
}

QString displayUrl(const QString& url) { return withoutUrlPasswords(url); }

}  // namespace kestrin
