// The shared HTTP layer: time limit, redirects and where credentials may go.
#include "core/preferences_store.h"
#include "core/secure_store.h"
#include "debrid_fixture.h"
#include "download/application/proxied_client.h"
#include "download/application/routed_http_client.h"
#include "settings/app_settings.h"
#include "settings/settings_controller.h"

#include <QTemporaryDir>

namespace kestrin::debrid_test {
namespace {

using Id = DebridProviderId;
using Kind = DebridErrorKind;

// The word SECRET makes the token easy to search for in failure texts.
const QString kToken = QStringLiteral("tok-SECRET-1234");

class DebridHttpLayer : public DebridFixture {};

TEST_F(DebridHttpLayer, GivesEveryRequestAOneMinuteLimitAndFollowsNoRedirectBlindly) {
  ASSERT_TRUE(run(link(Id::realDebrid).validate(kToken)).ok());
  // The size is asserted first because at(0) on an empty list would throw. It also shows that one
  // validation costs one request.
  ASSERT_EQ(linkRequests->size(), 1U);
  EXPECT_EQ(linkRequests->at(0).timeout, std::chrono::milliseconds(60000));
  EXPECT_FALSE(linkRequests->at(0).followRedirects);
}

TEST_F(DebridHttpLayer, ReportsAHungReplyAsANetworkError) {
  // 200 ms against a reply held back for 1500 ms, so the limit runs out long before the first
  // header arrives.
  links->http().setRequestTimeout(std::chrono::milliseconds(200));
  auto slow = kt::FakeAnswer::json("{}");
  slow.delay_before_headers = std::chrono::milliseconds(1500);
  server.set("/rest/1.0/user", slow);
  const auto o = run(link(Id::realDebrid).validate(kToken));
  // A timeout gets no kind of its own: it is reported as unknown, and the message is what tells it
  // apart.
  EXPECT_EQ(o.kind, Kind::unknown);
  EXPECT_EQ(textOf(o.message), "Network error");
}

TEST_F(DebridHttpLayer, KeepsTheBearerTokenOnItsOwnOrigin) {
  // A relative target stays on the same scheme, host and port, which is the condition for sending
  // the token again.
  server.set("/rest/1.0/user", kt::FakeAnswer::redirect("/moved/user", 307));
  server.set("/moved/user", kt::FakeAnswer::json(R"({"username":"moved"})"));
  const auto o = run(link(Id::realDebrid).validate(kToken));
  ASSERT_TRUE(o.ok()) << o.what;
  // The label comes from the second answer, so the redirect was followed to its end and not merely
  // accepted.
  EXPECT_EQ(o.value->label, QStringLiteral("moved"));
  EXPECT_EQ(server.requests_for("/moved/user").at(0).header("Authorization"), "Bearer tok-SECRET-1234");
}

TEST_F(DebridHttpLayer, DropsTheBearerTokenOnARedirectToAnotherHost) {
  // localhost and 127.0.0.1 are different origins of the same server.
  const std::string elsewhere =
      "http://localhost:" + std::to_string(server.http().port()) + "/elsewhere/unlock";
  // The first request is a POST. With a 302 the next hop changes both the method and the origin,
  // so this one test covers both rules.
  server.set("/rest/1.0/unrestrict/link", kt::FakeAnswer::redirect(elsewhere, 302));
  server.set("/elsewhere/unlock", kt::FakeAnswer::json(R"({"download":"https://cdn.example/f"})"));
  const auto o =
      run(link(Id::realDebrid).unrestrict(kToken, QStringLiteral("https://rapidgator.net/file/1")));
  ASSERT_TRUE(o.ok()) << o.what;
  const auto hop = server.requests_for("/elsewhere/unlock").at(0);
  // The host name alone makes the origin different here; the port is the same and the same server
  // answers.
  EXPECT_FALSE(hop.header("Authorization"));
  EXPECT_EQ(hop.method, "GET") << "a 302 after a POST asks again with GET";
}

TEST_F(DebridHttpLayer, RefusesARedirectToPlainHttpElsewhere) {
  // The target is plain http on a host that is not loopback. The earlier test with localhost
  // passes because loopback http is allowed.
  server.set("/api/account/info", kt::FakeAnswer::redirect("http://debrid.example/api/account/info"));
  const auto o = run(link(Id::premiumize).validate(kToken));
  EXPECT_EQ(o.kind, Kind::unknown);
  EXPECT_EQ(textOf(o.message), "Network error");
  // The one recorded request is the call that was answered with the redirect.
  EXPECT_EQ(linkRequests->size(), 1U) << "nothing is sent to the new address";
}

TEST_F(DebridHttpLayer, SendsNothingToABaseUrlThatWouldCarryTheTokenInClear) {
  // A map of its own is needed, because the fixture's maps use the loopback address, which is
  // allowed. The list is copied out before the client is moved, as in the fixture.
  auto client = std::make_unique<RecordingHttpClient>();
  auto sent = client->sent;
  DebridProviderMap plain(
      std::move(client), [](Id) { return QStringLiteral("http://api.real-debrid.com"); }, clock);
  const auto o = run(plain.providerFor(Id::premiumize)->validate(kToken));
  EXPECT_EQ(o.kind, Kind::unknown);
  EXPECT_EQ(textOf(o.message), "Network error");
  // The address is refused before the HTTP client is called, so not even a first request is
  // recorded.
  EXPECT_TRUE(sent->empty());
  EXPECT_EQ(o.what.find("SECRET"), std::string::npos);
}

TEST_F(DebridHttpLayer, EncodesARemoteIdAsOnePathSegment) {
  // The answer is registered under the encoded path: "a/b c?d" becomes "a%2Fb%20c%3Fd". Unencoded,
  // the slash would start another path segment and the question mark would start the query.
  server.set("/rest/1.0/torrents/info/a%2Fb%20c%3Fd", kt::FakeAnswer::json(R"({"status":"downloading"})"));
  const auto o = run(torrent(Id::realDebrid).status(kToken, QStringLiteral("a/b c?d")));
  ASSERT_TRUE(o.ok()) << o.what;
  EXPECT_EQ(o.value->phase, DebridTorrentPhase::downloading);
}

TEST_F(DebridHttpLayer, FollowsTheProxySettingAtEveryRequest) {
  // Captured by reference below, so assigning to it changes the route for later requests while the
  // map and its client stay as they are.
  std::optional<ProxyConfig> proxy;
  std::vector<std::optional<ProxyConfig>> built;
  // The first function is asked for the current route, the second builds a client for it.
  // Recording the second one's calls shows when a new client is made.
  auto client = std::make_unique<RoutedHttpClient>([&proxy] { return ProxyRoute::through(proxy); },
                                                   [&built](const std::optional<ProxyConfig>& config) {
                                                     built.push_back(config);
                                                     return buildProxiedClient(config);
                                                   });
  const QString base = QString::fromStdString(server.base_url());
  DebridProviderMap map(
      std::move(client), [base](Id) { return base; }, clock);
  EXPECT_TRUE(run(map.providerFor(Id::realDebrid)->validate(kToken)).ok());
  EXPECT_TRUE(run(map.providerFor(Id::realDebrid)->validate(kToken)).ok());
  ASSERT_EQ(built.size(), 1U) << "one client while the setting stays";

  // A proxy nobody listens on: the request fails instead of going around it.
  proxy = parseProxyUrl("http://127.0.0.1:1");
  const auto o = run(map.providerFor(Id::realDebrid)->validate(kToken));
  EXPECT_EQ(o.kind, Kind::unknown);
  EXPECT_NE(textOf(o.message), "Network error") << "a failing proxy is named, not hidden";
  // Asserted before built[1] is read. The changed setting caused exactly one more client to be
  // built.
  ASSERT_EQ(built.size(), 2U);
  EXPECT_EQ(built[1], proxy);
  // These are the two calls made before the proxy was set. A third entry would mean that the
  // failing request had reached the server directly.
  EXPECT_EQ(server.requests_for("/rest/1.0/user").size(), 2U);
}

TEST(DebridBaseUrl, AllowsHttpsAndLoopbackHttpOnly) {
  // Plain http passes only for the loopback hosts. The https rows show that a good scheme is not
  // enough: user info or a query in the address is refused too, as are a missing scheme and an
  // empty string.
  const std::vector<std::pair<const char*, bool>> rows{
      {"https://api.real-debrid.com", true},
      {"https://127.0.0.1:8443", true},
      {"http://127.0.0.1:5000", true},
      {"http://localhost:5000", true},
      {"http://[::1]:5000", true},
      {"http://api.real-debrid.com", false},
      {"http://192.168.1.10", false},
      {"ftp://api.real-debrid.com", false},
      {"https://user:pw@api.real-debrid.com", false},
      {"https://api.real-debrid.com?x=1", false},
      {"api.real-debrid.com", false},
      {"", false},
  };
  for (const auto& [url, allowed] : rows)
    EXPECT_EQ(isAllowedDebridBaseUrl(QString::fromLatin1(url)), allowed) << url;
}

TEST(DebridBaseUrl, SettingKeepsTheOldValueForAPlainHttpHost) {
  QTemporaryDir dir;
  JsonFilePreferencesStore preferences(dir.filePath("prefs.json"));
  InMemorySecureStore secure;
  WindowsStartupService startup;
  SettingsController settings(preferences, secure, startup);
  // A refused address returns false and leaves the setting as it was, here still at its default.
  EXPECT_FALSE(settings.setDebridTorBoxBaseUrl(QStringLiteral("http://api.torbox.app")));
  EXPECT_EQ(settings.state().debridTorBoxBaseUrl(), QString::fromLatin1(kDefaultTorBoxBaseUrl));
  EXPECT_TRUE(settings.setDebridTorBoxBaseUrl(QStringLiteral(" http://127.0.0.1:9000/ ")));
  EXPECT_EQ(settings.state().debridTorBoxBaseUrl(), QStringLiteral("http://127.0.0.1:9000"));
  EXPECT_EQ(debridBaseUrlOf(settings.state(), Id::torBox), QStringLiteral("http://127.0.0.1:9000"));
  // An empty value is accepted and means going back to the default address.
  EXPECT_TRUE(settings.setDebridTorBoxBaseUrl(QString()));
  EXPECT_EQ(settings.state().debridTorBoxBaseUrl(), QString::fromLatin1(kDefaultTorBoxBaseUrl));

  // A plain-http address written into the preferences by hand is not used.
  preferences.setString(QString::fromLatin1(settings_keys::debridAllDebridBaseUrl),
                        "http://api.alldebrid.com");
  // A second controller over the same store has to take its values from the preferences, past the
  // check in the setter.
  SettingsController reloaded(preferences, secure, startup);
  bool loaded = false;
  reloaded.load([&] { loaded = true; });
  // The end of loading is reported through a callback, so events are processed until it has run;
  // before that the state may not hold the stored values.
  ASSERT_TRUE(processUntil([&] { return loaded; }));
  EXPECT_EQ(reloaded.state().debridAllDebridBaseUrl(), QString::fromLatin1(kDefaultAllDebridBaseUrl));
}

TEST(DebridProviderIds, MapStoredIdsExactly) {
  EXPECT_EQ(debridProviderFromId("torbox"), DebridProviderId::torBox);
  EXPECT_EQ(debridProviderFromId("real_debrid"), DebridProviderId::realDebrid);
  // Ids are compared as they are stored: a different case or a leading space gives no provider.
  EXPECT_FALSE(debridProviderFromId("TorBox"));
  EXPECT_FALSE(debridProviderFromId(" torbox"));
  EXPECT_EQ(debridProviderDisplayName(DebridProviderId::allDebrid), QStringLiteral("AllDebrid"));
  EXPECT_EQ(DebridException(DebridErrorKind::auth, "Authentication failed").toString(),
            QStringLiteral("DebridException(DebridErrorKind.auth): Authentication failed"));
}

}  // namespace
}  // namespace kestrin::debrid_test
