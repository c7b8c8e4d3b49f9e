#pragma once

#include "core/header_map.h"
#include "download/application/ytdlp_task.h"
#include "download/domain/download_enums.h"
#include "download/domain/download_part_progress.h"
#include "download/domain/media_tasks.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <array>
#include <iosfwd>
#include <memory>
#include <optional>
#include <vector>

namespace kestrin {

// Column names of the history table, in creation order.
inline constexpr std::array<const char*, 33> kDownloadColumns{
    "id",
    "url",
    "final_url",
    "file_name",
    "mime_type",
    "total_bytes",
    "received_bytes",
    "status",
    "created_at",
    "updated_at",
    "destination_path",
    "supports_resume",
    "kind",
    "media_task",
    "ytdlp_task",
    "hls_task",
    "request_headers",
    "preferred_connection_count",
    "tag",
    "error_message",
    "speed_limit_bytes_per_second",
    "connection_count",
    "connection_parts",
    "etag",
    "last_modified",
    "protocol",
    "temp_path",
    "scheduled_at",
    "is_temporary",
    "auto_extract",
    "debrid_provider",
    "expected_checksum",
    "checksum_status",
};

// One stored row by column position, in the order of kDownloadColumns: a null pointer for a
// column the row does not have.
using DownloadRowCells = std::array<const QVariant*, kDownloadColumns.size()>;

// ISO 8601 text of a time: milliseconds always, "Z" for UTC, no zone for local time.
QString isoDateTimeText(const QDateTime& t);
// Parses ISO 8601 date-time text (local without a zone; "Z" or an offset otherwise).
std::optional<QDateTime> parseIsoDateTime(const QString& text);

// One download, whatever its kind. Immutable: every change is a new record from copyWith.
class DownloadItem {
 public:
  // Every field, for building a new record (designated initialisers read best).
  struct Fields {
    QString id;
    QString url;
    QString finalUrl;
    QString fileName;
    QString mimeType;
    qint64 totalBytes = 0;  // below 1: size unknown
    qint64 receivedBytes = 0;
    DownloadStatus status = DownloadStatus::queued;
    QDateTime createdAt;
    QDateTime updatedAt;
    QString destinationPath;
    bool supportsResume = false;
    DownloadKind kind = DownloadKind::file;
    std::optional<MediaMergeTask> mediaTask;
    std::optional<YtdlpTask> ytdlpTask;
    std::optional<HlsDownloadTask> hlsTask;
    HeaderMap requestHeaders;
    qint64 bytesPerSecond = 0;  // never stored
    qint64 speedLimitBytesPerSecond = 0;
    qint64 connectionCount = 1;
    qint64 preferredConnectionCount = 0;  // 0: the engine chooses
    std::vector<DownloadPartProgress> connectionParts;
    std::optional<QString> etag;
    std::optional<QString> lastModified;
    std::optional<QString> protocol;
    std::optional<QString> tempPath;
    std::optional<QString> tag;
    std::optional<QString> errorMessage;
    std::optional<QDateTime> scheduledAt;
    bool isTemporary = false;
    bool autoExtract = false;
    std::optional<QString> debridProvider;
    std::optional<QString> expectedChecksum;
    ChecksumStatus checksumStatus = ChecksumStatus::none;

    friend bool operator==(const Fields&, const Fields&) = default;
    // The stored row as JSON, with bytesPerSecond: readable test failures and debug output.
    friend std::ostream& operator<<(std::ostream& out, const Fields& fields);
  };

  // The arguments of copyWith: a field left unset keeps its value. The clear flags win over a
  // value given for the same field.
  struct Changes {
    std::optional<QString> url;
    std::optional<QString> finalUrl;
    std::optional<QString> fileName;
    std::optional<QString> mimeType;
    std::optional<qint64> totalBytes;
    std::optional<qint64> receivedBytes;
    std::optional<DownloadStatus> status;
    std::optional<QString> destinationPath;
    std::optional<bool> supportsResume;
    std::optional<HeaderMap> requestHeaders;
    std::optional<qint64> bytesPerSecond;
    std::optional<qint64> speedLimitBytesPerSecond;
    std::optional<qint64> connectionCount;
    std::optional<qint64> preferredConnectionCount;
    std::optional<std::vector<DownloadPartProgress>> connectionParts;
    std::optional<QString> etag;
    std::optional<QString> lastModified;
    std::optional<QString> protocol;
    std::optional<QString> tempPath;
    std::optional<QString> tag;
    std::optional<QString> errorMessage;
    std::optional<QDateTime> scheduledAt;
    std::optional<bool> isTemporary;
    std::optional<bool> autoExtract;
    std::optional<QString> expectedChecksum;
    std::optional<ChecksumStatus> checksumStatus;
    bool clearError = false;
    bool clearScheduledAt = false;
  };

  explicit DownloadItem(Fields fields);
  // Copies only: a moved-from item would have no fields, and a copy is one reference count.
  DownloadItem(const DownloadItem&) = default;
  DownloadItem& operator=(const DownloadItem&) = default;

  const QString& id() const { return _data->id; }
  const QString& url() const { return _data->url; }
  const QString& finalUrl() const { return _data->finalUrl; }
  const QString& fileName() const { return _data->fileName; }
  const QString& mimeType() const { return _data->mimeType; }
  qint64 totalBytes() const { return _data->totalBytes; }
  qint64 receivedBytes() const { return _data->receivedBytes; }
  DownloadStatus status() const { return _data->status; }
  const QDateTime& createdAt() const { return _data->createdAt; }
  const QDateTime& updatedAt() const { return _data->updatedAt; }
  const QString& destinationPath() const { return _data->destinationPath; }
  bool supportsResume() const { return _data->supportsResume; }
  DownloadKind kind() const { return _data->kind; }
  const std::optional<MediaMergeTask>& mediaTask() const { return _data->mediaTask; }
  const std::optional<YtdlpTask>& ytdlpTask() const { return _data->ytdlpTask; }
  const std::optional<HlsDownloadTask>& hlsTask() const { return _data->hlsTask; }
  const HeaderMap& requestHeaders() const { return _data->requestHeaders; }
  qint64 bytesPerSecond() const { return _data->bytesPerSecond; }
  qint64 speedLimitBytesPerSecond() const { return _data->speedLimitBytesPerSecond; }
  qint64 connectionCount() const { return _data->connectionCount; }
  qint64 preferredConnectionCount() const { return _data->preferredConnectionCount; }
  const std::vector<DownloadPartProgress>& connectionParts() const { return _data->connectionParts; }
  const std::optional<QString>& etag() const { return _data->etag; }
  const std::optional<QString>& lastModified() const { return _data->lastModified; }
  const std::optional<QString>& protocol() const { return _data->protocol; }
  const std::optional<QString>& tempPath() const { return _data->tempPath; }
  const std::optional<QString>& tag() const { return _data->tag; }
  const std::optional<QString>& errorMessage() const { return _data->errorMessage; }
  const std::optional<QDateTime>& scheduledAt() const { return _data->scheduledAt; }
  bool isTemporary() const { return _data->isTemporary; }
  bool autoExtract() const { return _data->autoExtract; }
  const std::optional<QString>& debridProvider() const { return _data->debridProvider; }
  const std::optional<QString>& expectedChecksum() const { return _data->expectedChecksum; }
  ChecksumStatus checksumStatus() const { return _data->checksumStatus; }
  const Fields& fields() const { return *_data; }

  // 0..1; without a known size 1.0 once completed and 0.0 before.
  double progress() const;

  // A new record with the changes applied and updatedAt set to now (local time).
  DownloadItem copyWith(const Changes& changes) const;
  DownloadItem copyWith(const Changes& changes, const QDateTime& now) const;

  DownloadItem resumed() const;
  DownloadItem failed(const QString& message) const;
  DownloadItem paused() const;
  DownloadItem pausing() const;
  DownloadItem completed() const;
  struct ProgressExtras {
    std::optional<qint64> connectionCount;
    std::optional<std::vector<DownloadPartProgress>> connectionParts;
    std::optional<QString> tempPath;
  };
  DownloadItem withProgress(qint64 receivedBytes, bool supportsResume, qint64 totalBytes,
                            const ProgressExtras& extras = {}) const;

  // The stored row: column name to value (null, qint64 or text), every column of the table.
  QVariantMap toMap() const;
  // Reads a stored row; throws RecordReadError when a required value is missing or unreadable.
  static DownloadItem fromMap(const QVariantMap& row);
  // The same from the cells of a row, as the store reads them, without a map per row.
  static DownloadItem fromCells(const DownloadRowCells& row);

  // The same record, not merely equal fields: what a list that kept an item still holds.
  bool isSameRecord(const DownloadItem& other) const { return _data == other._data; }
  friend bool operator==(const DownloadItem& a, const DownloadItem& b) {
    return a._data == b._data || *a._data == *b._data;
  }
  friend std::ostream& operator<<(std::ostream& out, const DownloadItem& item) { return out << *item._data; }

 private:
  // Shared and never changed, so copies of a list of items cost a reference count each.
  std::shared_ptr<const Fields> _data;
};

}  // namespace kestrin
