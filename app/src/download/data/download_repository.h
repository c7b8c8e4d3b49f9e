#pragma once

#include "download/domain/download_item.h"

#include <QString>
#include <QVariantList>

#include <memory>
#include <vector>

namespace kestrin {

class SqliteDatabase;

// The download history. Failures throw (SqliteError, RecordReadError) to the caller.
class DownloadRepository {
 public:
  virtual ~DownloadRepository() = default;
  // Every record, newest createdAt first.
  virtual std::vector<DownloadItem> fetchAll() = 0;
  // Writes the record's row, replacing a row with the same id.
  virtual void upsert(const DownloadItem& item) = 0;
  // Writes several records; a repository that can writes them at once.
  virtual void upsertAll(const std::vector<DownloadItem>& items) {
    for (const auto& item : items) upsert(item);
  }
  // Removes the row with this id; no row, no change.
  virtual void remove(const QString& id) = 0;
};

inline constexpr int kDownloadSchemaVersion = 15;
inline constexpr const char* kDownloadDatabaseFileName = "pellmoor.db";

// The history in the SQLite file pellmoor.db of the databases folder, opened on first use and
// kept open; a failed open is tried again by the next operation.
class SqliteDownloadRepository final : public DownloadRepository {
 public:
  explicit SqliteDownloadRepository(QString databasesFolder);
  ~SqliteDownloadRepository() override;

  std::vector<DownloadItem> fetchAll() override;
  void upsert(const DownloadItem& item) override;
  // One transaction for all of them: a commit per row of a long batch kept the writer busy for
  // minutes.
  void upsertAll(const std::vector<DownloadItem>& items) override;
  void remove(const QString& id) override;

  QString databasePath() const;

 private:
  static constexpr std::size_t kRowsPerDecodeThread = 1024;
  static std::vector<DownloadItem> decodeRows(const std::vector<QString>& names,
                                              const std::vector<QVariantList>& rows);
  SqliteDatabase& database();

  QString _folder;
  std::unique_ptr<SqliteDatabase> _db;
};

}  // namespace kestrin
