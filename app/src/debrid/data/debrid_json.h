#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace kestrin::debrid_json {

// Lenient readers of service replies. A missing member and JSON null both read as absent.

// The member, or nullptr when the value is no object or has no such member.
const Json* member(const Json& object, const char* key);
// A value in its text form: texts as they are, numbers and truth values written out; absent for
// null, objects and lists.
std::optional<QString> textOf(const Json* value);
inline std::optional<QString> text(const Json& object, const char* key) {
  return textOf(member(object, key));
}
// A text member that is not empty; absent otherwise (also for non-text values).
std::optional<QString> nonEmptyString(const Json& object, const char* key);
// A text member that is an absolute http or https URL with a host. Anything else (a file: or
// relative link) is no direct link: the engine must never be handed one.
std::optional<QString> directLink(const Json& object, const char* key);
bool isDirectLink(const QString& url);
// An integer member: fractions truncated; absent when missing or null. Any other kind is a reply
// the call cannot use and throws DebridTypeError.
std::optional<qint64> integer(const Json& object, const char* key);
// A real number member; absent when missing or null; other kinds throw DebridTypeError.
std::optional<double> real(const Json& object, const char* key);
bool isTrue(const Json& object, const char* key);
bool isObject(const Json* value);
bool isList(const Json* value);

}  // namespace kestrin::debrid_json
