// The magnet controller over the fake Real-Debrid service and a real download controller.
#pragma once

#include "../download_controller/controller_fixture.h"
#include "core/curl_http_client.h"
#include "debrid/application/debrid_magnet_route.h"
#include "debrid/application/debrid_torrent_controller.h"
#include "debrid/data/debrid_provider_maps.h"
#include "fake_debrid_server.h"

#include <QPromise>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestrin::debrid_flow_test {

namespace kt = kestrin::testing;
using Id = DebridProviderId;
using Phase = DebridTorrentPhase;

// Joins a magnet controller, a provider map that speaks HTTP and a download controller, with the
// service and the clock under the test's control. The controller reaches the fixture through
// callbacks that read its members when called, so a test changes accounts, paused ids, tokens or
// failQueueFor without rebuilding it. A ready link is noted in handed and then goes to the queue
// or fails, and until() moves both the event loop and the clock.
inline const QString kMagnet = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
// The last part has to match the id in the body that rdInfo builds.
inline constexpr const char* kInfo = "/rest/1.0/torrents/info/RDT1";

// Progress is in percent. The links text is pasted in as raw JSON, so the caller supplies brackets
// and quotes. Without files the key is left out altogether, which differs from sending an empty
// list.
inline kt::FakeAnswer rdInfo(const std::string& status, int progress, bool withFiles = true,
                             const std::string& links = "[]") {
  std::string body = R"({"id":"RDT1","filename":"Ubuntu ISO","progress":)" + std::to_string(progress) +
                     R"(,"status":")" + status + R"(")";
  if (withFiles)
    body +=
        R"(,"files":[{"id":1,"path":"/Ubuntu/ubuntu.iso","bytes":1000},)"
        R"({"id":2,"path":"/Ubuntu/readme.txt","bytes":10},{"id":3,"path":"/Ubuntu/extra.nfo","bytes":5}])";
  body += R"(,"links":)" + links + "}";
  return kt::FakeAnswer::json(body);
}

// The server puts its own address in place of {base}, so the path has to begin with a slash. No
// size is sent, so a queued size comes from the torrent's file list.
inline kt::FakeAnswer rdUnlock(const std::string& path, const std::string& name) {
  return kt::FakeAnswer::json(R"({"download":"{base})" + path + R"(","filename":")" + name + R"("})");
}

class FlowTest : public controller_test::ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    const QString base = QString::fromStdString(server.base_url());
    // The address is given for whichever service is asked for, so no account can lead to a real
    // service.
    torrents = std::make_unique<DebridTorrentProviderMap>(std::make_unique<CurlHttpClient>(),
                                                          [base](Id) { return base; });
    makeMagnets();
  }
  void TearDown() override {
    // The magnet controller goes first because its callbacks reach into the provider map and the
    // download controller.
    magnets.reset();
    torrents.reset();
    ControllerTest::TearDown();
  }

  // A test calls this again to get a lower poll limit; the earlier controller is then replaced,
  // along with its items.
  void makeMagnets(int pollLimit = DebridTorrentController::kPollLimit) {
    DebridTorrentController::Callbacks cb;
    cb.pick = [this] { return pickDebridProvider(accounts, disabled, priority); };
    cb.providerFor = [this](Id id) { return torrents->providerFor(id); };
    cb.tokenFor = [this](Id id) {
      QPromise<std::optional<QString>> p;
      p.start();
      const auto it = tokens.find(id);
      // A missing token is a finished future holding nullopt, not a failed one.
      p.addResult(it == tokens.end() ? std::nullopt : std::optional<QString>(it->second));
      p.finish();
      return p.future();
    };
    cb.displayName = [](Id id) { return debridProviderDisplayName(id); };
    cb.log = [this](const QString& line) { lines.push_back(line); };
    auto queue = debridReadyQueue(*controller);
    cb.onReady = [this, queue](const DebridReadyDownload& ready) {
      // Noted before the failure check, so handed counts attempts and not successes.
      handed.push_back(ready);
      if (failQueueFor && ready.url.endsWith(*failQueueFor)) {
        QPromise<void> p;
        p.start();
        // The failure travels inside the future, and its text is what the controller writes to the
        // log.
        p.setException(std::make_exception_ptr(std::runtime_error("disk full")));
        p.finish();
        return p.future();
      }
      return queue(ready);
    };
    magnets = std::make_unique<DebridTorrentController>(std::move(cb), clock,
                                                        DebridTorrentController::kPollInterval, pollLimit);
  }

  // Runs the event loop until done() holds; a pending poll delay is let through each time nothing
  // else moves, and counted.
  bool until(const std::function<bool()>& done, bool passDelays = true) {
    // The condition is asked again after settle() and before time moves, so delaysPassed counts
    // only delays that were needed. With passDelays false the clock stands still and a pending
    // poll stays pending.
    return testing_support::processUntil([&] {
      if (done()) return true;
      settle();
      if (done()) return true;
      if (passDelays && clock.pendingTimers() > 0) {
        ++delaysPassed;
        clock.advance(DebridTorrentController::kPollInterval);
      }
      return false;
    });
  }
  template <class T>
  bool finished(QFuture<T> future) {
    // Poll delays are let through, so a future that spans several readings can finish without the
    // test moving the clock.
    return until([&] { return future.isFinished(); });
  }

  std::optional<DebridTorrentItem> itemOf(const QString& id) const { return magnets->find(id); }
  std::size_t asked(const std::string& path) const { return server.requests_for(path).size(); }
  std::string url(const std::string& path) const { return server.base_url() + path; }

  // Waits for the add alone, not for the files. A missing id fails the test and yields an empty
  // string, so the caller can go on.
  QString addConnected() {
    auto adding = magnets->addMagnet(kMagnet);
    EXPECT_TRUE(finished(adding));
    const auto id = adding.result();
    EXPECT_TRUE(id.has_value());
    return id.value_or(QString());
  }

  // Members are destroyed in reverse order, so the server outlives the objects that send requests
  // to it.
  kt::FakeDebridServer server;
  std::unique_ptr<DebridTorrentProviderMap> torrents;
  std::unique_ptr<DebridTorrentController> magnets;
  DebridAccounts accounts =
      DebridAccounts{}.with(Id::realDebrid, DebridAccount{.info = DebridAccountInfo{}, .hosts = {}});
  QStringList disabled;
  QStringList priority;
  std::map<Id, QString> tokens{{Id::realDebrid, QStringLiteral("rd-token")}};
  std::vector<QString> lines;
  std::vector<DebridReadyDownload> handed;
  std::optional<QString> failQueueFor;
  int delaysPassed = 0;
};

}  // namespace kestrin::debrid_flow_test
