/*
 * Turns the app's untyped maps into DownloadTask records and the records back into event maps.
 * downloadTask insists on five text fields and fills the others through small readers that replace
 * a missing or wrongly typed value with a default instead of refusing the map. Numbers go through
 * int64, which answers 0 for whatever it cannot represent, so a record does not tell an unreadable
 * count from a real zero. safeFileName stands apart from the records and reduces an id to one path
 * component.
 */
#include "background_download_task.h"

#include <QChar>
#include <QString>

#include <charconv>
#include <cmath>
#include <limits>

namespace kestrin::host {

namespace {

// None covers both a missing key and a value of another type; an empty text is still a text and is
// returned.
std::optional<std::string> textOf(const channels::Value& map, const char* key) {
  const auto entry = map.find(key);
  if (entry == map.end() || !entry->is_string()) return std::nullopt;
  return entry->get<std::string>();
}

std::int64_t int64Of(const channels::Value& map, const char* key) {
  const auto entry = map.find(key);
  return entry == map.end() ? 0 : int64(*entry);
}

std::int64_t int64FromText(const std::string& text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  // A second sign, a space or a decimal point gives 0, so the text "12.5" is 0 although the number
  // 12.5 becomes 12 in int64().
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
  }
  // Read as unsigned so that the most negative value, one beyond the largest positive, fits.
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // Digits that do not fit 64 unsigned bits are reported as an error by from_chars and give 0.
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // "-9223372036854775808" has the magnitude largest + 1, which no positive int64 can hold, so it
  // cannot be made by negation and is returned directly. One more gives 0.
  if (negative) {
    if (magnitude > largest + 1) return 0;
    return magnitude == largest + 1 ? std::numeric_limits<std::int64_t>::min()
                                    : -static_cast<std::int64_t>(magnitude);
  }
  return magnitude > largest ? 0 : static_cast<std::int64_t>(magnitude);
}

// Only a map whose every value is text is a header map; anything else gives no headers.
HeaderList headersOf(const channels::Value& map) {
  const auto entry = map.find("requestHeaders");
  if (entry == map.end() || !entry->is_object()) return {};
  HeaderList headers;
  for (const auto& [name, value] : entry->items()) {
    // A single value that is not text also drops the headers gathered before it.
    if (!value.is_string()) return {};
    headers.emplace_back(name, value.get<std::string>());
  }
  return headers;
}

// Takes a whole code point, so a letter outside the 16-bit range is classified as one character
// and not as two surrogates.
bool isKeptInFileName(char32_t scalar) {
  if (scalar == U'-' || scalar == U'_' || scalar == U'.') return true;
  switch (QChar::category(scalar)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The "Z" in the format is plain text, so the conversion to UTC has to come first; otherwise a
// local time would be labelled as UTC.
std::string isoTimestamp(const QDateTime& time) {
  return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toStdString();
}

std::int64_t int64(const channels::Value& value) {
  // Unsigned values also count as integers here, so they are kept out of this branch and get their
  // range check below before the cast.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto unsignedValue = value.get<std::uint64_t>();
    return unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? 0
               : static_cast<std::int64_t>(unsignedValue);
  }
  if (value.is_number_float()) {
    const double real = std::trunc(value.get<double>());
    // 2^63 is exactly representable; every double below it and from -2^63 on fits.
    constexpr double limit = 9223372036854775808.0;
    // Casting NaN, an infinity or a value out of range to an integer is undefined, so these leave
    // before the cast. 3.9 gives 3 and -0.9 gives 0.
    if (!std::isfinite(real) || real >= limit || real < -limit) return 0;
    return static_cast<std::int64_t>(real);
  }
  if (value.is_string()) return int64FromText(value.get<std::string>());
  return 0;
}

std::optional<DownloadTask> downloadTask(const channels::Value& arguments, const std::string& now) {
  if (!arguments.is_object()) return std::nullopt;
  auto id = textOf(arguments, "id");
  auto url = textOf(arguments, "url");
  auto finalUrl = textOf(arguments, "finalUrl");
  auto fileName = textOf(arguments, "fileName");
  auto destinationPath = textOf(arguments, "destinationPath");
  // Only presence and type are checked: an empty id or address passes.
  if (!id || !url || !finalUrl || !fileName || !destinationPath) return std::nullopt;

  DownloadTask task;
  task.id = std::move(*id);
  task.url = std::move(*url);
  task.finalUrl = std::move(*finalUrl);
  task.fileName = std::move(*fileName);
  task.destinationPath = std::move(*destinationPath);
  task.mimeType = textOf(arguments, "mimeType").value_or(kDefaultMimeType);
  task.totalBytes = int64Of(arguments, "totalBytes");
  task.receivedBytes = int64Of(arguments, "receivedBytes");
  task.createdAt = textOf(arguments, "createdAt").value_or(now);
  task.updatedAt = textOf(arguments, "updatedAt").value_or(now);
  const auto supportsResume = arguments.find("supportsResume");
  // Only a boolean false turns resuming off; a missing key, the text "false" or the number 0
  // leaves it on.
  task.supportsResume =
      supportsResume == arguments.end() || !supportsResume->is_boolean() || supportsResume->get<bool>();
  task.preferredConnectionCount = int64Of(arguments, "preferredConnectionCount");
  task.requestHeaders = headersOf(arguments);
  task.etag = textOf(arguments, "etag");
  task.lastModified = textOf(arguments, "lastModified");
  return task;
}

channels::Value eventMap(const DownloadTask& task, std::string_view type, std::string_view status,
                         const std::optional<std::string>& errorMessage) {
  // requestHeaders is the one field of the record that is not reported, so header values do not
  // travel back in events.
  channels::Value event = channels::Value::object();
  event["type"] = type;
  event["id"] = task.id;
  event["url"] = task.url;
  event["finalUrl"] = task.finalUrl;
  event["fileName"] = task.fileName;
  event["mimeType"] = task.mimeType;
  event["totalBytes"] = task.totalBytes;
  event["receivedBytes"] = task.receivedBytes;
  event["status"] = status;
  event["createdAt"] = task.createdAt;
  event["updatedAt"] = task.updatedAt;
  event["destinationPath"] = task.destinationPath;
  event["supportsResume"] = task.supportsResume;
  // One connection per transfer, whatever the app preferred.
  event["connectionCount"] = 1;
  event["preferredConnectionCount"] = task.preferredConnectionCount;
  event["connectionParts"] = channels::Value::array();
  event["protocol"] = "urlsession-background";
  if (task.etag) event["etag"] = *task.etag;
  if (task.lastModified) event["lastModified"] = *task.lastModified;
  if (errorMessage) event["errorMessage"] = *errorMessage;
  return event;
}

std::string safeFileName(std::string_view id) {
  const QString text = QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size()));
  QString safe;
  // Walking code points instead of UTF-16 units makes an emoji one "_" rather than two. "a/b c"
  // becomes "a_b_c", so a path separator in an id cannot lead into another folder.
  for (const char32_t scalar : text.toUcs4()) {
    if (isKeptInFileName(scalar)) {
      safe += QString::fromUcs4(&scalar, 1);
    } else {
      safe += QLatin1Char('_');
    }
  }
  if (safe.isEmpty()) return "download";
  return safe.toStdString();
}

}  // namespace kestrin::host
