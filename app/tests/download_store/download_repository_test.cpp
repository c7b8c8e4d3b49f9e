/*
 * Exercises the SQLite download store against real files in temporary folders: round trips, schema
 * upgrades, unreadable rows, damaged files and a killed writer. The tests write through the
 * repository, or past it with raw SQL when they need a state it would not produce itself, then
 * read back through a repository or a second connection. Inner blocks close one connection before
 * the next step looks at the file. Rows come back newest first by creation time, so the dates
 * given to the sample items decide which index a test inspects. The crash test also starts this
 * same test binary as a child process and reads its progress from standard output.
 */
#include "download/data/download_repository.h"
#include "core/sqlite_database.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace kestrin;

namespace {

// The 250 ms part makes a round trip fail if times are stored to whole seconds.
QDateTime at(int day, int h = 10) { return QDateTime(QDate(2025, 6, day), QTime(h, 0, 0, 250)); }

// Name, addresses and path derive from the id, so a row read back can be matched to the item that
// made it. Creation and update time are the same.
DownloadItem item(const QString& id, const QDateTime& created) {
  return DownloadItem({.id = id,
                       .url = "https://files.test/" + id,
                       .finalUrl = "https://cdn.test/" + id,
                       .fileName = id + ".bin",
                       .mimeType = "application/octet-stream",
                       .totalBytes = 4096,
                       .receivedBytes = 1024,
                       .status = DownloadStatus::paused,
                       .createdAt = created,
                       .updatedAt = created,
                       .destinationPath = "/downloads/" + id + ".bin",
                       .supportsResume = true});
}

// Gives nested tasks, optionals, lists and flags real values, so a column that is not written or
// read shows up when fields are compared. The total of 1LL << 40 does not fit in 32 bits, and
// updatedAt is given in UTC while createdAt is local time.
DownloadItem fullItem() {
  return DownloadItem({
      .id = "full",
      .url = "https://a.test/v?sig=1",
      .finalUrl = "https://b.test/v",
      .fileName = "v.mp4",
      .mimeType = "video/mp4",
      .totalBytes = 1LL << 40,
      .receivedBytes = 12345,
      .status = DownloadStatus::failed,
      .createdAt = at(3),
      .updatedAt = QDateTime(QDate(2025, 6, 3), QTime(11, 0, 0, 1), Qt::UTC),
      .destinationPath = "/d/v.mp4",
      .supportsResume = true,
      .kind = DownloadKind::mediaMerge,
      .mediaTask =
          MediaMergeTask{.videoUrl = "https://v.test/v", .audioUrl = "https://v.test/a", .videoBytes = 9},
      .ytdlpTask = YtdlpTask{.pageUrl = "https://p.test/w", .formatSelector = "bv*+ba", .cookiesFile = "/c"},
      .hlsTask = HlsDownloadTask{.playlistUrl = "https://h.test/m.m3u8", .preferMp4 = false, .referer = "r"},
      .requestHeaders = {{"Referer", "https://a.test/"}, {"Cookie", "k=v"}},
      .speedLimitBytesPerSecond = 65536,
      .connectionCount = 4,
      .preferredConnectionCount = 8,
      .connectionParts = {{0, 0, 99, 99, 0}, {1, 100, 199, 50, 12}},
      .etag = "W/\"e\"",
      .lastModified = "Tue, 03 Jun 2025 10:00:00 GMT",
      .protocol = "http/1.1",
      .tempPath = "/d/v.mp4.kestrin.part",
      .tag = "films",
      .errorMessage = "Connection reset",
      .scheduledAt = at(4, 22),
      .isTemporary = true,
      .autoExtract = true,
      .debridProvider = "torBox",
      .expectedChecksum = std::string(64, 'a').c_str(),
      .checksumStatus = ChecksumStatus::error,
  });
}

// Speed is a live value that the store does not keep: an item saved with 999 reads back with 0.
// Expected fields go through here before they are compared with a stored row.
DownloadItem::Fields storedForm(const DownloadItem& i) {
  auto f = i.fields();
  f.bytesPerSecond = 0;
  return f;
}

// The twelve columns of the first schema, then what each later version added, as released.
QStringList columnsAtVersion(int version) {
  QStringList cols{"id TEXT PRIMARY KEY",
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
                   "supports_resume INTEGER NOT NULL"};
  // The NOT NULL columns carry defaults because baseRow fills just the first twelve; without them
  // insertRaw would fail on tables of version 2 and later.
  const std::vector<std::pair<int, QStringList>> added{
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
  };
  // Versions add up: version 3 has the first twelve columns plus request_headers and
  // preferred_connection_count, fourteen in all.
  for (const auto& [since, names] : added)
    if (version >= since) cols << names;
  return cols;
}

QStringList tableColumns(SqliteDatabase& db) {
  QStringList names;
  auto st = db.prepare("PRAGMA table_info(downloads)");
  while (st.step()) names << st.value(1).toString();
  return names;
}

// Writes a row without going through the repository, so tests can plant old layouts and values it
// cannot read. Column names are joined into the statement because placeholders can stand for
// values but not for names.
void insertRaw(SqliteDatabase& db, const QVariantMap& row) {
  QStringList cols, marks;
  for (auto it = row.begin(); it != row.end(); ++it) {
    cols << it.key();
    marks << "?";
  }
  auto st = db.prepare("INSERT INTO downloads (" + cols.join(",") + ") VALUES (" + marks.join(",") + ")");
  int i = 1;
  // Walks the same sorted map as the loop above, so the nth value meets the nth column. SQLite
  // numbers its parameters from 1.
  for (auto it = row.begin(); it != row.end(); ++it) st.bind(i++, it.value());
  st.run();
}

// Fills exactly the columns of the first schema, so the row fits a table of any version in
// columnsAtVersion. The creation time also serves as the update time.
QVariantMap baseRow(const QString& id, const QString& created) {
  return {{"id", id},
          {"url", "https://old.test/" + id},
          {"final_url", "https://old.test/" + id},
          {"file_name", id},
          {"mime_type", "text/plain"},
          {"total_bytes", QVariant::fromValue<qint64>(10)},
          {"received_bytes", QVariant::fromValue<qint64>(10)},
          {"status", "completed"},
          {"created_at", created},
          {"updated_at", created},
          {"destination_path", "/old/" + id},
          {"supports_resume", QVariant::fromValue<qint64>(0)}};
}

}  // namespace

TEST(SqliteDownloadRepository, StoresEveryFieldAndListsNewestFirst) {
  QTemporaryDir dir;
  {
    SqliteDownloadRepository repo(dir.filePath("databases"));
    repo.upsert(item("middle", at(2)));
    // Passing the item's own updatedAt keeps that time unchanged; the later comparison with
    // fullItem() depends on it.
    repo.upsert(fullItem().copyWith({.bytesPerSecond = 999}, fullItem().updatedAt()));
    repo.upsert(item("oldest", at(1)));
    repo.upsert(item("newest", at(9)));
    repo.upsert(item("doomed", at(5)));
    repo.remove("doomed");
    // Removing an id that has no row must pass without an error.
    repo.remove("never-stored");
    // Replacing keeps one row per id.
    repo.upsert(item("middle", at(2)).copyWith({.receivedBytes = 4096, .status = DownloadStatus::completed}));
    // Checked while the repository is still open, because SQLite normally deletes the -wal file
    // when the last connection closes.
    for (const char* name : {"databases/pellmoor.db", "databases/pellmoor.db-wal"}) {
      ASSERT_TRUE(QFile::exists(dir.filePath(name))) << name;
      EXPECT_EQ(QFile::permissions(dir.filePath(name)) & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                                          QFileDevice::WriteGroup | QFileDevice::WriteOther),
                QFileDevice::Permissions())
          << name << " is private to its owner";
    }
  }
  ASSERT_TRUE(QFile::exists(dir.filePath("databases/pellmoor.db")));
  SqliteDownloadRepository reopened(dir.filePath("databases"));
  const auto all = reopened.fetchAll();
  // Six upserts leave four rows: "doomed" was removed and the second "middle" replaced the first.
  // Days 9, 3, 2 and 1 give the order below.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].id(), "newest");
  EXPECT_EQ(all[1].id(), "full");
  EXPECT_EQ(all[2].id(), "middle");
  EXPECT_EQ(all[3].id(), "oldest");
  EXPECT_EQ(all[2].status(), DownloadStatus::completed);
  EXPECT_EQ(all[2].receivedBytes(), 4096);
  EXPECT_EQ(all[1].fields(), storedForm(fullItem()));
  EXPECT_EQ(all[1].bytesPerSecond(), 0);

  // A separate connection can check the journal mode because WAL is recorded in the database file
  // itself.
  auto db = SqliteDatabase::open(reopened.databasePath());
  auto mode = db->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode.step());
  EXPECT_EQ(mode.value(0).toString(), "wal");
  EXPECT_EQ(db->userVersion(), 15);
}

TEST(SqliteDownloadRepository, UpgradesEveryEarlierVersionAndKeepsItsRows) {
  for (int version = 1; version <= 14; ++version) {
    SCOPED_TRACE("version " + std::to_string(version));
    QTemporaryDir dir;
    const QString path = dir.filePath("pellmoor.db");
    {
      // Builds the file as the given version would have left it. The block ends before the
      // repository opens the path, so the upgrade starts from a closed file.
      auto db = SqliteDatabase::open(path);
      db->exec("CREATE TABLE downloads (" + columnsAtVersion(version).join(", ") + ")");
      db->setUserVersion(version);
      insertRaw(*db, baseRow("old-a", "2024-01-01T08:00:00.000"));
      auto withTag = baseRow("old-b", "2024-02-01T08:00:00.000");
      // The tag column exists from version 4 and request_headers from version 2; naming either one
      // earlier would make the raw insert fail.
      if (version >= 4) withTag.insert("tag", "kept");
      if (version >= 2) withTag.insert("request_headers", R"({"Referer":"x"})");
      insertRaw(*db, withTag);
    }
    SqliteDownloadRepository repo(dir.path());
    const auto rows = repo.fetchAll();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id(), "old-b");
    EXPECT_EQ(rows[1].id(), "old-a");
    // "old-a" sets none of the later columns, so the values below come from column defaults or
    // from how the reader treats null.
    const auto& a = rows[1];
    EXPECT_EQ(a.status(), DownloadStatus::completed);
    EXPECT_EQ(a.kind(), DownloadKind::file);
    EXPECT_EQ(a.connectionCount(), 1);
    EXPECT_EQ(a.preferredConnectionCount(), 0);
    EXPECT_EQ(a.speedLimitBytesPerSecond(), 0);
    EXPECT_TRUE(a.connectionParts().empty());
    EXPECT_TRUE(a.requestHeaders().isEmpty());
    EXPECT_EQ(a.checksumStatus(), ChecksumStatus::none);
    EXPECT_FALSE(a.isTemporary());
    EXPECT_FALSE(a.autoExtract());
    EXPECT_FALSE(a.tag());
    EXPECT_FALSE(a.scheduledAt());
    if (version >= 4) EXPECT_EQ(rows[0].tag(), QString("kept"));
    if (version >= 2) EXPECT_EQ(rows[0].requestHeaders(), (HeaderMap{{"Referer", "x"}}));

    // The upgraded file takes a full record like a fresh one.
    repo.upsert(fullItem());
    // The full record is dated 2025 and the old rows 2024, so it sorts to index 0.
    EXPECT_EQ(repo.fetchAll()[0].fields(), storedForm(fullItem()));
    auto db = SqliteDatabase::open(path);
    EXPECT_EQ(db->userVersion(), 15);
    auto cols = tableColumns(*db);
    // Version 14 has 30 columns; expected_checksum, checksum_status and error_message make 33.
    EXPECT_EQ(cols.size(), 33);
    // Old columns keep their places; the new ones follow in upgrade order, and error_message,
    // which no upgrade step ever added, comes last.
    QStringList expectedOrder;
    // The first word of a definition is the column name: "tag TEXT" gives tag.
    for (const auto& def : columnsAtVersion(14)) expectedOrder << def.section(' ', 0, 0);
    expectedOrder << "expected_checksum"
                  << "checksum_status"
                  << "error_message";
    QStringList oldNames;
    for (const auto& def : columnsAtVersion(version)) oldNames << def.section(' ', 0, 0);
    QStringList newNames;
    // Leaves what the upgrade has to add. From version 13 that is debrid_provider,
    // expected_checksum, checksum_status and error_message, in that order.
    for (const auto& n : expectedOrder)
      if (!oldNames.contains(n)) newNames << n;
    EXPECT_EQ(cols, oldNames + newNames);
    for (const char* c : kDownloadColumns) EXPECT_TRUE(cols.contains(c)) << c;
  }
}

TEST(SqliteDownloadRepository, AnUnreadableRowIsLeftOutNamedAndKeptInTheFile) {
  struct Case {
    const char* column;
    QVariant value;
    // True means the value makes the whole row unreadable; false means the reader falls back to a
    // default and still returns the row.
    bool fails;
  } cases[] = {
      {"status", "finished", true},
      {"total_bytes", "many", true},
      {"created_at", "last week", true},
      {"request_headers", "{\"a\":", true},
      {"tag", QByteArray("\x01\x02"), true},
      {"error_message", QByteArray("blob"), true},
      {"kind", "torrent", false},
      {"checksum_status", "", false},
      {"connection_parts", "[{\"index\":\"x\"}]", false},
      {"supports_resume", QVariant::fromValue<qint64>(2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    QTemporaryDir dir;
    SqliteDownloadRepository repo(dir.path());
    repo.upsert(item("good", at(1)));
    {
      auto db = SqliteDatabase::open(repo.databasePath());
      auto row = item("odd", at(2)).toMap();
      // Overwrites one column of an otherwise valid row, so the outcome can be put down to that
      // value alone.
      row.insert(c.column, c.value);
      insertRaw(*db, row);
    }
    if (c.fails) {
      const DownloadHistory history = repo.read();
      ASSERT_EQ(history.items.size(), 1u) << "the other rows still load";
      EXPECT_EQ(history.items[0].id(), QStringLiteral("good"));
      ASSERT_EQ(history.unreadableRows.size(), 1u);
      EXPECT_EQ(history.unreadableRows[0].id, QStringLiteral("odd"));
      EXPECT_FALSE(history.unreadableRows[0].reason.isEmpty());
      // One bad row must not cause the whole file to be set aside; that is kept for files SQLite
      // cannot use.
      EXPECT_FALSE(history.setAsidePath);
      repo.upsert(item("new", at(3)));
      // Counts "good" and "new"; "odd" is still in the file but still left out.
      EXPECT_EQ(repo.fetchAll().size(), 2u);
      auto db = SqliteDatabase::open(repo.databasePath());
      auto odd = db->prepare("SELECT " + QString::fromLatin1(c.column) + " FROM downloads WHERE id = 'odd'");
      ASSERT_TRUE(odd.step()) << "the store never drops a row";
      EXPECT_EQ(odd.value(0), c.value) << "nor repairs it";
    } else {
      const auto rows = repo.fetchAll();
      ASSERT_EQ(rows.size(), 2u);
      // Index 0 is "odd", created a day after "good". Its other columns hold defaults, so these
      // three checks are valid whichever column the case changed.
      EXPECT_EQ(rows[0].kind(), DownloadKind::file);
      EXPECT_EQ(rows[0].checksumStatus(), ChecksumStatus::none);
      EXPECT_TRUE(rows[0].connectionParts().empty());
      // Matters just for the supports_resume case, where a stored 2 must read as false. In the
      // other cases the flag is true and the name test makes the expression false.
      EXPECT_FALSE(rows[0].supportsResume() && QString(c.column) == "supports_resume");
    }
  }
}

TEST(SqliteDownloadRepository, FileOfANewerVersionIsUsedAsItIs) {
  QTemporaryDir dir;
  {
    SqliteDownloadRepository repo(dir.path());
    repo.upsert(item("kept", at(1)));
  }
  {
    auto db = SqliteDatabase::open(dir.filePath("pellmoor.db"));
    // The extra column allows null, so a write that does not know about it can still succeed.
    db->exec("ALTER TABLE downloads ADD COLUMN added_later TEXT");
    // One above the version 15 that the repository writes itself.
    db->setUserVersion(16);
  }
  SqliteDownloadRepository repo(dir.path());
  ASSERT_EQ(repo.fetchAll().size(), 1u);
  repo.upsert(item("new", at(2)));
  EXPECT_EQ(repo.fetchAll().size(), 2u);
  auto db = SqliteDatabase::open(dir.filePath("pellmoor.db"));
  EXPECT_EQ(db->userVersion(), 16) << "no downgrade";
}

TEST(SqliteDownloadRepository, FailedOpenIsRetriedByTheNextOperation) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("blocked");
  {
    // A plain file takes the path where the database folder should be, so the folder cannot be
    // created.
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  SqliteDownloadRepository repo(folder);
  // The constructor did not throw; the failure surfaces with the first operation. The same
  // repository object must then recover once the path is free, so a failed open may not be
  // remembered.
  EXPECT_THROW(repo.fetchAll(), SqliteError);
  ASSERT_TRUE(QFile::remove(folder));
  EXPECT_TRUE(repo.fetchAll().empty());
  repo.upsert(item("after", at(1)));
  EXPECT_EQ(repo.fetchAll().size(), 1u);
}

TEST(SqliteDownloadRepository, TextIsBoundNeverSpliced) {
  QTemporaryDir dir;
  SqliteDownloadRepository repo(dir.path());
  const QString hostile = "x'); DROP TABLE downloads; --";
  repo.upsert(item(hostile, at(1)).copyWith({.fileName = hostile, .tag = "\"quoted\" 'tag'"}));
  repo.upsert(item("other", at(2)));
  // Spliced into a DELETE, this text could match every row; as a bound value it matches no id, and
  // both rows stay.
  repo.remove("' OR 1=1 --");
  const auto rows = repo.fetchAll();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].id(), hostile);
  EXPECT_EQ(rows[1].fileName(), hostile);
  repo.remove(hostile);
  EXPECT_EQ(repo.fetchAll().size(), 1u);
}

// Child side of the crash test: writes rows until the parent kills it, reporting each commit.
TEST(DownloadRepositoryCrashChild, WritesUntilKilled) {
  // The parent passes the folder in this variable. In an ordinary run it is unset and the test
  // skips itself.
  const char* folder = std::getenv("KESTRIN_CRASH_DB_FOLDER");
  if (!folder) GTEST_SKIP() << "runs only as the child of the crash test";
  SqliteDownloadRepository repo(QString::fromUtf8(folder));
  auto tracker = item("tracker", at(1));
  for (int i = 0; i < 200000; ++i) {
    // The row number is also stored as receivedBytes, so the parent can check the content of a row
    // and not just its presence.
    repo.upsert(item(QString("row-%1").arg(i), at(2).addMSecs(i)).copyWith({.receivedBytes = i}));
    // Rewrites one row on each pass, so the kill can land in a replacement as well as in a new
    // insert.
    repo.upsert(tracker.copyWith({.receivedBytes = i}));
    std::printf("committed %d\n", i);
    // Output to a pipe is block buffered; without the flush the parent would learn of commits
    // late. The line is printed after both upserts have returned, so a reported number stands for
    // finished writes.
    std::fflush(stdout);
  }
}

TEST(SqliteDownloadRepository, CommittedRowsSurviveAKillMidWrite) {
  QTemporaryDir dir;
  QProcess child;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("KESTRIN_CRASH_DB_FOLDER", dir.path());
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::SeparateChannels);
  // Resolves the running binary through /proc, which ties this test to Linux, and limits the child
  // to the writer test.
  child.start(QFile::symLinkTarget("/proc/self/exe"), {"--gtest_filter=DownloadRepositoryCrashChild.*"});
  ASSERT_TRUE(child.waitForStarted(10000));

  int lastCommitted = -1;
  QByteArray pending;
  // Ends once 300 is reported, when the child exits, or after ten seconds without output; the
  // assertion below tells the first from the other two.
  while (lastCommitted < 300 && child.state() == QProcess::Running) {
    if (!child.waitForReadyRead(10000)) break;
    pending += child.readAllStandardOutput();
    int nl;
    // Takes complete lines only. A chunk may end inside a number, and reading "committed 12" too
    // early could hide "committed 123", so the rest waits in pending.
    while ((nl = pending.indexOf('\n')) >= 0) {
      const QByteArray line = pending.left(nl);
      pending.remove(0, nl + 1);
      // Skips the test framework's own output. The prefix is ten characters long, so "committed
      // 300" gives 300.
      if (line.startsWith("committed ")) lastCommitted = line.mid(10).toInt();
    }
  }
  ASSERT_GE(lastCommitted, 300) << child.readAllStandardError().toStdString();
  ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
  ASSERT_TRUE(child.waitForFinished(10000));
  EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

  {
    // Opening the file makes SQLite recover the log left by the killed process before the
    // integrity check runs.
    auto db = SqliteDatabase::open(dir.filePath("pellmoor.db"));
    auto check = db->prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check.step());
    EXPECT_EQ(check.value(0).toString(), "ok");
  }
  SqliteDownloadRepository repo(dir.path());
  const auto rows = repo.fetchAll();
  std::map<QString, DownloadItem> byId;
  for (const auto& r : rows) byId.emplace(r.id(), r);
  // Checks just the reported rows. The child may have written more before the signal arrived, and
  // those are neither required nor refused.
  for (int i = 0; i <= lastCommitted; ++i) {
    auto it = byId.find(QString("row-%1").arg(i));
    ASSERT_NE(it, byId.end()) << "committed row " << i << " is missing";
    EXPECT_EQ(it->second.receivedBytes(), i);
    EXPECT_EQ(it->second.fileName(), QString("row-%1.bin").arg(i));
  }
  ASSERT_TRUE(byId.count("tracker"));
  // At least, not equal: the tracker may have been rewritten after the last line the parent read.
  EXPECT_GE(byId.at("tracker").receivedBytes(), lastCommitted);
}

TEST(SqliteDownloadRepository, DeeplyNestedJsonInARowIsReadWithoutCrashing) {
  // Nesting this deep would exhaust the stack of a parser that recurses without a limit. The
  // second text does the same with objects, 100000 levels down.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const std::string deepObject = [] {
    std::string s;
    for (int i = 0; i < 100000; ++i) s += "{\"a\":";
    s += "1";
    s += std::string(100000, '}');
    return s;
  }();
  for (const char* column : {"connection_parts", "request_headers", "media_task", "ytdlp_task", "hls_task"}) {
    for (const std::string* text : {&deep, &deepObject}) {
      SCOPED_TRACE(column);
      QTemporaryDir dir;
      SqliteDownloadRepository repo(dir.path());
      repo.upsert(item("good", at(1)));
      {
        auto db = SqliteDatabase::open(repo.databasePath());
        auto row = item("odd", at(2)).toMap();
        row.insert(column, QString::fromStdString(*text));
        insertRaw(*db, row);
      }
      if (QString(column) == "request_headers") {
        // Headers that do not parse leave the row out, as any unreadable header text does.
        const DownloadHistory history = repo.read();
        EXPECT_EQ(history.items.size(), 1u);
        EXPECT_EQ(history.unreadableRows.size(), 1u);
        continue;
      }
      const auto rows = repo.fetchAll();
      ASSERT_EQ(rows.size(), 2u);
      // Index 0 is the row with the deep text, dated a day after "good". It still loads, with the
      // nested value treated as absent.
      EXPECT_TRUE(rows[0].connectionParts().empty());
      EXPECT_FALSE(rows[0].mediaTask());
      EXPECT_FALSE(rows[0].ytdlpTask());
      EXPECT_FALSE(rows[0].hlsTask());
    }
  }
}

TEST(SqliteDownloadRepository, ADamagedFileIsMovedAsideWithItsLogAndANewOneTakesDownloads) {
  struct Case {
    const char* name;
    std::function<void(const QString& path)> damage;
  };
  // Returns a damage function for a byte range. Offset and length are captured by value because
  // the returned lambda outlives this call. With 4096 and 4096 it leaves the first 4 KiB intact,
  // so the header still looks right.
  const auto overwrite = [](qint64 offset, qint64 length) {
    return [offset, length](const QString& path) {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::ReadWrite));
      f.seek(offset);
      f.write(QByteArray(length, '\xa5'));
    };
  };
  const std::vector<Case> cases = {
      {"not a database",
       [](const QString& path) {
         QFile f(path);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write(QByteArray(8192, 'z'));
       }},
      {"truncated",
       [](const QString& path) {
         QFile f(path);
         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
         // Keeps the 100-byte header but cuts off the data behind it.
         f.resize(1000);
       }},
      {"header garbled",
       [](const QString& path) {
         QFile f(path);
         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
         f.seek(0);
         f.write("SQLite format 9\0", 16);
         // Bytes 16 to 99 of the header stay as they were; the damage resumes right after the
         // header.
         f.seek(100);
         f.write(QByteArray(3000, '\xff'));
       }},
      {"first 4 KiB overwritten", overwrite(0, 4096)},
      {"a table page overwritten", overwrite(4096, 4096)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    QString path;
    {
      SqliteDownloadRepository repo(dir.path());
      // Sixty rows give the file real content to damage; i % 20 keeps the day between 1 and 20.
      for (int i = 1; i <= 60; ++i) repo.upsert(item(QString::number(i), at(1 + i % 20)));
      path = repo.databasePath();
    }
    // A log and an index left behind as a killed session leaves them.
    for (const char* companion : {"-wal", "-shm"}) {
      QFile f(path + companion);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(QByteArray(64, 'w'));
    }
    c.damage(path);
    // Taken after the damage and before the repository opens the file, so it shows whether setting
    // the file aside changed its content.
    QFile before(path);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray bytes = before.readAll();
    before.close();

    SqliteDownloadRepository repo(dir.path());
    const DownloadHistory history = repo.read();
    EXPECT_TRUE(history.items.empty());
    ASSERT_TRUE(history.setAsidePath);
    const QString aside = *history.setAsidePath;
    // Just the prefix is checked, since the rest of the name is chosen when the file is moved.
    EXPECT_TRUE(aside.startsWith(path + ".unreadable-")) << aside.toStdString();
    QFile kept(aside);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), bytes) << "the damaged file is kept as it was for recovery";
    for (const char* companion : {"-wal", "-shm"})
      EXPECT_TRUE(QFile::exists(aside + companion)) << companion << " goes with it";

    repo.upsert(item("new", at(3)));
    // A second repository reads the folder, which shows that the new row reached the replacement
    // file and that a later open does not set it aside again.
    const auto rows = SqliteDownloadRepository(dir.path()).read();
    ASSERT_EQ(rows.items.size(), 1u) << "a new history takes downloads";
    EXPECT_EQ(rows.items[0].id(), QStringLiteral("new"));
    EXPECT_FALSE(rows.setAsidePath) << "the new file is read as it is";
  }
}
