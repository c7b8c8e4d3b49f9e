// The proxy test button against real peers: tinyproxy in front of an HTTPS nginx on loopback
// that answers the connectivity check.
#include "settings_screen_fixture.h"

#include "core/curl_http_client.h"
#include "download/application/proxied_client.h"

#include <peers.h>

#include <QElapsedTimer>
#include <QTcpServer>

namespace kestrin::settings_screen_test {
namespace {

const AppL10n en(L10nLanguage::en);

class ProxyTestViews : public SettingsScreenTest {
 protected:
  static void SetUpTestSuite() {
    testing::NginxServer::Options options;
    options.https = true;
    options.extra_server_config = "location = /generate_204 { return 204; }";
    checkServer = std::make_unique<testing::NginxServer>(options);
    proxy = std::make_unique<testing::HttpProxy>();
  }
  static void TearDownTestSuite() {
    proxy.reset();
    checkServer.reset();
  }
  // The real proxied client, trusting the check server's test CA, counting what it builds.
  ProxiedClientFactory proxyClients() override {
    return [this](const std::optional<ProxyConfig>& config) {
      builtFor.push_back(config);
      auto client = buildProxiedClient(config);
      if (auto* curl = dynamic_cast<CurlHttpClient*>(client.get()))
        curl->setCaFile(QString::fromStdString(checkServer->ca_file().string()));
      return client;
    };
  }
  void useProxy(const QString& address) {
    settings->setProxyEnabled(true);
    settings->setProxyUrl(address);
    settings->setProxyCheckHost(QStringLiteral("localhost:%1").arg(checkServer->https_port()));
    settle();
  }
  // Presses "Test" and waits for the notice it ends with.
  KestrinNotice runTest() {
    notices->dismiss();
    press("settings-proxy-test");
    EXPECT_TRUE(processUntil([this] { return notice().has_value(); }, std::chrono::seconds(20)));
    return notice().value_or(KestrinNotice{});
  }

  static inline std::unique_ptr<testing::NginxServer> checkServer;
  static inline std::unique_ptr<testing::HttpProxy> proxy;
  std::vector<std::optional<ProxyConfig>> builtFor;
};

TEST_F(ProxyTestViews, AnAnsweringProxyPassesTheCheck) {
  const QString address = QString::fromStdString(proxy->url());
  useProxy(address);
  const KestrinNotice shown = runTest();
  EXPECT_EQ(shown.message, en.proxyTestOk());
  EXPECT_EQ(shown.type, KestrinNoticeType::success);
  ASSERT_EQ(builtFor.size(), 1u);
  ASSERT_TRUE(builtFor[0]) << "the check went through the proxy under test";
  EXPECT_EQ(builtFor[0]->rawUrl, address);
}

TEST_F(ProxyTestViews, ADeadProxyPortFailsWithinEightSeconds) {
  quint16 deadPort = 0;
  {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    deadPort = probe.serverPort();
  }
  useProxy(QStringLiteral("http://127.0.0.1:%1").arg(deadPort));
  QElapsedTimer took;
  took.start();
  const KestrinNotice shown = runTest();
  EXPECT_EQ(shown.message, en.proxyTestFailed());
  EXPECT_EQ(shown.type, KestrinNoticeType::error);
  EXPECT_LT(took.elapsed(), 8500);
}

TEST_F(ProxyTestViews, AProxyThatNeverAnswersIsGivenUpAfterEightSeconds) {
  // Accepts connections and says nothing: only the time limit ends the test.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  useProxy(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
  QElapsedTimer took;
  took.start();
  const KestrinNotice shown = runTest();
  EXPECT_EQ(shown.message, en.proxyTestFailed());
  EXPECT_GE(took.elapsed(), 7500);
  EXPECT_LT(took.elapsed(), 10000);
}

TEST_F(ProxyTestViews, AScreenClosedDuringTheTestShowsNothing) {
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  useProxy(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
  notices->dismiss();
  press("settings-proxy-test");
  delete screen;
  screen = nullptr;
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  EXPECT_FALSE(notice());
}

}  // namespace
}  // namespace kestrin::settings_screen_test
