/*
 * Turns stored JSON text into values and reads single numbers and texts from them. Text first
 * passes a flat bracket count, and only text within the nesting limit reaches the recursive
 * parser. The readers then differ on a value of the wrong kind: the integer reader gives nullopt,
 * while the text reader throws.
 */
#include "core/json.h"

#include <cmath>
#include <limits>

namespace kestrin {

namespace {
// Counts open brackets in one loop without recursion. Brackets inside strings are skipped, so
// "[[[" as a text adds no depth. With limit 1, "[[1]]" fails at its second bracket. Pairing is
// left to the parser.
bool nestsWithin(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}
}  // namespace

std::optional<Json> parseJson(std::string_view text) {
  if (!nestsWithin(text, kMaxJsonNesting)) return std::nullopt;
  auto j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

std::optional<qint64> intFrom(const Json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      const auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
      return static_cast<qint64>(u);
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The bound lies just below 2^63, about 9.22e18, so llround always gets a value that fits.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return static_cast<qint64>(std::llround(d));
  }
  if (value.is_string()) {
    bool ok = false;
    // " 42 " gives 42, but "4.5" gives nullopt, although the number 4.5 gives 5.
    const qint64 v = fromUtf8(value.get<std::string>()).trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

std::optional<QString> optionalTextMember(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw RecordReadError(std::string("field '") + key + "' is not a text");
  return fromUtf8(it->get<std::string>());
}

}  // namespace kestrin
