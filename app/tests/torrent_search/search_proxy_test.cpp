// The app's search controller sends every index request through the user's proxy.
#include "core/clock.h"
#include "peers.h"
#include "settings/app_settings.h"
#include "test_http_server.h"
#include "torrent/search/torrent_search_wiring.h"

#include "../forge/qt_await.h"

#include <gtest/gtest.h>

namespace kestrin::torrent {
namespace {

using testing_support::awaitFinished;

// The index and the proxy both run locally, so the index could answer either route. Only the
// proxy's own log tells a proxied request from a direct one.
TEST(SearchProxy, IndexRequestsGoThroughTheProxyWhileItIsOn) {
  kestrin::testing::TestHttpServer index;
  index.add_bytes(
      "/q.php",
      R"([{"name":"Via proxy","info_hash":"0123456789abcdef0123456789abcdef01234567","seeders":"3"}])",
      "application/json");
  kestrin::testing::SocksProxy proxy;
  const QString base = QString::fromStdString(index.base_url());
  AppSettings settings = AppSettings().copyWith({.proxyEnabled = true,
                                                 .proxyUrl = QString::fromStdString(proxy.url()),
                                                 .torrentSearchEnabledSources = QStringList{"apibay"},
                                                 .torrentSearchApibayBaseUrl = base});
  ManualClock clock;
  // The lambda captures settings by reference, so the assignment further down reaches the
  // controller without rebuilding it. That also means settings must outlive every search.
  auto controller = makeTorrentSearchController([&settings] { return settings; }, clock);

  auto viaProxy = controller->search(QStringLiteral("x"));
  ASSERT_TRUE(awaitFinished(viaProxy));
  ASSERT_EQ(controller->state().results.size(), 1u);
  // One result would not prove the route, because a direct request would return the same hit. The
  // log has to name the index's port.
  EXPECT_NE(proxy.log().find("connected to 127.0.0.1:" + std::to_string(index.port())), std::string::npos)
      << proxy.log();

  // Switched off (and read at the next search, not watched), the request goes direct.
  const auto logged = proxy.log();
  settings = settings.copyWith({.proxyEnabled = false});
  auto direct = controller->search(QStringLiteral("y"));
  ASSERT_TRUE(awaitFinished(direct));
  EXPECT_EQ(controller->state().results.size(), 1u);
  // An unchanged log rules out the proxy, and the index's count of two rules out a second search
  // answered from the first one's results.
  EXPECT_EQ(proxy.log(), logged);
  EXPECT_EQ(index.request_count(), 2u);
}

}  // namespace
}  // namespace kestrin::torrent
