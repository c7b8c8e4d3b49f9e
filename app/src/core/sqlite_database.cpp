/*
 * Turns SQLite's C interface into objects that free their handles and report failures as
 * SqliteError. A connection comes from open; prepare compiles one statement on it, whose
 * parameters are bound before the first step, and each row is read before the next step.
 * Statements keep the connection's raw pointer for error texts. Error codes are cut to their low
 * byte, so callers compare against primary codes.
 */
#include "core/sqlite_database.h"

#include <sqlite3.h>

#include <string>

namespace kestrin {

namespace {
// Reads the text and code from the connection, so it must run before another call there replaces
// them. With extended codes on, a unique violation is 2067; & 0xff leaves 19, SQLITE_CONSTRAINT.
[[noreturn]] void raise(sqlite3* db, const char* what) {
  throw SqliteError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"),
                    db ? sqlite3_errcode(db) & 0xff : SQLITE_NOMEM);
}
}  // namespace

bool SqliteError::isDamagedFile() const { return _code == SQLITE_CORRUPT || _code == SQLITE_NOTADB; }

// The source must give up its pointer, or both destructors would finalize the same statement.
SqliteStatement::SqliteStatement(SqliteStatement&& o) noexcept : _db(o._db), _stmt(o._stmt) {
  o._stmt = nullptr;
}

SqliteStatement::~SqliteStatement() {
  if (_stmt) sqlite3_finalize(_stmt);
}

SqliteStatement& SqliteStatement::bind(int position, const QVariant& value) {
  int rc = SQLITE_OK;
  // Under Qt 6 a variant holding a null QString is not itself null: it reaches the default branch
  // and is stored as empty text, not NULL.
  if (!value.isValid() || value.isNull()) {
    rc = sqlite3_bind_null(_stmt, position);
  } else {
    switch (value.metaType().id()) {
      case QMetaType::Bool:
      case QMetaType::Int:
      case QMetaType::UInt:
      case QMetaType::Long:
      case QMetaType::LongLong:
      case QMetaType::ULongLong:
        rc = sqlite3_bind_int64(_stmt, position, value.toLongLong());
        break;
      case QMetaType::Double:
      case QMetaType::Float:
        rc = sqlite3_bind_double(_stmt, position, value.toDouble());
        break;
      case QMetaType::QByteArray: {
        const QByteArray b = value.toByteArray();
        // SQLITE_TRANSIENT makes SQLite copy the bytes during the call; b is gone when this block
        // ends, long before the statement runs.
        rc = sqlite3_bind_blob64(_stmt, position, b.constData(), static_cast<sqlite3_uint64>(b.size()),
                                 SQLITE_TRANSIENT);
        break;
      }
      default: {
        const QByteArray t = value.toString().toUtf8();
        rc = sqlite3_bind_text64(_stmt, position, t.constData(), static_cast<sqlite3_uint64>(t.size()),
                                 SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
    }
  }
  if (rc != SQLITE_OK) raise(_db, "bind");
  return *this;
}

// After false, a further call would run the statement again from the start, because SQLite resets
// a finished statement by itself.
bool SqliteStatement::step() {
  const int rc = sqlite3_step(_stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  raise(_db, "step");
}

void SqliteStatement::run() {
  while (step()) {
  }
}

int SqliteStatement::columnCount() const { return sqlite3_column_count(_stmt); }

QString SqliteStatement::columnName(int column) const {
  return QString::fromUtf8(sqlite3_column_name(_stmt, column));
}

QVariant SqliteStatement::value(int column) const {
  switch (sqlite3_column_type(_stmt, column)) {
    case SQLITE_INTEGER:
      return QVariant::fromValue<qint64>(sqlite3_column_int64(_stmt, column));
    case SQLITE_FLOAT:
      return QVariant(sqlite3_column_double(_stmt, column));
    case SQLITE_TEXT:
      return QVariant(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(_stmt, column)),
                                        sqlite3_column_bytes(_stmt, column)));
    case SQLITE_BLOB: {
      // For a zero-length blob SQLite returns a null pointer; with size 0 QByteArray accepts it
      // and is empty.
      const auto* data = static_cast<const char*>(sqlite3_column_blob(_stmt, column));
      return QVariant(QByteArray(data, sqlite3_column_bytes(_stmt, column)));
    }
    default:
      return QVariant();
  }
}

QVariantMap SqliteStatement::row() const {
  QVariantMap m;
  const int n = columnCount();
  // Columns sharing a name overwrite each other, so the last one wins; give them aliases in the
  // SQL.
  for (int i = 0; i < n; ++i) m.insert(columnName(i), value(i));
  return m;
}

std::unique_ptr<SqliteDatabase> SqliteDatabase::open(const QString& path) {
  sqlite3* db = nullptr;
  const QByteArray p = path.toUtf8();
  const int rc = sqlite3_open_v2(p.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // A failed open usually still yields a handle, which holds the message and must be closed. The
  // text is copied first, since closing frees it.
  if (rc != SQLITE_OK) {
    const std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw SqliteError("cannot open database '" + path.toStdString() + "': " + msg, rc & 0xff);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  return std::unique_ptr<SqliteDatabase>(new SqliteDatabase(db));
}

// With close_v2, statements still alive keep the connection open until the last of them is
// finalized.
SqliteDatabase::~SqliteDatabase() { sqlite3_close_v2(_db); }

void SqliteDatabase::exec(const QString& sql) {
  char* err = nullptr;
  const QByteArray s = sql.toUtf8();
  // Several statements may be given; the first failure stops the run, and earlier ones stay in
  // effect unless a transaction encloses them.
  const int rc = sqlite3_exec(_db, s.constData(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    const std::string msg = err ? err : sqlite3_errmsg(_db);
    sqlite3_free(err);
    throw SqliteError(msg, rc & 0xff);
  }
}

SqliteStatement SqliteDatabase::prepare(const QString& sql) {
  sqlite3_stmt* stmt = nullptr;
  const QByteArray s = sql.toUtf8();
  // Compiles just the first statement of the text; what follows it is ignored without an error.
  if (sqlite3_prepare_v2(_db, s.constData(), static_cast<int>(s.size()), &stmt, nullptr) != SQLITE_OK) {
    raise(_db, "prepare");
  }
  return SqliteStatement(_db, stmt);
}

int SqliteDatabase::userVersion() {
  auto st = prepare(QStringLiteral("PRAGMA user_version"));
  return st.step() ? static_cast<int>(st.value(0).toLongLong()) : 0;
}

void SqliteDatabase::setUserVersion(int version) {
  // PRAGMA takes no bound parameters; the value is an integer formatted here, never outside text.
  exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

bool SqliteDatabase::tableExists(const QString& name) {
  // The comparison is case-sensitive, although SQLite itself ignores case in table names. Views
  // and temporary tables are not found.
  auto st = prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
  st.bind(1, name);
  return st.step();
}

}  // namespace kestrin
