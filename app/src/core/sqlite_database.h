#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

namespace kestrin {

class SqliteError : public std::runtime_error {
 public:
  // code: SQLite's primary result code, 0 when the failure did not come from SQLite.
  explicit SqliteError(const std::string& what, int code = 0) : std::runtime_error(what), _code(code) {}
  int code() const { return _code; }
  // The file is not a database, or its pages are damaged: no retry will read it.
  bool isDamagedFile() const;

 private:
  int _code;
};

// One prepared statement. Values are bound by position (1-based) and never spliced into SQL.
class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : _db(db), _stmt(stmt) {}
  SqliteStatement(SqliteStatement&& o) noexcept;
  SqliteStatement& operator=(SqliteStatement&&) = delete;
  SqliteStatement(const SqliteStatement&) = delete;
  ~SqliteStatement();

  // null, integers, reals, texts and byte arrays.
  SqliteStatement& bind(int position, const QVariant& value);
  // true while a row is available.
  bool step();
  // Runs a statement that returns no rows.
  void run();
  int columnCount() const;
  QString columnName(int column) const;
  // The stored value with its SQLite type: null, qint64, double, QString or QByteArray.
  QVariant value(int column) const;
  QVariantMap row() const;

 private:
  sqlite3* _db;
  sqlite3_stmt* _stmt;
};

// An open SQLite file; closes it on destruction.
class SqliteDatabase {
 public:
  // Creates the file when missing. Throws SqliteError.
  static std::unique_ptr<SqliteDatabase> open(const QString& path);
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  void exec(const QString& sql);
  SqliteStatement prepare(const QString& sql);
  int userVersion();
  void setUserVersion(int version);
  bool tableExists(const QString& name);

  // Runs body inside one transaction; rolls back and rethrows when it throws.
  template <typename F>
  void transaction(F&& body) {
    exec(QStringLiteral("BEGIN IMMEDIATE"));
    try {
      body();
    } catch (...) {
      try {
        exec(QStringLiteral("ROLLBACK"));
      } catch (...) {
      }
      throw;
    }
    exec(QStringLiteral("COMMIT"));
  }

 private:
  explicit SqliteDatabase(sqlite3* db) : _db(db) {}
  sqlite3* _db;
};

}  // namespace kestrin
