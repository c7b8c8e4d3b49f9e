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

  const QString& id() const { return _f.id; }
  const QString& url() const { return _f.url; }
  const QString& finalUrl() const { return _f.finalUrl; }
  const QString& fileName() const { return _f.fileName; }
  const QString& mimeType() const { return _f.mimeType; }
  qint64 totalBytes() const { return _f.totalBytes; }
  qint64 receivedBytes() const { return _f.receivedBytes; }
  DownloadStatus status() const { return _f.status; }
  const QDateTime& createdAt() const { return _f.createdAt; }
  const QDateTime& updatedAt() const { return _f.updatedAt; }
  const QString& destinationPath() const { return _f.destinationPath; }
  bool supportsResume() const { return _f.supportsResume; }
  DownloadKind kind() const { return _f.kind; }
  const std::optional<MediaMergeTask>& mediaTask() const { return _f.mediaTask; }
  const std::optional<YtdlpTask>& ytdlpTask() const { return _f.ytdlpTask; }
  const std::optional<HlsDownloadTask>& hlsTask() const { return _f.hlsTask; }
  const HeaderMap& requestHeaders() const { return _f.requestHeaders; }
  qint64 bytesPerSecond() const { return _f.bytesPerSecond; }
  qint64 speedLimitBytesPerSecond() const { return _f.speedLimitBytesPerSecond; }
  qint64 connectionCount() const { return _f.connectionCount; }
  qint64 preferredConnectionCount() const { return _f.preferredConnectionCount; }
  const std::vector<DownloadPartProgress>& connectionParts() const { return _f.connectionParts; }
  const std::optional<QString>& etag() const { return _f.etag; }
  const std::optional<QString>& lastModified() const { return _f.lastModified; }
  const std::optional<QString>& protocol() const { return _f.protocol; }
  const std::optional<QString>& tempPath() const { return _f.tempPath; }
  const std::optional<QString>& tag() const { return _f.tag; }
  const std::optional<QString>& errorMessage() const { return _f.errorMessage; }
  const std::optional<QDateTime>& scheduledAt() const { return _f.scheduledAt; }
  bool isTemporary() const { return _f.isTemporary; }
  bool autoExtract() const { return _f.autoExtract; }
  const std::optional<QString>& debridProvider() const { return _f.debridProvider; }
  const std::optional<QString>& expectedChecksum() const { return _f.expectedChecksum; }
  ChecksumStatus checksumStatus() const { return _f.checksumStatus; }
  const Fields& fields() const { return _f; }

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

  friend bool operator==(const DownloadItem& a, const DownloadItem& b) { return a._f == b._f; }
  friend std::ostream& operator<<(std::ostream& out, const DownloadItem& item) { return out << item._f; }

 private:
  Fields _f;
};

}  // namespace kestrin
