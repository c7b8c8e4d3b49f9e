#pragma once

#include "download/domain/download_item.h"

#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>
#include <vector>

namespace kestrin {

class SqliteDatabase;

// A stored row that could not be read; it stays in the file as it is.
struct UnreadableDownloadRow {
  QString id;  // the row's id text; empty when it has none
  QString reason;
};

// What one read of the history found.
struct DownloadHistory {
  // Every readable record, newest createdAt first.
  std::vector<DownloadItem> items;
  std::vector<UnreadableDownloadRow> unreadableRows;
  // The file was damaged beyond reading: it was kept here (with its -wal and -shm beside it)
  // and a new, empty history begun in its place.
  std::optional<QString> setAsidePath;
};

// The download history. Failures throw (SqliteError) to the caller.
class DownloadRepository {
 public:
  virtual ~DownloadRepository() = default;
  // Every readable record, newest createdAt first.
  virtual std::vector<DownloadItem> fetchAll() = 0;
  // The records with what the read had to leave out or set aside.
  virtual DownloadHistory read() { return DownloadHistory{fetchAll(), {}, {}}; }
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
// kept open; a failed open is tried again by the next operation. A row that cannot be read is
// left out of reads and left in the file; a file SQLite finds damaged is moved aside and
// replaced by a new one, so that downloads can still be recorded.
class SqliteDownloadRepository final : public DownloadRepository {
 public:
  explicit SqliteDownloadRepository(QString databasesFolder);
  ~SqliteDownloadRepository() override;

  std::vector<DownloadItem> fetchAll() override;
  DownloadHistory read() override;
  void upsert(const DownloadItem& item) override;
  // One transaction for all of them: a commit per row of a long batch kept the writer busy for
  // minutes.
  void upsertAll(const std::vector<DownloadItem>& items) override;
  void remove(const QString& id) override;

  QString databasePath() const;

 private:
  // Fewer rows than this per reader are not worth a thread and a connection of their own.
  static constexpr std::size_t kRowsPerReadThread = 1024;
  SqliteDatabase& database();
  // Opens and upgrades the file into db, which holds the handle even when a step fails.
  void openDatabase(std::unique_ptr<SqliteDatabase>& db);
  DownloadHistory query();
  // Moves the damaged file and its -wal and -shm aside, then closes its handle; remembers where
  // for the next read.
  void setAside(std::unique_ptr<SqliteDatabase>& open);

  QString _folder;
  std::unique_ptr<SqliteDatabase> _db;
  std::optional<QString> _setAsidePath;
};

}  // namespace kestrin
