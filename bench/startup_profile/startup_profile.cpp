// kestrin-startup-profile: fills a profile's download history the way a long-time user's looks,
// for bench/run-startup.
//
//   kestrin-startup-profile --databases DIR --downloads DIR [--rows N]
#include "../controller/history_rows.h"
#include "download/data/download_repository.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

// Exits with 2 for bad usage and with 1 when the history cannot be written, so a calling script
// can tell the two apart.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QString databases;
  QString downloads;
  int rows = 10000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--databases") {
      databases = QString::fromLocal8Bit(argv[i + 1]);
    } else if (option == "--downloads") {
      downloads = QString::fromLocal8Bit(argv[i + 1]);
    } else if (option == "--rows") {
      rows = std::atoi(argv[i + 1]);
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  // Both folders are required. Zero rows is accepted and still opens the repository, which gives a
  // profile with an empty history.
  if (databases.isEmpty() || downloads.isEmpty() || rows < 0) {
    std::fprintf(stderr, "usage: %s --databases DIR --downloads DIR [--rows N]\n", argv[0]);
    return 2;
  }
  try {
    // Creates missing parent folders as well, before the repository is opened inside.
    QDir().mkpath(databases);
    kestrin::SqliteDownloadRepository repository(databases);
    // The clock is read once for the whole history, so all rows are generated against the same
    // moment.
    for (const auto& item : kestrin::bench::makeHistory(rows, downloads, QDateTime::currentDateTime())) {
      repository.upsert(item);
    }
    std::printf("%d rows in %s\n", rows, repository.databasePath().toLocal8Bit().constData());
  } catch (const std::exception& e) {
    // Rows are written one by one, so those stored before an exception are not taken back here.
    std::fprintf(stderr, "cannot write the history: %s\n", e.what());
    return 1;
  }
  return 0;
}
