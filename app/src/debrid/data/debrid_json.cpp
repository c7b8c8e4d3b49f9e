/*
 * Reads single values out of service replies whose fields may be missing or of varying type.
 * member is the base that the keyed readers look up through, and it gives nullptr where others
 * would have to fail. The text readers answer an unsuitable value with an absent result, whereas
 * integer and real throw DebridTypeError on a wrong type.
 */
#include "debrid/data/debrid_json.h"

#include "debrid/domain/debrid_error.h"

#include <QLocale>
#include <QUrl>

#include <cmath>
#include <limits>

namespace kestrin::debrid_json {

// The pointer refers into the given object, so it is valid just as long as that object lives
// unchanged. Do not pass a temporary and keep the result.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end()) return nullptr;
  return &*it;
}

std::optional<QString> textOf(const Json* value) {
  if (!value || value->is_null()) return std::nullopt;
  if (value->is_string()) return fromUtf8(value->get<std::string>());
  if (value->is_boolean()) return value->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  if (value->is_number_integer()) {
    // Unsigned values are read as such, because those above the signed 64-bit maximum would not
    // survive the signed read below.
    if (value->is_number_unsigned()) return QString::number(value->get<std::uint64_t>());
    return QString::number(value->get<std::int64_t>());
  }
  if (value->is_number_float()) {
    const double d = value->get<double>();
    // Whole numbers below 1e15 keep one decimal, so 5.0 gives "5.0". Others use the shortest form
    // that reads back as the same double: 2.5 gives "2.5".
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) return QString::number(d, 'f', 1);
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
  }
  return std::nullopt;
}

std::optional<QString> nonEmptyString(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  QString s = fromUtf8(v->get<std::string>());
  if (s.isEmpty()) return std::nullopt;
  return s;
}

bool isDirectLink(const QString& url) {
  const QUrl u(url, QUrl::TolerantMode);
  // A relative URL has no scheme, and a typical file: URL has no host, so both are turned away
  // before the scheme is compared.
  if (!u.isValid() || u.isRelative() || u.host().isEmpty()) return false;
  const QString scheme = u.scheme().toLower();
  return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

std::optional<QString> directLink(const Json& object, const char* key) {
  auto url = nonEmptyString(object, key);
  if (!url || !isDirectLink(*url)) return std::nullopt;
  return url;
}

std::optional<qint64> integer(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_number_integer()) {
    if (v->is_number_unsigned()) {
      const auto u = v->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
        throw DebridTypeError(std::string("Reply field out of range: ") + key);
      return static_cast<qint64>(u);
    }
    return v->get<std::int64_t>();
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    // The bound lies just below 2^63, about 9.22e18, so the cast is defined for what passes.
    // Truncation goes towards zero: 2.7 gives 2 and -2.7 gives -2.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
      throw DebridTypeError(std::string("Reply field out of range: ") + key);
    return static_cast<qint64>(std::trunc(d));
  }
  throw DebridTypeError(std::string("Reply field is not a number: ") + key);
}

std::optional<double> real(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  throw DebridTypeError(std::string("Reply field is not a number: ") + key);
}

// Strict on purpose of type: the number 1 and the text "true" both read as false, as does a
// missing member.
bool isTrue(const Json& object, const char* key) {
  const Json* v = member(object, key);
  return v && v->is_boolean() && v->get<bool>();
}

// Both tests accept nullptr, so the result of member can go straight in without a check of its
// own.
bool isObject(const Json* value) { return value && value->is_object(); }
bool isList(const Json* value) { return value && value->is_array(); }

}  // namespace kestrin::debrid_json
