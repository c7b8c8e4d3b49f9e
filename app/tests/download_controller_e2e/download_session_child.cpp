// A download session in a process of its own, for the test that kills one mid-transfer:
//   download_session_child <databases folder> <downloads folder> <url>
// It loads the history, adds the link and runs until it is killed. Standard output carries one
// line per event the test waits on:
//   id <download id>            the link was added
//   received <bytes>            the controller's state shows more received bytes
//   stored <status> <bytes>     a row landed in the history file
//   completed / failed <text>   the download ended (the test kills before either)
#include "controller_rig.h"
#include "download/data/download_engine_factory.h"

#include "../forge/qt_await.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace {

using namespace kestrin;

std::mutex outputMutex;

// Whole lines only: rows are reported from the store's thread, progress from the main one.
void say(const std::string& line) {
  const std::lock_guard lock(outputMutex);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Tells after each write what the history file now holds, so the test kills the session only
// once a progress row is really on disk.
class ReportingRepository final : public DownloadRepository {
 public:
  explicit ReportingRepository(std::unique_ptr<DownloadRepository> inner) : _inner(std::move(inner)) {}
  std::vector<DownloadItem> fetchAll() override { return _inner->fetchAll(); }
  void upsert(const DownloadItem& item) override {
    _inner->upsert(item);
    say("stored " + enumName(item.status()).toStdString() + " " + std::to_string(item.receivedBytes()));
  }
  void remove(const QString& id) override { _inner->remove(id); }

 private:
  std::unique_ptr<DownloadRepository> _inner;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() != 4) {
    say("usage: download_session_child <databases> <downloads> <url>");
    return 2;
  }
  const QString databases = args.at(1);
  const QString downloads = args.at(2);
  const QString url = args.at(3);
  try {
    e2e::initEngineLibrary();
  } catch (const std::exception& e) {
    say(std::string("failed ") + e.what());
    return 2;
  }

  e2e::ControllerRig rig(
      databases, downloads, createDownloadEngine(std::nullopt),
      std::make_unique<ReportingRepository>(std::make_unique<SqliteDownloadRepository>(databases)));
  qint64 reported = 0;
  bool ended = false;
  const Subscription progress = rig.controller->listen([&](const std::vector<DownloadItem>& items) {
    for (const auto& item : items) {
      if (item.receivedBytes() > reported) {
        reported = item.receivedBytes();
        say("received " + std::to_string(reported));
      }
      if (ended) continue;
      if (item.status() == DownloadStatus::completed) {
        ended = true;
        say("completed");
      } else if (item.status() == DownloadStatus::failed) {
        ended = true;
        say("failed " + item.errorMessage().value_or(QString()).toStdString());
      }
    }
  });

  auto loaded = rig.controller->load();
  if (!testing_support::awaitFinished(loaded) || testing_support::failureOf(loaded)) {
    say("failed the history did not load");
    return 2;
  }
  auto added = rig.controller->addUrl(url, AddDownloadOptions{.destinationDirectory = downloads});
  if (!testing_support::awaitFinished(added)) {
    say("failed the link was not added in time");
    return 2;
  }
  if (const auto error = testing_support::failureOf(added)) {
    say("failed " + testing_support::messageOf(error));
    return 2;
  }
  if (rig.controller->state().empty()) {
    say("failed the link was not added");
    return 2;
  }
  say("id " + rig.controller->state().front().id().toStdString());
  return app.exec();
}
