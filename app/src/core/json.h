#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrin {

// Objects keep their member order: stored header maps and records are replayed as written.
using Json = nlohmann::ordered_json;

inline std::string toUtf8(const QString& s) { return s.toStdString(); }
inline QString fromUtf8(const std::string& s) { return QString::fromStdString(s); }

// A stored record whose required part is missing or of the wrong kind.
class RecordReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Compact JSON text, as rows and preferences store it.
inline QString compactJson(const Json& j) {
  return fromUtf8(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Deeper than any JSON this app writes or reads from its tools. The parser and the value's
// destructor recurse once per level, so hand-edited or hostile text nested deeper would overflow
// the stack instead of failing to parse.
inline constexpr int kMaxJsonNesting = 512;

// Parses JSON text; nullopt when it is not valid JSON or nests deeper than kMaxJsonNesting.
std::optional<Json> parseJson(std::string_view text);
inline std::optional<Json> parseJson(const QString& text) {
  return parseJson(std::string_view(toUtf8(text)));
}

// The one integer reader of stored records: integers unchanged, other numbers rounded half away
// from zero, texts parsed as integers, anything else absent.
std::optional<qint64> intFrom(const Json& value);

// An optional text member: absent or null gives nullopt; a value of another kind fails the read.
std::optional<QString> optionalTextMember(const Json& object, const char* key);

}  // namespace kestrin
