// An enabled proxy that cannot be used stops every request the app makes for the user: nothing
// reaches the loopback server behind any path, and each path reports the same proxy error.
#include "app/app_services.h"
#include "core/clock.h"
#include "download/application/routed_http_client.h"
#include "test_http_server.h"

#include "../torrent_controller/fake_torrent_engine.h"

#include <kestrin/testing/qt_await.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace kestrin {
namespace {

using testing_support::awaitFinished;
using testing_support::processUntil;

// Both texts are compared word for word with what the separate paths report, so a change of
// wording in the app has to be made here too.
const QString kUnparsable = QStringLiteral(
    "The proxy is switched on but its address is not a usable proxy address; nothing is sent until the "
    "address is corrected or the proxy is switched off");
const QString kNoKeyring = QStringLiteral(
    "The proxy is switched on but its address could not be read from the keyring; nothing is sent until "
    "the keyring is available or the proxy is switched off");

// The failure's text; empty when the future succeeded.
template <typename T>
QString failureOf(const QFuture<T>& future) {
  try {
    // Waits on a copy because waitForFinished is not const; the copy shares the same result. An
    // exception stored in the future is thrown again here and caught below.
    QFuture<T>(future).waitForFinished();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  return {};
}

struct ProxyCase {
  const char* name;
  // The keyring's answer: the stored address, or none when no keyring can be reached.
  std::optional<QString> storedProxyUrl;
  // The one message that the transfer, debrid, .torrent, thumbnail and update paths must all give
  // in this case.
  QString expected;
};

// Starts the whole app against a loopback server with the proxy switched on but unusable.
// Preferences and keyring are filled before the services are built, and the test body begins only
// once the loaded settings say that the proxy is enabled.
class ProxyRefusal : public ::testing::TestWithParam<ProxyCase> {
 protected:
  void SetUp() override {
    // The server has real answers ready for these files, so a request that slipped past the proxy
    // would succeed and be counted.
    server.add_bytes("/file.bin", std::string(4096, 'x'), "application/octet-stream");
    server.add_bytes("/a.torrent", "d4:infod4:name1:aee", "application/x-bittorrent");
    server.add_bytes("/thumb.jpg", "jpeg", "image/jpeg");
    const QString base = QString::fromStdString(server.base_url());

    Platform platform;
    platform.folders = AppFolders::under(dir.path());
    platform.clock = std::make_unique<ManualClock>();
    platform.preferences = std::make_unique<JsonFilePreferencesStore>(platform.folders.preferencesFile());
    auto& p = *platform.preferences;
    // The switch is an ordinary preference while the address comes from the keyring, so the two
    // can disagree: on, but with no address to be had.
    p.setBool("proxy_enabled", true);
    p.setString("debrid_real_debrid_base_url", base);
    // One source only, so that the search below must end with exactly one error.
    p.setStringList("torrent_search_enabled_sources", {QStringLiteral("apibay")});
    p.setString("torrent_search_apibay_base_url", base);
    p.setString("service_base_url", base);
    p.setString("analytics_capture_host", base);
    p.setString("analytics_project_key", QStringLiteral("phc_test"));
    auto secure = std::make_unique<InMemorySecureStore>();
    if (GetParam().storedProxyUrl)
      secure->put(QStringLiteral("proxy_url"), *GetParam().storedProxyUrl);
    else
      secure->setFailure(
          QStringLiteral("The name org.freedesktop.secrets was not provided by any .service files"));
    platform.secureStore = std::move(secure);
    platform.startup = std::make_unique<WindowsStartupService>();
    platform.torrentEngine = std::make_shared<torrent::testing::FakeTorrentEngine>();
    platform.reachesMakerServices = true;
    services = std::make_unique<AppServices>(std::move(platform));
    services->start();
    // Until the load completes the settings hold their defaults, and a request sent then would not
    // be testing the enabled proxy. A failure here also keeps the test body from running.
    ASSERT_TRUE(processUntil([&] { return services->settings().state().proxyEnabled(); }));
  }

  // Takes the services down while the server and the temporary folder they use still exist.
  void TearDown() override { services.reset(); }

  QTemporaryDir dir;
  kestrin::testing::TestHttpServer server;
  std::unique_ptr<AppServices> services;
};

TEST_P(ProxyRefusal, EveryPathFailsWithTheProxyErrorAndSendsNothing) {
  const QString expected = GetParam().expected;
  const QString base = QString::fromStdString(server.base_url());

  // Transfers: the download fails on the item with the proxy error.
  AddDownloadOptions options;
  options.destinationDirectory = dir.filePath(QStringLiteral("out"));
  const DownloadMetadata file{.url = base + "/file.bin",
                              .finalUrl = base + "/file.bin",
                              .fileName = QStringLiteral("file.bin"),
                              .mimeType = QStringLiteral("application/octet-stream"),
                              .totalBytes = 4096};
  ASSERT_TRUE(awaitFinished(services->downloads().addMetadata(file, options)));
  // Adding the item and failing its transfer are separate steps, so the finished future is not
  // enough and the item is watched until it has an error.
  ASSERT_TRUE(processUntil([&] {
    const auto& items = services->downloads().state();
    return !items.empty() && items.front().errorMessage().has_value();
  }));
  EXPECT_EQ(services->downloads().state().front().errorMessage(), expected) << "engine";

  // Debrid: the check of a new token.
  auto connecting =
      services->debrid().accounts().connect(DebridProviderId::realDebrid, QStringLiteral("tok"));
  // The future merely says that the check is over; the refusal is recorded on the account, which
  // is why it is looked up afterwards.
  ASSERT_TRUE(awaitFinished(connecting));
  const DebridAccount* account = services->debrid().accounts().state().find(DebridProviderId::realDebrid);
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(account->error, expected) << "debrid";

  // Torrent search: the index reports a failure, no hit.
  auto searching = services->torrentSearch().search(QStringLiteral("ubuntu"));
  ASSERT_TRUE(awaitFinished(searching));
  EXPECT_TRUE(services->torrentSearch().state().results.empty());
  EXPECT_EQ(services->torrentSearch().state().errors.size(), 1u) << "torrent search";

  // A .torrent address.
  auto fetching = services->torrents().addTorrentUrl(base + "/a.torrent");
  ASSERT_TRUE(awaitFinished(fetching));
  // Unlike the debrid check, this path reports through the future itself, as an exception.
  EXPECT_EQ(failureOf(fetching), expected) << ".torrent fetch";

  // Thumbnails load through a client that follows the settings like the debrid one.
  RoutedHttpClient thumbnails([this] { return ProxyRoute::of(services->settings().state()); });
  std::optional<HttpResult> thumb;
  HttpRequest request;
  request.url = base + "/thumb.jpg";
  // The callback writes to a local of this test, so the wait that follows has to see the answer
  // before the scope ends.
  thumbnails.send(request, [&thumb](HttpResult r) { thumb = std::move(r); });
  ASSERT_TRUE(processUntil([&] { return thumb.has_value(); }));
  ASSERT_TRUE(thumb->error.has_value());
  EXPECT_EQ(thumb->error->message, expected) << "thumbnails";

  // Self-update: the manual check ends in the error.
  ASSERT_TRUE(awaitFinished(services->updates()->checkForUpdates()));
  EXPECT_EQ(services->updates()->state().status, AppUpdateStatus::error);
  EXPECT_EQ(services->updates()->state().errorMessage, expected) << "update";

  // Usage events are dropped quietly.
  ASSERT_TRUE(awaitFinished(services->analytics()->track(QStringLiteral("app_opened"))));

  // A few more turns of the event loop let anything still queued go out, so that a late request is
  // counted too.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  // The count covers the whole test, so this one check stands for every path above.
  EXPECT_EQ(server.request_count(), 0u) << "nothing may leave the machine directly";
}

INSTANTIATE_TEST_SUITE_P(UnusableProxies, ProxyRefusal,
                         ::testing::Values(ProxyCase{"unparsable", QStringLiteral("http://"), kUnparsable},
                                           ProxyCase{"noHost", QStringLiteral("socks5://:1080"), kUnparsable},
                                           ProxyCase{"missingKeyring", std::nullopt, kNoKeyring}),
                         [](const ::testing::TestParamInfo<ProxyCase>& info) {
                           // The name becomes part of the test's name, where GoogleTest accepts
                           // only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kestrin
