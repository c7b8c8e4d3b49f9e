// Adding a .torrent address against the project's HTTP test server.
#include "core/curl_http_client.h"
#include "fake_torrent_engine.h"
#include "test_http_server.h"
#include "torrent/application/torrent_controller.h"

#include "../forge/qt_await.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrin::torrent {
namespace {

using testing_support::awaitFinished;
using testing_support::failureOf;
using testing_support::messageOf;

// Runs TorrentController's addTorrentUrl with the real curl client against a local HTTP server,
// while a fake engine records what it is given. A download travels from the server through the
// controller into the engine's files list; a failure comes back as the message held by the
// returned future. The refusal tests check both ends, the message and that nothing reached the
// engine.
class TorrentUrlTest : public ::testing::Test {
 protected:
  TorrentUrlTest()
      : engine(std::make_shared<testing::FakeTorrentEngine>()),
        controller(engine, TorrentControllerServices{
                               .resolveSaveDir = [this] { return QtFuture::makeReadyFuture(dir.path()); },
                               .applicationSupportFolder = [this] { return dir.path(); },
                               .storedRateLimits =
                                   [] {
                                     return std::pair<qint64, qint64>{0, 0};
                                   },
                               .httpClient = [] { return std::make_unique<CurlHttpClient>(); },
                               .log = [](const QString&) {},
                           }) {}

  QString url(const char* path) { return QString::fromStdString(server.url(path)); }

  // The failure text, empty when the add succeeded.
  std::string addFailure(const QString& address) {
    auto f = controller.addTorrentUrl(address);
    // The outcome can be read only once the future has finished, so the wait comes before
    // failureOf.
    EXPECT_TRUE(awaitFinished(f));
    return messageOf(failureOf(f));
  }

  // Members are destroyed in reverse order, so the controller goes first, while the folder its
  // callbacks read through this still exists.
  QTemporaryDir dir;
  kestrin::testing::TestHttpServer server;
  std::shared_ptr<testing::FakeTorrentEngine> engine;
  TorrentController controller;
};

TEST_F(TorrentUrlTest, PassesTheExactBytesOnToTheEngine) {
  // The explicit length keeps the embedded zero byte; built from the pointer alone, the string
  // would stop after 22 characters.
  const std::string bytes("d8:announce3:abc4:info\0\xff\x01e", 26);
  server.add_bytes("/file.torrent", bytes, "application/x-bittorrent");
  auto f = controller.addTorrentUrl(url("/file.torrent"));
  ASSERT_TRUE(awaitFinished(f));
  // result() would rethrow a stored failure, so that is ruled out first and its message printed.
  ASSERT_EQ(failureOf(f), nullptr) << messageOf(failureOf(f));
  EXPECT_EQ(f.result(), QStringLiteral("aaaa"));
  ASSERT_EQ(engine->files.size(), 1u);
  EXPECT_EQ(engine->files[0], QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  EXPECT_TRUE(engine->lastPaused);
  const auto requests = server.requests_for("/file.torrent");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
}

TEST_F(TorrentUrlTest, StatusOtherThan200FailsWithTheStatusAndAnEmptyBodySaysSo) {
  // The 404 carries a body, so the status has to decide and not the missing content.
  server.add("/missing",
             kestrin::testing::Resource{.content = kestrin::testing::Content::bytes("gone"), .status = 404});
  server.add_bytes("/empty", "");
  EXPECT_EQ(addFailure(url("/missing")), "The server answered with HTTP status 404.");
  EXPECT_EQ(addFailure(url("/empty")), "The .torrent file is empty.");
  EXPECT_TRUE(engine->files.empty());
}

TEST_F(TorrentUrlTest, RefusesABodyAboveTheCap) {
  // The cap is inclusive: one byte more is refused, exactly the cap is passed on. The engine is
  // checked for emptiness between the two, before the accepted file lands in it.
  server.add_generated("/huge.torrent", static_cast<uint64_t>(kMaxTorrentFileBytes) + 1);
  server.add_generated("/limit.torrent", static_cast<uint64_t>(kMaxTorrentFileBytes));
  EXPECT_EQ(addFailure(url("/huge.torrent")), "The .torrent file is larger than 9.5 MB.");
  EXPECT_TRUE(engine->files.empty());
  EXPECT_EQ(addFailure(url("/limit.torrent")), "");
  ASSERT_EQ(engine->files.size(), 1u);
  EXPECT_EQ(engine->files[0].size(), kMaxTorrentFileBytes);
}

TEST_F(TorrentUrlTest, RefusesAddressesThatAreNotHttp) {
  for (const char* address : {"file:///etc/passwd", "ftp://127.0.0.1/a.torrent", "not a url", ""}) {
    SCOPED_TRACE(address);
    EXPECT_NE(addFailure(QString::fromLatin1(address)).find("Only http and https"), std::string::npos);
  }
  // The address is refused before any request goes out and before the engine is even initialised.
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_TRUE(engine->initCalls.empty());
}

}  // namespace
}  // namespace kestrin::torrent
