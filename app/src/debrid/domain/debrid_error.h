#pragma once

#include <QString>

#include <stdexcept>
#include <string>

namespace kestrin {

// Why a debrid call failed: the token was refused, the service is busy or not ready yet, the
// service refuses this host or link, or anything else (transport, malformed reply, missing field).
enum class DebridErrorKind { auth, temporary, unsupportedOrDead, unknown };

// The member name, as log lines write it ("unsupportedOrDead").
QString debridErrorKindName(DebridErrorKind kind);

// The one error the debrid clients raise. The message is shown to the user unchanged, so it never
// carries a token, an address or a reply body.
class DebridException : public std::runtime_error {
 public:
  DebridException(DebridErrorKind kind, QString message);

  DebridErrorKind kind() const { return _kind; }
  const QString& message() const { return _message; }
  // "DebridException(DebridErrorKind.auth): Authentication failed"
  QString toString() const;

 private:
  DebridErrorKind _kind;
  QString _message;
};

// A reply field of a JSON type the call cannot use where a number is required. Not a
// DebridException: callers treat it, like any other error, as kind unknown.
class DebridTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kestrin
