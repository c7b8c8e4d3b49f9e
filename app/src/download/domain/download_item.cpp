#include "download/domain/download_item.h"

#include <QMetaType>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <ostream>
#include <string>

namespace kestrin {

QString isoDateTimeText(const QDateTime& t) {
  const bool utc = t.timeSpec() == Qt::UTC;
  const QDateTime v = utc ? t : t.toLocalTime();
  const int year = v.date().year();
  QString yearText;
  if (year >= 0 && year <= 9999) {
    yearText = QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'));
  } else {
    yearText = (year < 0 ? QStringLiteral("-") : QStringLiteral("+")) +
               QStringLiteral("%1").arg(std::abs(year), 6, 10, QLatin1Char('0'));
  }
  QString text = yearText + v.toString(QStringLiteral("-MM-ddTHH:mm:ss.zzz"));
  if (utc) text += QLatin1Char('Z');
  return text;
}

namespace {

// The form the store writes, "2026-01-15T09:30:00.250" with an optional "Z", read without a
// regular expression: a long history holds two of them per row.
std::optional<QDateTime> parseStoredDateTime(const QString& text) {
  const qsizetype n = text.size();
  if (n != 23 && !(n == 24 && text.at(23) == QLatin1Char('Z'))) return std::nullopt;
  static constexpr char kShape[] = "dddd-dd-ddTdd:dd:dd.ddd";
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
  const auto number = [&digits](int from, int count) {
    int v = 0;
    for (int i = from; i < from + count; ++i) v = v * 10 + digits[i];
    return v;
  };
  const QDate date(number(0, 4), number(4, 2), number(6, 2));
  const QTime time(number(8, 2), number(10, 2), number(12, 2), number(14, 3));
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  return QDateTime(date, time, n == 24 ? Qt::UTC : Qt::LocalTime);
}

}  // namespace

std::optional<QDateTime> parseIsoDateTime(const QString& text) {
  if (auto stored = parseStoredDateTime(text)) return stored;
  static const QRegularExpression re(QStringLiteral(
      R"(^([+-]?\d{4,6})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?)?\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?$)"));
  const auto m = re.match(text.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  if (!date.isValid()) return std::nullopt;
  int ms = 0;
  if (!m.captured(7).isEmpty()) ms = (m.captured(7) + QStringLiteral("00")).left(3).toInt();
  const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
  if (!time.isValid()) return std::nullopt;
  const QString zone = m.captured(8);
  if (zone.isEmpty()) return QDateTime(date, time, Qt::LocalTime);
  if (zone.compare(QStringLiteral("Z"), Qt::CaseInsensitive) == 0) return QDateTime(date, time, Qt::UTC);
  const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
  QString digits = zone.mid(1);
  digits.remove(QLatin1Char(':'));
  const int hours = digits.left(2).toInt();
  const int minutes = digits.size() >= 4 ? digits.mid(2, 2).toInt() : 0;
  const QDateTime withOffset(date, time, QTimeZone(sign * (hours * 3600 + minutes * 60)));
  return withOffset.toUTC();
}

DownloadItem::DownloadItem(Fields fields) : _data(std::make_shared<const Fields>(std::move(fields))) {}

double DownloadItem::progress() const {
  if (_data->totalBytes < 1) return _data->status == DownloadStatus::completed ? 1.0 : 0.0;
  return std::clamp(static_cast<double>(_data->receivedBytes) / static_cast<double>(_data->totalBytes), 0.0,
                    1.0);
}

DownloadItem DownloadItem::copyWith(const Changes& c) const {
  return copyWith(c, QDateTime::currentDateTime());
}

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
  if (c.etag) f.etag = c.etag;
  if (c.lastModified) f.lastModified = c.lastModified;
  if (c.protocol) f.protocol = c.protocol;
  if (c.tempPath) f.tempPath = c.tempPath;
  if (c.tag) f.tag = c.tag;
  if (c.errorMessage) f.errorMessage = c.errorMessage;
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

DownloadItem DownloadItem::resumed() const {
  return copyWith({.status = DownloadStatus::pending, .clearError = true});
}

DownloadItem DownloadItem::failed(const QString& message) const {
  return copyWith({.status = DownloadStatus::failed, .errorMessage = message});
}

DownloadItem DownloadItem::paused() const {
  return copyWith({.status = DownloadStatus::paused, .bytesPerSecond = 0});
}

DownloadItem DownloadItem::pausing() const {
  return copyWith({.status = DownloadStatus::pausing, .bytesPerSecond = 0, .clearError = true});
}

DownloadItem DownloadItem::completed() const {
  Changes c{.status = DownloadStatus::completed, .clearError = true};
  if (_data->totalBytes >= 1) c.receivedBytes = _data->totalBytes;
  return copyWith(c);
}

DownloadItem DownloadItem::withProgress(qint64 received, bool supportsResume, qint64 total,
                                        const ProgressExtras& extras) const {
  const qint64 clamped = total > 0 ? std::clamp<qint64>(received, 0, total) : received;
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
QVariant optionalText(const std::optional<QString>& s) { return s ? QVariant(*s) : QVariant(); }
QVariant integer(qint64 v) { return QVariant::fromValue<qint64>(v); }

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
bool absent(const QVariantMap& row, const char* col) {
  auto it = row.constFind(QLatin1String(col));
  return it == row.constEnd() || it->isNull() || !it->isValid();
}
QVariant valueOf(const QVariantMap& row, const char* col) { return row.value(QLatin1String(col)); }

[[noreturn]] void fail(const char* col, const char* what) {
  throw RecordReadError(std::string("download row: column '") + col + "' " + what);
}

QString requiredText(const QVariantMap& row, const char* col) {
  if (absent(row, col)) fail(col, "is missing");
  const auto v = valueOf(row, col);
  if (!isText(v)) fail(col, "is not a text");
  return v.toString();
}

qint64 requiredInt(const QVariantMap& row, const char* col) {
  if (absent(row, col)) fail(col, "is missing");
  const auto v = valueOf(row, col);
  if (!isInteger(v)) fail(col, "is not an integer");
  return v.toLongLong();
}

qint64 intOr(const QVariantMap& row, const char* col, qint64 fallback) {
  if (absent(row, col)) return fallback;
  const auto v = valueOf(row, col);
  if (!isInteger(v)) fail(col, "is not an integer");
  return v.toLongLong();
}

std::optional<QString> optText(const QVariantMap& row, const char* col) {
  if (absent(row, col)) return std::nullopt;
  const auto v = valueOf(row, col);
  if (!isText(v)) fail(col, "is not a text");
  return v.toString();
}

QDateTime requiredDate(const QVariantMap& row, const char* col) {
  const auto t = requiredText(row, col);
  auto d = parseIsoDateTime(t);
  if (!d) fail(col, "is not an ISO 8601 date-time");
  return *d;
}

bool flag(const QVariantMap& row, const char* col) {
  if (absent(row, col)) return false;
  const auto v = valueOf(row, col);
  return isNumber(v) && v.toDouble() == 1.0;
}

template <typename E>
E enumOr(const QVariantMap& row, const char* col, E fallback) {
  if (absent(row, col)) return fallback;
  const auto v = valueOf(row, col);
  if (!isText(v) || v.toString().isEmpty()) return fallback;
  return enumFromName<E>(v.toString()).value_or(fallback);
}

// Tasks are stored as JSON text; any other kind of value reads as no task.
template <typename Task>
std::optional<Task> taskFrom(const QVariantMap& row, const char* col) {
  if (absent(row, col)) return std::nullopt;
  const auto v = valueOf(row, col);
  if (!isText(v)) return std::nullopt;
  return Task::fromMap(v.toString());
}

HeaderMap headersFrom(const QVariantMap& row) {
  HeaderMap out;
  if (absent(row, "request_headers")) return out;
  const auto v = valueOf(row, "request_headers");
  if (!isText(v) || v.toString().isEmpty()) return out;
  const auto j = parseJson(v.toString());
  if (!j) fail("request_headers", "is not valid JSON");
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

std::vector<DownloadPartProgress> partsFrom(const QVariantMap& row) {
  if (absent(row, "connection_parts")) return {};
  const auto v = valueOf(row, "connection_parts");
  if (isText(v) && !v.toString().isEmpty()) {
    if (auto j = parseJson(v.toString()); j && j->is_array()) return partsFromArray(*j);
  }
  // A row value is never an array itself: SQLite hands back texts, numbers and blobs.
  return {};
}

Json partsJson(const std::vector<DownloadPartProgress>& parts) {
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
  Fields f;
  f.id = requiredText(row, "id");
  f.url = requiredText(row, "url");
  f.finalUrl = requiredText(row, "final_url");
  f.fileName = requiredText(row, "file_name");
  f.mimeType = requiredText(row, "mime_type");
  f.totalBytes = requiredInt(row, "total_bytes");
  f.receivedBytes = requiredInt(row, "received_bytes");
  {
    const auto name = requiredText(row, "status");
    const auto status = enumFromName<DownloadStatus>(name);
    if (!status) throw RecordReadError("download row: unknown status '" + toUtf8(name) + "'");
    f.status = *status;
  }
  f.createdAt = requiredDate(row, "created_at");
  f.updatedAt = requiredDate(row, "updated_at");
  f.destinationPath = requiredText(row, "destination_path");
  f.supportsResume = flag(row, "supports_resume");
  f.kind = enumOr(row, "kind", DownloadKind::file);
  f.mediaTask = taskFrom<MediaMergeTask>(row, "media_task");
  f.ytdlpTask = taskFrom<YtdlpTask>(row, "ytdlp_task");
  f.hlsTask = taskFrom<HlsDownloadTask>(row, "hls_task");
  f.requestHeaders = headersFrom(row);
  f.bytesPerSecond = 0;
  f.speedLimitBytesPerSecond = intOr(row, "speed_limit_bytes_per_second", 0);
  f.connectionCount = intOr(row, "connection_count", 1);
  f.preferredConnectionCount = intOr(row, "preferred_connection_count", 0);
  f.connectionParts = partsFrom(row);
  f.etag = optText(row, "etag");
  f.lastModified = optText(row, "last_modified");
  f.protocol = optText(row, "protocol");
  f.tempPath = optText(row, "temp_path");
  f.tag = optText(row, "tag");
  f.errorMessage = optText(row, "error_message");
  if (const auto s = optText(row, "scheduled_at")) {
    auto d = parseIsoDateTime(*s);
    if (!d) fail("scheduled_at", "is not an ISO 8601 date-time");
    f.scheduledAt = *d;
  }
  f.isTemporary = flag(row, "is_temporary");
  f.autoExtract = flag(row, "auto_extract");
  f.debridProvider = optText(row, "debrid_provider");
  f.expectedChecksum = optText(row, "expected_checksum");
  f.checksumStatus = enumOr(row, "checksum_status", ChecksumStatus::none);
  return DownloadItem(std::move(f));
}

std::ostream& operator<<(std::ostream& out, const DownloadItem::Fields& fields) {
  Json j = Json::object();
  const QVariantMap row = DownloadItem(fields).toMap();
  for (const char* column : kDownloadColumns) {
    const QVariant v = row.value(QString::fromLatin1(column));
    if (v.isNull())
      j[column] = nullptr;
    else if (v.metaType().id() == QMetaType::LongLong)
      j[column] = v.toLongLong();
    else
      j[column] = toUtf8(v.toString());
  }
  j["bytesPerSecond"] = fields.bytesPerSecond;
  return out << j.dump();
}

}  // namespace kestrin
