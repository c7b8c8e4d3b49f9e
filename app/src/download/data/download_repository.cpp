#include "download/data/download_repository.h"

#include <algorithm>
#include <array>
#include <exception>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <thread>

#include "core/sqlite_database.h"
#include "core/unreadable_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <utility>

namespace kestrin {

namespace {

// Column definitions of a fresh table, in column order.
constexpr const char* kCreateColumns[] = {
    "id TEXT PRIMARY KEY",
    "url TEXT NOT NULL",
    "final_url TEXT NOT NULL",
    "file_name TEXT NOT NULL",
    "mime_type TEXT NOT NULL",
    "total_bytes INTEGER NOT NULL",
    "received_bytes INTEGER NOT NULL",
    "status TEXT NOT NULL",
    "created_at TEXT NOT NULL",
    "updated_at TEXT NOT NULL",
    "destination_path TEXT NOT NULL",
    "supports_resume INTEGER NOT NULL",
    "kind TEXT NOT NULL DEFAULT 'file'",
    "media_task TEXT",
    "ytdlp_task TEXT",
    "hls_task TEXT",
    "request_headers TEXT NOT NULL DEFAULT '{}'",
    "preferred_connection_count INTEGER NOT NULL DEFAULT 0",
    "tag TEXT",
    "error_message TEXT",
    "speed_limit_bytes_per_second INTEGER NOT NULL DEFAULT 0",
    "connection_count INTEGER NOT NULL DEFAULT 1",
    "connection_parts TEXT NOT NULL DEFAULT '[]'",
    "etag TEXT",
    "last_modified TEXT",
    "protocol TEXT",
    "temp_path TEXT",
    "scheduled_at TEXT",
    "is_temporary INTEGER NOT NULL DEFAULT 0",
    "auto_extract INTEGER NOT NULL DEFAULT 0",
    "debrid_provider TEXT",
    "expected_checksum TEXT",
    "checksum_status TEXT NOT NULL DEFAULT 'none'",
};

// Columns each older version lacks: a file below `below` gains them, in this order.
struct UpgradeStep {
  int below;
  std::vector<const char*> columns;
};
const std::vector<UpgradeStep>& upgradeSteps() {
  static const std::vector<UpgradeStep> steps{
      {2, {"request_headers TEXT NOT NULL DEFAULT '{}'"}},
      {3, {"preferred_connection_count INTEGER NOT NULL DEFAULT 0"}},
      {4, {"tag TEXT"}},
      {5, {"connection_count INTEGER NOT NULL DEFAULT 1", "connection_parts TEXT NOT NULL DEFAULT '[]'"}},
      {6, {"kind TEXT NOT NULL DEFAULT 'file'", "media_task TEXT"}},
      {7, {"ytdlp_task TEXT"}},
      {8, {"hls_task TEXT"}},
      {9, {"etag TEXT", "last_modified TEXT", "protocol TEXT", "temp_path TEXT"}},
      {10, {"speed_limit_bytes_per_second INTEGER NOT NULL DEFAULT 0"}},
      {11, {"scheduled_at TEXT"}},
      {12, {"is_temporary INTEGER NOT NULL DEFAULT 0"}},
      {13, {"auto_extract INTEGER NOT NULL DEFAULT 0"}},
      {14, {"debrid_provider TEXT"}},
      {15, {"expected_checksum TEXT", "checksum_status TEXT NOT NULL DEFAULT 'none'"}},
  };
  return steps;
}

QString createTableSql() {
  QStringList defs;
  for (const char* d : kCreateColumns) defs << QString::fromLatin1(d);
  return QStringLiteral("CREATE TABLE downloads (") + defs.join(QStringLiteral(", ")) + QStringLiteral(")");
}

QString upsertSql() {
  QStringList cols, marks;
  for (const char* c : kDownloadColumns) {
    cols << QString::fromLatin1(c);
    marks << QStringLiteral("?");
  }
  return QStringLiteral("INSERT OR REPLACE INTO downloads (") + cols.join(QStringLiteral(", ")) +
         QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", ")) + QStringLiteral(")");
}

QStringList existingColumns(SqliteDatabase& db) {
  QStringList names;
  auto st = db.prepare(QStringLiteral("PRAGMA table_info(downloads)"));
  while (st.step()) names << st.value(1).toString();
  return names;
}

QString columnName(const char* definition) {
  const QString d = QString::fromLatin1(definition);
  return d.left(d.indexOf(QLatin1Char(' ')));
}

void migrate(SqliteDatabase& db) {
  const int version = db.userVersion();
  if (version >= kDownloadSchemaVersion) return;  // current, or written by a newer release
  db.transaction([&] {
    if (version == 0) {
      db.exec(createTableSql());
    } else {
      QStringList present = existingColumns(db);
      auto add = [&](const char* definition) {
        // A column that is already there (a half-upgraded file) is not added twice.
        if (present.contains(columnName(definition))) return;
        db.exec(QStringLiteral("ALTER TABLE downloads ADD COLUMN ") + QString::fromLatin1(definition));
        present << columnName(definition);
      };
      for (const auto& step : upgradeSteps()) {
        if (version >= step.below) continue;
        for (const char* column : step.columns) add(column);
      }
      // No upgrade step ever added error_message, so older files could not take a record;
      // every column of a fresh table is brought in.
      for (const char* column : kCreateColumns) add(column);
    }
    db.setUserVersion(kDownloadSchemaVersion);
  });
}

}  // namespace

SqliteDownloadRepository::SqliteDownloadRepository(QString databasesFolder)
    : _folder(std::move(databasesFolder)) {}
SqliteDownloadRepository::~SqliteDownloadRepository() = default;

QString SqliteDownloadRepository::databasePath() const {
  return QDir(_folder).filePath(QString::fromLatin1(kDownloadDatabaseFileName));
}

void SqliteDownloadRepository::openDatabase(std::unique_ptr<SqliteDatabase>& db) {
  db = SqliteDatabase::open(databasePath());
  // Rows carry request headers (cookies, authorisation) of downloads: owner access only. SQLite
  // gives its -wal and -shm files the permissions of the database file.
  QFile::setPermissions(databasePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // The write-ahead log keeps every committed row when the process dies mid-write.
  db->exec(QStringLiteral("PRAGMA journal_mode = WAL"));
  migrate(*db);
  // The history is read newest first; without an index every read sorts the whole table.
  db->exec(QStringLiteral("CREATE INDEX IF NOT EXISTS downloads_created_at ON downloads (created_at)"));
}

SqliteDatabase& SqliteDownloadRepository::database() {
  if (_db) return *_db;
  if (!QDir().mkpath(_folder))
    throw SqliteError("cannot create the databases folder '" + _folder.toStdString() + "'");
  std::unique_ptr<SqliteDatabase> db;
  try {
    openDatabase(db);
  } catch (const SqliteError& error) {
    if (!error.isDamagedFile()) throw;
    setAside(db);
    openDatabase(db);
  }
  _db = std::move(db);
  return *_db;
}

void SqliteDownloadRepository::setAside(std::unique_ptr<SqliteDatabase>& open) {
  const QString path = databasePath();
  const QString aside = unreadableFileAsidePath(path, QDateTime::currentDateTimeUtc());
  // Moved while the damaged file is still open: closing the last connection deletes the -wal and
  // -shm, and the log may hold the last rows written. Either would also be read as part of a
  // new file of the same name.
  for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
    if (!QFile::exists(path + suffix)) continue;
    if (!QFile::rename(path + suffix, aside + suffix)) {
      open.reset();
      throw SqliteError("cannot move the damaged history '" + (path + suffix).toStdString() + "' aside");
    }
  }
  open.reset();
  _setAsidePath = aside;
}

std::vector<DownloadItem> SqliteDownloadRepository::fetchAll() { return read().items; }

DownloadHistory SqliteDownloadRepository::read() {
  DownloadHistory history;
  try {
    history = query();
  } catch (const SqliteError& error) {
    if (!error.isDamagedFile()) throw;
    setAside(_db);
    history = query();
  }
  history.setAsidePath = std::exchange(_setAsidePath, std::nullopt);
  return history;
}

namespace {

// One stored row as a stretch reader found it.
struct ReadRow {
  qint64 rowid = 0;
  QString createdAt;  // the stored text: the order of the history
  std::optional<DownloadItem> item;
  QString id;
  QString error;
};

// Reads and decodes the rows whose rowid lies in [first, last] through its own connection.
std::vector<ReadRow> readStretch(SqliteDatabase& db, qint64 first, qint64 last) {
  auto st = db.prepare(QStringLiteral("SELECT rowid, * FROM downloads WHERE rowid BETWEEN ? AND ?"));
  st.bind(1, first);
  st.bind(2, last);
  const int columns = st.columnCount();
  // Where each column of a record sits in the query's rows; a table grown by upgrades holds
  // them in another order. Position 0 is the rowid.
  std::array<int, kDownloadColumns.size()> positions{};
  for (std::size_t c = 0; c < kDownloadColumns.size(); ++c) {
    positions[c] = -1;
    for (int q = 1; q < columns; ++q)
      if (st.columnName(q) == QLatin1String(kDownloadColumns[c])) positions[c] = q;
  }
  constexpr std::size_t kIdColumn = 0;
  constexpr std::size_t kCreatedColumn = 8;
  static_assert(std::string_view(kDownloadColumns[kIdColumn]) == "id");
  static_assert(std::string_view(kDownloadColumns[kCreatedColumn]) == "created_at");
  std::vector<ReadRow> rows;
  QVariantList values(columns);
  DownloadRowCells cells{};
  for (std::size_t c = 0; c < cells.size(); ++c)
    cells[c] = positions[c] < 0 ? nullptr : &values[positions[c]];
  while (st.step()) {
    for (int q = 0; q < columns; ++q) values[q] = st.value(q);
    ReadRow row;
    row.rowid = values[0].toLongLong();
    if (cells[kCreatedColumn]) row.createdAt = cells[kCreatedColumn]->toString();
    try {
      row.item = DownloadItem::fromCells(cells);
    } catch (const std::exception& error) {
      row.id = cells[kIdColumn] ? cells[kIdColumn]->toString() : QString();
      row.error = QString::fromUtf8(error.what());
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

DownloadHistory SqliteDownloadRepository::query() {
  SqliteDatabase& db = database();
  // Reading a long history (the rows' texts, their JSON and dates) is most of the start-up:
  // stretches of rows by rowid are read and decoded side by side, each on a connection of its
  // own, and put in the history's order afterwards.
  std::vector<qint64> bounds;
  {
    auto count = db.prepare(QStringLiteral("SELECT count(*) FROM downloads"));
    count.step();
    const qint64 rows = count.value(0).toLongLong();
    const qint64 stretches =
        rows < static_cast<qint64>(kRowsPerReadThread)
            ? 1
            : std::min<qint64>(rows / static_cast<qint64>(kRowsPerReadThread),
                               std::clamp<qint64>(std::thread::hardware_concurrency(), 1, 8));
    for (qint64 s = 1; s < stretches; ++s) {
      auto at = db.prepare(QStringLiteral("SELECT rowid FROM downloads ORDER BY rowid LIMIT 1 OFFSET ?"));
      at.bind(1, rows * s / stretches);
      if (at.step()) bounds.push_back(at.value(0).toLongLong());
    }
  }
  std::vector<std::pair<qint64, qint64>> ranges;
  qint64 from = std::numeric_limits<qint64>::min();
  for (qint64 bound : bounds) {
    ranges.emplace_back(from, bound - 1);
    from = bound;
  }
  ranges.emplace_back(from, std::numeric_limits<qint64>::max());

  std::vector<std::vector<ReadRow>> read(ranges.size());
  std::vector<std::exception_ptr> failures(ranges.size());
  std::vector<std::thread> workers;
  for (std::size_t r = 1; r < ranges.size(); ++r) {
    workers.emplace_back([this, &ranges, &read, &failures, r] {
      try {
        auto own = SqliteDatabase::open(databasePath());
        read[r] = readStretch(*own, ranges[r].first, ranges[r].second);
      } catch (...) {
        failures[r] = std::current_exception();
      }
    });
  }
  try {
    read[0] = readStretch(db, ranges[0].first, ranges[0].second);
  } catch (...) {
    failures[0] = std::current_exception();
  }
  for (auto& w : workers) w.join();
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);

  std::vector<ReadRow> rows;
  for (auto& stretch : read) std::move(stretch.begin(), stretch.end(), std::back_inserter(rows));
  // Newest first, as the created_at index gives them: the stored texts in reverse order, and of
  // equal texts the later row first.
  std::sort(rows.begin(), rows.end(), [](const ReadRow& a, const ReadRow& b) {
    if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
    return a.rowid > b.rowid;
  });
  DownloadHistory history;
  history.items.reserve(rows.size());
  for (auto& row : rows) {
    if (row.item) {
      history.items.push_back(std::move(*row.item));
    } else {
      // One damaged row must not hide the others; it stays in the file for a later release or
      // a person to read.
      history.unreadableRows.push_back({row.id, row.error});
    }
  }
  return history;
}

void SqliteDownloadRepository::upsert(const DownloadItem& item) {
  static const QString sql = upsertSql();
  const QVariantMap row = item.toMap();
  auto st = database().prepare(sql);
  int position = 1;
  for (const char* column : kDownloadColumns) st.bind(position++, row.value(QString::fromLatin1(column)));
  st.run();
}

void SqliteDownloadRepository::upsertAll(const std::vector<DownloadItem>& items) {
  if (items.empty()) return;
  database().transaction([&] {
    for (const auto& item : items) upsert(item);
  });
}

void SqliteDownloadRepository::remove(const QString& id) {
  auto st = database().prepare(QStringLiteral("DELETE FROM downloads WHERE id = ?"));
  st.bind(1, id);
  st.run();
}

}  // namespace kestrin
