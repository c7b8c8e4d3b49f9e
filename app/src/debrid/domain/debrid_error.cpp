/*
 * Turns a failure kind and its message into one line of text, which the exception keeps as its
 * what() in UTF-8 and toString() builds again as a QString.
 */
#include "debrid/domain/debrid_error.h"

namespace kestrin {

QString debridErrorKindName(DebridErrorKind kind) {
  switch (kind) {
    case DebridErrorKind::auth:
      return QStringLiteral("auth");
    case DebridErrorKind::temporary:
      return QStringLiteral("temporary");
    case DebridErrorKind::unsupportedOrDead:
      return QStringLiteral("unsupportedOrDead");
    case DebridErrorKind::unknown:
      return QStringLiteral("unknown");
  }
  return {};
}

namespace {
QString textForm(DebridErrorKind kind, const QString& message) {
  return QStringLiteral("DebridException(DebridErrorKind.") + debridErrorKindName(kind) +
         QStringLiteral("): ") + message;
}
}  // namespace

// The base class is initialised before the members, so textForm still reads the whole message
// before the last initialiser moves it away.
DebridException::DebridException(DebridErrorKind kind, QString message)
    : std::runtime_error(textForm(kind, message).toStdString()), _kind(kind), _message(std::move(message)) {}

QString DebridException::toString() const { return textForm(_kind, _message); }

}  // namespace kestrin
