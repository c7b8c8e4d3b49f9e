#include "download/data/download_repository.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>

#include "core/sqlite_database.h"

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

SqliteDatabase& SqliteDownloadRepository::database() {
  if (_db) return *_db;
  if (!QDir().mkpath(_folder))
    throw SqliteError("cannot create the databases folder '" + _folder.toStdString() + "'");
  auto db = SqliteDatabase::open(databasePath());
  // Rows carry request headers (cookies, authorisation) of downloads: owner access only. SQLite
  // gives its -wal and -shm files the permissions of the database file.
  QFile::setPermissions(databasePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // The write-ahead log keeps every committed row when the process dies mid-write.
  db->exec(QStringLiteral("PRAGMA journal_mode = WAL"));
  migrate(*db);
  // The history is read newest first; without an index every read sorts the whole table.
  db->exec(QStringLiteral("CREATE INDEX IF NOT EXISTS downloads_created_at ON downloads (created_at)"));
  _db = std::move(db);
  return *_db;
}

std::vector<DownloadItem> SqliteDownloadRepository::fetchAll() {
  auto st = database().prepare(QStringLiteral("SELECT * FROM downloads ORDER BY created_at DESC"));
  const int columns = st.columnCount();
  std::vector<QString> names;
  for (int c = 0; c < columns; ++c) names.push_back(st.columnName(c));
  std::vector<QVariantList> rows;
  while (st.step()) {
    QVariantList values;
    values.reserve(columns);
    for (int c = 0; c < columns; ++c) values.append(st.value(c));
    rows.push_back(std::move(values));
  }
  return decodeRows(names, rows);
}

std::vector<DownloadItem> SqliteDownloadRepository::decodeRows(const std::vector<QString>& names,
                                                               const std::vector<QVariantList>& rows) {
  std::vector<std::optional<DownloadItem>> decoded(rows.size());
  std::vector<std::exception_ptr> errors(rows.size());
  const auto decodeRange = [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      try {
        QVariantMap row;
        for (std::size_t c = 0; c < names.size(); ++c)
          row.insert(names[c], rows[r][static_cast<qsizetype>(c)]);
        decoded[r] = DownloadItem::fromMap(row);
      } catch (...) {
        errors[r] = std::current_exception();
      }
    }
  };
  // Decoding (JSON texts, dates) is most of the cost of a long history: a few threads share it,
  // each taking one stretch of rows, so the order stays that of the query.
  const std::size_t threads = rows.size() < kRowsPerDecodeThread
                                  ? 1
                                  : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  const std::size_t stretch = (rows.size() + threads - 1) / std::max<std::size_t>(threads, 1);
  std::vector<std::thread> workers;
  for (std::size_t t = 1; t < threads; ++t)
    workers.emplace_back(decodeRange, std::min(rows.size(), t * stretch),
                         std::min(rows.size(), (t + 1) * stretch));
  decodeRange(0, std::min(rows.size(), stretch));
  for (auto& w : workers) w.join();
  std::vector<DownloadItem> items;
  items.reserve(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // The first unreadable row fails the read, as a row-by-row read would.
    if (errors[r]) std::rethrow_exception(errors[r]);
    items.push_back(*decoded[r]);
  }
  return items;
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
