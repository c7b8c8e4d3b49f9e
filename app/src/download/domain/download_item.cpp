/*
 * Keeps one download as an immutable, shared record and converts it to and from a stored table
 * row. Changes flow through copyWith: the state helpers such as paused and withProgress build a
 * set of changes, copyWith overlays it on a copy of the fields and stamps the update time, and the
 * old record stays as it was. Going out, toMap turns the fields into texts, integers and nulls;
 * coming in, fromMap lines the cells up by column position and hands them to fromCells, which
 * throws on a bad required value and falls back to defaults for many others. Times, headers and
 * connection parts each have a quick reader for the form the store writes, tried before a general
 * parser. The quick readers must accept nothing that the general ones would read differently.
 */
#include "download/domain/download_item.h"

#include <QMetaType>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>

namespace kestrin {

// A time that is not UTC is turned into local time first, so a fixed-offset value loses its offset
// in the text but still names the same instant when read back on a machine in the same zone.
QString isoDateTimeText(const QDateTime& t) {
  const bool utc = t.timeSpec() == Qt::UTC;
  const QDateTime v = utc ? t : t.toLocalTime();
  const int year = v.date().year();
  QString yearText;
  if (year >= 0 && year <= 9999) {
    // Years are padded to four digits, which gives the 23 or 24 characters parseStoredDateTime
    // expects: year 987 becomes "0987".
    yearText = QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'));
  } else {
    // Outside 0 to 9999 the year takes a sign and six digits, 12026 becoming "+012026". That text
    // is too long for the quick reader and goes through the regular expression in
    // parseIsoDateTime, which allows the sign.
    yearText = (year < 0 ? QStringLiteral("-") : QStringLiteral("+")) +
               QStringLiteral("%1").arg(std::abs(year), 6, 10, QLatin1Char('0'));
  }
  QString text = yearText + v.toString(QStringLiteral("-MM-ddTHH:mm:ss.zzz"));
  if (utc) text += QLatin1Char('Z');
  return text;
}

namespace {

// A local wall time of the history as the instant it names. The C library's time-zone lookup
// behind each local time takes one lock for the whole process, and a long history holds two
// times per row: the offset from UTC is looked up once per hour of the clock and kept, and only
// an hour in which the offset changes (a daylight-saving switch) is looked up time by time.
QDateTime storedLocalDateTime(const QDate& date, const QTime& time) {
  // One remembered hour of the local clock. The smallest qint64 marks an unused slot, as no real
  // date yields that key.
  struct Hour {
    qint64 key = std::numeric_limits<qint64>::min();
    // The hour's offset as a fixed zone; none: the offset changes within the hour. Not an
    // offset time, which Qt turns into UTC at offset 0 and the store would then write with "Z".
    std::optional<QTimeZone> zone;
  };
  // A few hours, as a row's two times and its neighbours' fall in different ones.
  thread_local std::array<Hour, 8> hours;
  // The slot to overwrite next. Slots and index are per thread, so they need no lock of their own.
  thread_local std::size_t next = 0;
  // Hours run from 0 to 23, so day * 24 + hour is different for each hour of each day: day 10 at
  // 23:00 gives 263 and day 11 at 00:00 gives 264.
  const qint64 key = date.toJulianDay() * 24 + time.hour();
  auto hour = std::find_if(hours.begin(), hours.end(), [key](const Hour& h) { return h.key == key; });
  if (hour == hours.end()) {
    // On a miss the slots are reused in turn, so the one filled longest ago is given up, whether
    // or not it was used since.
    hour = hours.begin() + static_cast<std::ptrdiff_t>(next);
    next = (next + 1) % hours.size();
    // The first and last millisecond of the hour are compared: equal offsets let one offset stand
    // for the whole hour. The check on first.time() catches an hour the clock skips, where Qt may
    // move the requested time to another one.
    const QDateTime first(date, QTime(time.hour(), 0), Qt::LocalTime);
    const QDateTime last(date, QTime(time.hour(), 59, 59, 999), Qt::LocalTime);
    // The key is kept even when no zone is set, so the next time in a switching hour goes straight
    // to the per-time lookup without testing both ends again.
    hour->key = key;
    hour->zone.reset();
    if (first.isValid() && last.isValid() && first.offsetFromUtc() == last.offsetFromUtc() &&
        first.time() == QTime(time.hour(), 0))
      hour->zone = QTimeZone(first.offsetFromUtc());
  }
  if (!hour->zone) return QDateTime(date, time, Qt::LocalTime);
  return QDateTime(date, time, *hour->zone);
}

// The form the store writes, "2026-01-15T09:30:00.250" with an optional "Z", read without a
// regular expression: a long history holds two of them per row.
std::optional<QDateTime> parseStoredDateTime(const QString& text) {
  const qsizetype n = text.size();
  // 23 characters is a local time and 24 must end in "Z". Other lengths are turned away before any
  // character is read, which also keeps at(i) below within the text.
  if (n != 23 && !(n == 24 && text.at(23) == QLatin1Char('Z'))) return std::nullopt;
  static constexpr char kShape[] = "dddd-dd-ddTdd:dd:dd.ddd";
  // 17 digits: four for the year, two each for month, day, hour, minute and second, and three for
  // the milliseconds.
  int digits[17];
  int d = 0;
  for (qsizetype i = 0; i < 23; ++i) {
    const QChar c = text.at(i);
    if (kShape[i] == 'd') {
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
      digits[d++] = c.unicode() - '0';
    } else if (c != QLatin1Char(kShape[i])) {
      return std::nullopt;
    }
  }
  // Joins a run of collected digits into a number: for "2026-01-15T09:30:00.250", number(0, 4) is
  // 2026 and number(14, 3) is 250.
  const auto number = [&digits](int from, int count) {
    int v = 0;
    for (int i = from; i < from + count; ++i) v = v * 10 + digits[i];
    return v;
  };
  const QDate date(number(0, 4), number(4, 2), number(6, 2));
  const QTime time(number(8, 2), number(10, 2), number(12, 2), number(14, 3));
  // The shape check lets texts such as month 13 or hour 25 through, so the values are checked
  // here.
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  if (n == 24) return QDateTime(date, time, Qt::UTC);
  return storedLocalDateTime(date, time);
}

}  // namespace

// The quick reader goes first and its failure is not final: a text it refuses, such as one with a
// space for the "T" or with an offset, gets a second chance below. Empty means neither reader
// accepts it.
std::optional<QDateTime> parseIsoDateTime(const QString& text) {
  if (auto stored = parseStoredDateTime(text)) return stored;
  // Static, so the pattern is compiled once. The time of day, its seconds, the fraction and the
  // zone may each be left out; the captures are year, month, day, hour, minute, second, fraction
  // and zone.
  static const QRegularExpression re(QStringLiteral(
      R"(^([+-]?\d{4,6})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?)?\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?$)"));
  const auto m = re.match(text.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  if (!date.isValid()) return std::nullopt;
  int ms = 0;
  // Brings a fraction of one to nine digits to milliseconds by padding and cutting, without
  // rounding: "5" gives 500, "25" gives 250 and "1239" gives 123.
  if (!m.captured(7).isEmpty()) ms = (m.captured(7) + QStringLiteral("00")).left(3).toInt();
  // Groups that did not take part are empty and toInt reads them as 0, so a date alone means
  // midnight.
  const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
  if (!time.isValid()) return std::nullopt;
  const QString zone = m.captured(8);
  if (zone.isEmpty()) return QDateTime(date, time, Qt::LocalTime);
  if (zone.compare(QStringLiteral("Z"), Qt::CaseInsensitive) == 0) return QDateTime(date, time, Qt::UTC);
  // For "-05:30" the sign is -1 and the digits become "0530", so the offset is -(5 * 3600 + 30 *
  // 60) = -19800 seconds. "+02" has two digits and takes 0 minutes.
  const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
  QString digits = zone.mid(1);
  digits.remove(QLatin1Char(':'));
  const int hours = digits.left(2).toInt();
  const int minutes = digits.size() >= 4 ? digits.mid(2, 2).toInt() : 0;
  const QDateTime withOffset(date, time, QTimeZone(sign * (hours * 3600 + minutes * 60)));
  // Given back as UTC, so isoDateTimeText will write it with "Z"; the instant is kept and the
  // offset it was written with is not.
  return withOffset.toUTC();
}

// The fields are moved into a const object that copies of the item share, which is why nothing may
// change them afterwards.
DownloadItem::DownloadItem(Fields fields) : _data(std::make_shared<const Fields>(std::move(fields))) {}

double DownloadItem::progress() const {
  // This test also keeps the division below away from a zero or negative total.
  if (_data->totalBytes < 1) return _data->status == DownloadStatus::completed ? 1.0 : 0.0;
  return std::clamp(static_cast<double>(_data->receivedBytes) / static_cast<double>(_data->totalBytes), 0.0,
                    1.0);
}

DownloadItem DownloadItem::copyWith(const Changes& c) const {
  return copyWith(c, QDateTime::currentDateTime());
}

// Starts from a full copy, so what Changes has no member for (id, createdAt, kind, the three tasks
// and debridProvider) is carried over. A new field needs a line here as well as a member in
// Changes, or its change is silently ignored.
DownloadItem DownloadItem::copyWith(const Changes& c, const QDateTime& now) const {
  Fields f = *_data;
  auto apply = [](auto& field, const auto& change) {
    if (change) field = *change;
  };
  apply(f.url, c.url);
  apply(f.finalUrl, c.finalUrl);
  apply(f.fileName, c.fileName);
  apply(f.mimeType, c.mimeType);
  apply(f.totalBytes, c.totalBytes);
  apply(f.receivedBytes, c.receivedBytes);
  apply(f.status, c.status);
  apply(f.destinationPath, c.destinationPath);
  apply(f.supportsResume, c.supportsResume);
  apply(f.requestHeaders, c.requestHeaders);
  apply(f.bytesPerSecond, c.bytesPerSecond);
  apply(f.speedLimitBytesPerSecond, c.speedLimitBytesPerSecond);
  apply(f.connectionCount, c.connectionCount);
  apply(f.preferredConnectionCount, c.preferredConnectionCount);
  apply(f.connectionParts, c.connectionParts);
  // These fields are optional in the record too. An unset change means "keep", so it cannot empty
  // them; errorMessage and scheduledAt have clear flags for that.
  if (c.etag) f.etag = c.etag;
  if (c.lastModified) f.lastModified = c.lastModified;
  if (c.protocol) f.protocol = c.protocol;
  if (c.tempPath) f.tempPath = c.tempPath;
  if (c.tag) f.tag = c.tag;
  if (c.errorMessage) f.errorMessage = c.errorMessage;
  // Comes after the assignment so that the flag wins when a message is given as well.
  if (c.clearError) f.errorMessage.reset();
  if (c.scheduledAt) f.scheduledAt = c.scheduledAt;
  if (c.clearScheduledAt) f.scheduledAt.reset();
  apply(f.isTemporary, c.isTemporary);
  apply(f.autoExtract, c.autoExtract);
  if (c.expectedChecksum) f.expectedChecksum = c.expectedChecksum;
  apply(f.checksumStatus, c.checksumStatus);
  f.updatedAt = now;
  return DownloadItem(std::move(f));
}

// Drops the old error but keeps the received bytes, parts and temporary path.
DownloadItem DownloadItem::resumed() const {
  return copyWith({.status = DownloadStatus::pending, .clearError = true});
}

DownloadItem DownloadItem::failed(const QString& message) const {
  return copyWith({.status = DownloadStatus::failed, .errorMessage = message});
}

// Leaves any error message in place, while pausing() clears it.
DownloadItem DownloadItem::paused() const {
  return copyWith({.status = DownloadStatus::paused, .bytesPerSecond = 0});
}

DownloadItem DownloadItem::pausing() const {
  return copyWith({.status = DownloadStatus::pausing, .bytesPerSecond = 0, .clearError = true});
}

// With a known size the received bytes are set to the total, so progress() gives 1.0 even if the
// last report fell short. With an unknown size they stay, and progress() goes by the status.
DownloadItem DownloadItem::completed() const {
  Changes c{.status = DownloadStatus::completed, .clearError = true};
  if (_data->totalBytes >= 1) c.receivedBytes = _data->totalBytes;
  return copyWith(c);
}

// Always moves the item to downloading and takes over the given total, even one below 1. Extras
// left unset keep the values the record already has.
DownloadItem DownloadItem::withProgress(qint64 received, bool supportsResume, qint64 total,
                                        const ProgressExtras& extras) const {
  // 1200 received of a total of 1000 is recorded as 1000. Without a positive total there is no
  // upper bound, so the number is taken as it is.
  const qint64 clamped = total > 0 ? std::clamp<qint64>(received, 0, total) : received;
  // Designated initialisers must follow the order in which Changes declares its members, or this
  // does not compile.
  return copyWith({.totalBytes = total,
                   .receivedBytes = clamped,
                   .status = DownloadStatus::downloading,
                   .supportsResume = supportsResume,
                   .connectionCount = extras.connectionCount,
                   .connectionParts = extras.connectionParts,
                   .tempPath = extras.tempPath,
                   .clearError = true});
}

namespace {

QVariant text(const QString& s) { return QVariant(s); }
// An unset value becomes an invalid QVariant, which absent() recognises when the row is read back.
QVariant optionalText(const std::optional<QString>& s) { return s ? QVariant(*s) : QVariant(); }
// The type is fixed to qint64 so that the variant holds a LongLong, the type the stream operator
// below tests for.
QVariant integer(qint64 v) { return QVariant::fromValue<qint64>(v); }

// Looks at the type actually held, not at what it could convert to: the text "12" is not an
// integer here, nor is 12 a text.
bool isText(const QVariant& v) { return v.metaType().id() == QMetaType::QString; }
bool isInteger(const QVariant& v) {
  switch (v.metaType().id()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
      return true;
    default:
      return false;
  }
}
bool isNumber(const QVariant& v) {
  return isInteger(v) || v.metaType().id() == QMetaType::Double || v.metaType().id() == QMetaType::Float;
}
// Readers for the two JSON texts every row holds, in the compact form the store writes them.
// They answer only for texts they can read whole; anything else (escapes, other value kinds,
// unknown keys) is left to the JSON parser, so both paths give the same result.
class JsonScan {
 public:
  // Holds bare pointers into the text, and plainString() returns views of it, so the text must
  // outlive the scanner and those views.
  explicit JsonScan(const QString& text) : _p(text.constData()), _end(text.constData() + text.size()) {}

  void skipSpace() {
    while (_p != _end && (*_p == u' ' || *_p == u'\t' || *_p == u'\n' || *_p == u'\r')) ++_p;
  }
  // Moves past the character only on a match, so callers can try "}" first and go on with a member
  // if it is not there. Leading white space is consumed either way.
  bool take(char16_t c) {
    skipSpace();
    if (_p == _end || *_p != c) return false;
    ++_p;
    return true;
  }
  bool atEnd() {
    skipSpace();
    return _p == _end;
  }
  // A string without escapes or control characters.
  std::optional<QStringView> plainString() {
    if (!take(u'"')) return std::nullopt;
    const QChar* start = _p;
    while (_p != _end && *_p != u'"') {
      // An escape would have to be decoded, and a view cannot do that, so the whole text is given
      // up to the parser.
      if (*_p == u'\\' || _p->unicode() < 0x20) return std::nullopt;
      ++_p;
    }
    if (_p == _end) return std::nullopt;
    const QStringView text(start, _p - start);
    ++_p;
    return text;
  }
  // A JSON integer of at most 18 digits.
  std::optional<qint64> integer() {
    skipSpace();
    const bool negative = _p != _end && *_p == u'-';
    if (negative) ++_p;
    const QChar* start = _p;
    qint64 value = 0;
    // Digits after the 18th are stepped over but not added, so the value cannot overflow: 18 nines
    // still fit in a qint64. The count then refuses the number.
    for (; _p != _end && *_p >= u'0' && *_p <= u'9'; ++_p)
      if (_p - start < 18) value = value * 10 + (_p->unicode() - u'0');
    const auto digits = _p - start;
    // Refuses a missing number, one that is too long, and leading zeros such as "007", which JSON
    // does not allow.
    if (digits == 0 || digits > 18 || (digits > 1 && *start == u'0')) return std::nullopt;
    if (_p != _end && (*_p == u'.' || *_p == u'e' || *_p == u'E')) return std::nullopt;
    return negative ? -value : value;
  }

 private:
  const QChar* _p;
  const QChar* _end;
};

// An object of text values, as request headers are stored; false when the text is not one the
// plain reader can take whole.
bool readFlatTextObject(const QString& text, HeaderMap& out) {
  // Entries go into out as they are read, so after a false result it may hold part of the object
  // and the caller must reset it.
  JsonScan scan(text);
  if (!scan.take(u'{')) return false;
  // The empty object is handled apart because the loop expects a member. For the same reason a
  // comma before the closing brace makes the read fail.
  if (!scan.take(u'}')) {
    do {
      const auto key = scan.plainString();
      if (!key || !scan.take(u':')) return false;
      const auto value = scan.plainString();
      if (!value) return false;
      out.insert(key->toString(), value->toString());
    } while (scan.take(u','));
    if (!scan.take(u'}')) return false;
  }
  return scan.atEnd();
}

// The keys of a stored part; the four with a bit must all be there.
struct PartKey {
  std::u16string_view name;
  qint64 DownloadPartProgress::*field;
  unsigned required;
};
// The required bits add up to 15. The speed has no bit, so a part without it is still kept.
constexpr PartKey kPartKeys[] = {
    {u"index", &DownloadPartProgress::index, 1},
    {u"startByte", &DownloadPartProgress::startByte, 2},
    {u"endByte", &DownloadPartProgress::endByte, 4},
    {u"downloadedBytes", &DownloadPartProgress::downloadedBytes, 8},
    {u"bytesPerSecond", &DownloadPartProgress::bytesPerSecond, 0},
};

// An array of parts with integer values, as the store writes them.
std::optional<std::vector<DownloadPartProgress>> readPartList(const QString& text) {
  // No value means "let the JSON parser try"; an empty vector is a real answer, as for "[]".
  JsonScan scan(text);
  if (!scan.take(u'[')) return std::nullopt;
  std::vector<DownloadPartProgress> parts;
  if (!scan.take(u']')) {
    do {
      if (!scan.take(u'{')) return std::nullopt;
      DownloadPartProgress part;
      // Collects the bits of the required keys: all four give 1 + 2 + 4 + 8 = 15, while a part
      // without endByte ends at 11. A repeated key sets its bit again without harm, and its last
      // value stands.
      unsigned seen = 0;
      if (!scan.take(u'}')) {
        do {
          const auto key = scan.plainString();
          if (!key || !scan.take(u':')) return std::nullopt;
          const auto value = scan.integer();
          if (!value) return std::nullopt;
          const auto known = std::find_if(std::begin(kPartKeys), std::end(kPartKeys),
                                          [&key](const PartKey& k) { return *key == k.name; });
          if (known == std::end(kPartKeys)) return std::nullopt;
          part.*(known->field) = *value;
          seen |= known->required;
        } while (scan.take(u','));
        if (!scan.take(u'}')) return std::nullopt;
      }
      // A part without its four range values is dropped, as the part reader drops it.
      if (seen == 15) parts.push_back(part);
    } while (scan.take(u','));
    if (!scan.take(u']')) return std::nullopt;
  }
  if (!scan.atEnd()) return std::nullopt;
  return parts;
}

// The position of a column in kDownloadColumns, found when the program is compiled.
consteval std::size_t column(std::string_view name) {
  for (std::size_t i = 0; i < kDownloadColumns.size(); ++i)
    if (name == kDownloadColumns[i]) return i;
  // Reaching a throw during compile-time evaluation is an error, so a misspelled column name stops
  // the build.
  throw "no such column";
}

// A column missing from the row and a stored null count as the same. The pointer is tested first
// because the other tests read through it.
bool absent(const DownloadRowCells& row, std::size_t col) {
  const QVariant* v = row[col];
  return v == nullptr || v->isNull() || !v->isValid();
}
// Call it only after absent() has returned false, as the pointer may be null.
const QVariant& valueOf(const DownloadRowCells& row, std::size_t col) { return *row[col]; }

[[noreturn]] void fail(std::size_t col, const char* what) {
  throw RecordReadError(std::string("download row: column '") + kDownloadColumns[col] + "' " + what);
}

QString requiredText(const DownloadRowCells& row, std::size_t col) {
  if (absent(row, col)) fail(col, "is missing");
  const auto& v = valueOf(row, col);
  if (!isText(v)) fail(col, "is not a text");
  return v.toString();
}

qint64 requiredInt(const DownloadRowCells& row, std::size_t col) {
  if (absent(row, col)) fail(col, "is missing");
  const auto& v = valueOf(row, col);
  if (!isInteger(v)) fail(col, "is not an integer");
  return v.toLongLong();
}

// The fallback is for missing values alone; a value of another type still throws, so damaged data
// is not taken for a default.
qint64 intOr(const DownloadRowCells& row, std::size_t col, qint64 fallback) {
  if (absent(row, col)) return fallback;
  const auto& v = valueOf(row, col);
  if (!isInteger(v)) fail(col, "is not an integer");
  return v.toLongLong();
}

std::optional<QString> optText(const DownloadRowCells& row, std::size_t col) {
  if (absent(row, col)) return std::nullopt;
  const auto& v = valueOf(row, col);
  if (!isText(v)) fail(col, "is not a text");
  return v.toString();
}

QDateTime requiredDate(const DownloadRowCells& row, std::size_t col) {
  const auto t = requiredText(row, col);
  auto d = parseIsoDateTime(t);
  if (!d) fail(col, "is not an ISO 8601 date-time");
  return *d;
}

bool flag(const DownloadRowCells& row, std::size_t col) {
  if (absent(row, col)) return false;
  const auto& v = valueOf(row, col);
  return isNumber(v) && v.toDouble() == 1.0;
}

// An unknown name gives the fallback, so a row with an unfamiliar kind or checksum status can
// still be read. The download status is stricter and is checked in fromCells.
template <typename E>
E enumOr(const DownloadRowCells& row, std::size_t col, E fallback) {
  if (absent(row, col)) return fallback;
  const auto& v = valueOf(row, col);
  if (!isText(v) || v.toString().isEmpty()) return fallback;
  return enumFromName<E>(v.toString()).value_or(fallback);
}

// Tasks are stored as JSON text; any other kind of value reads as no task.
template <typename Task>
std::optional<Task> taskFrom(const DownloadRowCells& row, std::size_t col) {
  if (absent(row, col)) return std::nullopt;
  const auto& v = valueOf(row, col);
  if (!isText(v)) return std::nullopt;
  return Task::fromMap(v.toString());
}

HeaderMap headersFrom(const DownloadRowCells& row) {
  constexpr std::size_t col = column("request_headers");
  HeaderMap out;
  if (absent(row, col)) return out;
  const auto& v = valueOf(row, col);
  if (!isText(v) || v.toString().isEmpty()) return out;
  const QString text = v.toString();
  if (readFlatTextObject(text, out)) return out;
  // Throws away what the quick reader took in before it gave up, so the parser starts from an
  // empty map.
  out = HeaderMap();
  const auto j = parseJson(text);
  if (!j) fail(col, "is not valid JSON");
  // Valid JSON of another kind counts as no headers, while text that is not JSON at all throws.
  // Inside an object, values that are not strings are skipped.
  if (!j->is_object()) return out;
  for (const auto& [k, val] : j->items()) {
    if (val.is_string()) out.insert(fromUtf8(k), fromUtf8(val.get<std::string>()));
  }
  return out;
}

std::vector<DownloadPartProgress> partsFromArray(const Json& array) {
  std::vector<DownloadPartProgress> parts;
  for (const auto& e : array) {
    if (auto p = DownloadPartProgress::fromMap(e)) parts.push_back(*p);
  }
  return parts;
}

// Unlike the headers, unreadable part data does not make the row fail; it gives an empty list.
std::vector<DownloadPartProgress> partsFrom(const DownloadRowCells& row) {
  constexpr std::size_t col = column("connection_parts");
  if (absent(row, col)) return {};
  const auto& v = valueOf(row, col);
  if (isText(v) && !v.toString().isEmpty()) {
    const QString text = v.toString();
    if (auto parts = readPartList(text)) return std::move(*parts);
    if (auto j = parseJson(text); j && j->is_array()) return partsFromArray(*j);
  }
  // A row value is never an array itself: SQLite hands back texts, numbers and blobs.
  return {};
}

Json partsJson(const std::vector<DownloadPartProgress>& parts) {
  // Made an array explicitly so that an empty list is written as "[]" and not as null; headersJson
  // does the same with an object.
  Json a = Json::array();
  for (const auto& p : parts) a.push_back(p.toMap());
  return a;
}

Json headersJson(const HeaderMap& headers) {
  Json o = Json::object();
  for (const auto& [k, v] : headers) o[toUtf8(k)] = toUtf8(v);
  return o;
}

}  // namespace

// The keys must match kDownloadColumns exactly, as fromMap looks values up by those names. A new
// stored field needs its column name, a line here and one in fromCells. Booleans are written as 1
// or 0 for flag() to read, and bytesPerSecond is left out.
QVariantMap DownloadItem::toMap() const {
  QVariantMap m;
  m.insert(QStringLiteral("id"), text(_data->id));
  m.insert(QStringLiteral("url"), text(_data->url));
  m.insert(QStringLiteral("final_url"), text(_data->finalUrl));
  m.insert(QStringLiteral("file_name"), text(_data->fileName));
  m.insert(QStringLiteral("mime_type"), text(_data->mimeType));
  m.insert(QStringLiteral("total_bytes"), integer(_data->totalBytes));
  m.insert(QStringLiteral("received_bytes"), integer(_data->receivedBytes));
  m.insert(QStringLiteral("status"), enumName(_data->status));
  m.insert(QStringLiteral("created_at"), isoDateTimeText(_data->createdAt));
  m.insert(QStringLiteral("updated_at"), isoDateTimeText(_data->updatedAt));
  m.insert(QStringLiteral("destination_path"), text(_data->destinationPath));
  m.insert(QStringLiteral("supports_resume"), integer(_data->supportsResume ? 1 : 0));
  m.insert(QStringLiteral("kind"), enumName(_data->kind));
  m.insert(QStringLiteral("media_task"),
           _data->mediaTask ? QVariant(compactJson(_data->mediaTask->toMap())) : QVariant());
  m.insert(QStringLiteral("ytdlp_task"),
           _data->ytdlpTask ? QVariant(compactJson(_data->ytdlpTask->toMap())) : QVariant());
  m.insert(QStringLiteral("hls_task"),
           _data->hlsTask ? QVariant(compactJson(_data->hlsTask->toMap())) : QVariant());
  m.insert(QStringLiteral("request_headers"), compactJson(headersJson(_data->requestHeaders)));
  m.insert(QStringLiteral("preferred_connection_count"), integer(_data->preferredConnectionCount));
  m.insert(QStringLiteral("tag"), optionalText(_data->tag));
  m.insert(QStringLiteral("error_message"), optionalText(_data->errorMessage));
  m.insert(QStringLiteral("speed_limit_bytes_per_second"), integer(_data->speedLimitBytesPerSecond));
  m.insert(QStringLiteral("connection_count"), integer(_data->connectionCount));
  m.insert(QStringLiteral("connection_parts"), compactJson(partsJson(_data->connectionParts)));
  m.insert(QStringLiteral("etag"), optionalText(_data->etag));
  m.insert(QStringLiteral("last_modified"), optionalText(_data->lastModified));
  m.insert(QStringLiteral("protocol"), optionalText(_data->protocol));
  m.insert(QStringLiteral("temp_path"), optionalText(_data->tempPath));
  m.insert(QStringLiteral("scheduled_at"),
           _data->scheduledAt ? QVariant(isoDateTimeText(*_data->scheduledAt)) : QVariant());
  m.insert(QStringLiteral("is_temporary"), integer(_data->isTemporary ? 1 : 0));
  m.insert(QStringLiteral("auto_extract"), integer(_data->autoExtract ? 1 : 0));
  m.insert(QStringLiteral("debrid_provider"), optionalText(_data->debridProvider));
  m.insert(QStringLiteral("expected_checksum"), optionalText(_data->expectedChecksum));
  m.insert(QStringLiteral("checksum_status"), enumName(_data->checksumStatus));
  return m;
}

DownloadItem DownloadItem::fromMap(const QVariantMap& row) {
  DownloadRowCells cells{};
  for (std::size_t c = 0; c < kDownloadColumns.size(); ++c) {
    // The cells point at values inside row, so they are good only while it lives; fromCells copies
    // what it needs before this call returns.
    auto it = row.constFind(QLatin1String(kDownloadColumns[c]));
    cells[c] = it == row.constEnd() ? nullptr : &*it;
  }
  return fromCells(cells);
}

// The first bad value throws, and its message names the column or, for the status, the unknown
// text. No partly filled item gets out, because the item is built in the last line.
DownloadItem DownloadItem::fromCells(const DownloadRowCells& row) {
  Fields f;
  f.id = requiredText(row, column("id"));
  f.url = requiredText(row, column("url"));
  f.finalUrl = requiredText(row, column("final_url"));
  f.fileName = requiredText(row, column("file_name"));
  f.mimeType = requiredText(row, column("mime_type"));
  f.totalBytes = requiredInt(row, column("total_bytes"));
  f.receivedBytes = requiredInt(row, column("received_bytes"));
  {
    // There is no fallback here: an unknown status makes the row unreadable.
    const auto name = requiredText(row, column("status"));
    const auto status = enumFromName<DownloadStatus>(name);
    if (!status) throw RecordReadError("download row: unknown status '" + toUtf8(name) + "'");
    f.status = *status;
  }
  f.createdAt = requiredDate(row, column("created_at"));
  f.updatedAt = requiredDate(row, column("updated_at"));
  f.destinationPath = requiredText(row, column("destination_path"));
  f.supportsResume = flag(row, column("supports_resume"));
  f.kind = enumOr(row, column("kind"), DownloadKind::file);
  f.mediaTask = taskFrom<MediaMergeTask>(row, column("media_task"));
  f.ytdlpTask = taskFrom<YtdlpTask>(row, column("ytdlp_task"));
  f.hlsTask = taskFrom<HlsDownloadTask>(row, column("hls_task"));
  f.requestHeaders = headersFrom(row);
  f.bytesPerSecond = 0;
  f.speedLimitBytesPerSecond = intOr(row, column("speed_limit_bytes_per_second"), 0);
  f.connectionCount = intOr(row, column("connection_count"), 1);
  f.preferredConnectionCount = intOr(row, column("preferred_connection_count"), 0);
  f.connectionParts = partsFrom(row);
  f.etag = optText(row, column("etag"));
  f.lastModified = optText(row, column("last_modified"));
  f.protocol = optText(row, column("protocol"));
  f.tempPath = optText(row, column("temp_path"));
  f.tag = optText(row, column("tag"));
  f.errorMessage = optText(row, column("error_message"));
  // No schedule is fine, but a text that is present and is not a date-time throws.
  if (const auto s = optText(row, column("scheduled_at"))) {
    auto d = parseIsoDateTime(*s);
    if (!d) fail(column("scheduled_at"), "is not an ISO 8601 date-time");
    f.scheduledAt = *d;
  }
  f.isTemporary = flag(row, column("is_temporary"));
  f.autoExtract = flag(row, column("auto_extract"));
  f.debridProvider = optText(row, column("debrid_provider"));
  f.expectedChecksum = optText(row, column("expected_checksum"));
  f.checksumStatus = enumOr(row, column("checksum_status"), ChecksumStatus::none);
  return DownloadItem(std::move(f));
}

// Builds a temporary item to reuse toMap, so the output shows the values as they would be stored.
std::ostream& operator<<(std::ostream& out, const DownloadItem::Fields& fields) {
  Json j = Json::object();
  const QVariantMap row = DownloadItem(fields).toMap();
  // Nulls and integers keep their JSON type and everything else is written as text, so the task,
  // header and part columns appear as strings holding JSON.
  for (const char* column : kDownloadColumns) {
    const QVariant v = row.value(QString::fromLatin1(column));
    if (v.isNull())
      j[column] = nullptr;
    else if (v.metaType().id() == QMetaType::LongLong)
      j[column] = v.toLongLong();
    else
      j[column] = toUtf8(v.toString());
  }
  // Added by hand because toMap leaves it out; otherwise two records differing only in speed would
  // print the same.
  j["bytesPerSecond"] = fields.bytesPerSecond;
  return out << j.dump();
}

}  // namespace kestrin
