/*
 * Runs the analytics service against a local HTTP server and checks the bytes that arrive there
 * and the install id left in a preferences file. The fixture builds a config from the server's
 * address and makes services over one shared store. Tracking calls return futures, which the tests
 * await before counting requests, because an earlier count could miss one still under way.
 * Endpoint, host and settings rules are checked through static calls that need no request.
 */
#include "analytics/analytics_service.h"
#include "core/curl_http_client.h"

#include "test_http_server.h"

#include <kestrin/testing/qt_await.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace kestrin {
namespace {

using testing_support::awaitFinished;

// QCoreApplication keeps references to argc and argv, so they are statics that live as long as the
// application itself.
QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "analytics_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication instance(argc, argv);
  return instance;
}
// Creates the application before main runs the tests, so an event loop can be used while futures
// are awaited.
[[maybe_unused]] QCoreApplication& kApp = app();

class AnalyticsServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // A new file in a new folder for each test, so no id carries over from another one.
    preferences = std::make_unique<JsonFilePreferencesStore>(dir.filePath("prefs.json"));
    server.add_bytes("/api/analytics/events", "{}", "application/json");
    server.add_bytes("/i/v0/e/", "{\"status\":1}", "application/json");
  }

  // The padded key and the slash after the base address are deliberate: the expected bodies and
  // paths hold neither the spaces nor a double slash.
  AnalyticsService::Config config(bool enabled = true) {
    return {
        .enabled = enabled,
        .language = "es",
        .baseUrl = QString::fromStdString(server.base_url()) + "/",
        .projectKey = "  phc_testkey  ",
        .captureHost = QString::fromStdString(server.base_url()),
        .callLimit = kAnalyticsCallLimit,
    };
  }

  // An empty random function leaves the service to its own source of bytes. Services made in one
  // test share the store, so a later one finds the id of an earlier one.
  AnalyticsService service(AnalyticsService::Config c, AnalyticsService::RandomBytes random = {}) {
    return AnalyticsService(
        std::move(c), *preferences, [] { return std::make_shared<CurlHttpClient>(); }, std::move(random));
  }

  std::optional<QString> storedId() const { return preferences->getString(kAnalyticsInstallIdKey); }

  QTemporaryDir dir;
  testing::TestHttpServer server;
  std::unique_ptr<JsonFilePreferencesStore> preferences;
};

TEST_F(AnalyticsServiceTest, OffSendsNothingAndMakesNoId) {
  auto s = service(config(false));
  auto tracked = s.track("download_started");
  auto opened = s.trackPostHogOnly();
  ASSERT_TRUE(awaitFinished(tracked));
  ASSERT_TRUE(awaitFinished(opened));
  // Both futures finish even though nothing is sent, so zero here means no request at all, not one
  // still on its way.
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_FALSE(storedId());
}

TEST_F(AnalyticsServiceTest, SendsBothBodiesInTheirKeyOrderUnderOneId) {
  auto s = service(config());
  auto first = s.track("download_started", Json{{"kind", "file"}, {"size", 12}});
  ASSERT_TRUE(awaitFinished(first));
  const std::optional<QString> id = storedId();
  ASSERT_TRUE(id);
  EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(*id).hasMatch()) << id->toStdString();
  const std::string idText = id->toStdString();

  const auto firstParty = server.requests_for("/api/analytics/events");
  const auto capture = server.requests_for("/i/v0/e/");
  ASSERT_EQ(firstParty.size(), 1u);
  ASSERT_EQ(capture.size(), 1u);
  EXPECT_EQ(firstParty[0].method, "POST");
  EXPECT_EQ(firstParty[0].header("Content-Type"), "application/json");
  // Whole texts are compared, so the order of the keys counts as much as their values.
  EXPECT_EQ(firstParty[0].body, "{\"event\":\"download_started\",\"sessionId\":\"" + idText +
                                    "\",\"language\":\"es\",\"metadata\":{\"kind\":\"file\",\"size\":12}}");
  EXPECT_EQ(capture[0].header("Content-Type"), "application/json");
  // The caller's kind and size go only into the first-party body; the capture body carries just
  // the fixed properties.
  EXPECT_EQ(capture[0].body,
            "{\"api_key\":\"phc_testkey\",\"event\":\"download_started\",\"distinct_id\":\"" + idText +
                "\",\"properties\":{\"$process_person_profile\":false,\"app\":\"kestrin\","
                "\"source\":\"plyth_app\",\"language\":\"es\"}}");

  // Later events, also of a new service, carry the same id; caller properties named like the
  // fixed ones are overwritten.
  auto again = service(config());
  auto opened = again.trackPostHogOnly(Json{{"app", "other"}, {"screen", "main"}, {"language", "fr"}});
  ASSERT_TRUE(awaitFinished(opened));
  EXPECT_EQ(storedId(), id);
  const auto captures = server.requests_for("/i/v0/e/");
  ASSERT_EQ(captures.size(), 2u);
  EXPECT_EQ(server.requests_for("/api/analytics/events").size(), 1u);
  // An overwritten property keeps the caller's place: app, screen and language stay in that order
  // with app and language replaced, then the missing fixed ones follow.
  EXPECT_EQ(captures[1].body,
            "{\"api_key\":\"phc_testkey\",\"event\":\"app_opened\",\"distinct_id\":\"" + idText +
                "\",\"properties\":{\"app\":\"kestrin\",\"screen\":\"main\",\"language\":\"es\","
                "\"$process_person_profile\":false,\"source\":\"plyth_app\"}}");
}

TEST_F(AnalyticsServiceTest, IdIsTheRandomBytesInTwoHexDigitsEach) {
  auto s = service(config(), [] {
    // Small values such as 0x00 and 0x0f must become "00" and "0f"; without the leading zero the
    // id would be shorter than 32 digits.
    return std::array<std::uint8_t, 16>{0x00, 0x0f, 0x10, 0xff, 0x01, 0x02, 0x03, 0x04,
                                        0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0xab, 0xcd};
  });
  // Asking for the id is enough to create and store it; no event is needed.
  EXPECT_EQ(s.installId(), "000f10ff0102030405060708090aabcd");
  EXPECT_EQ(storedId(), "000f10ff0102030405060708090aabcd");
}

TEST_F(AnalyticsServiceTest, CaptureHostWithTrailingSlashPostsToOnePath) {
  auto c = config();
  // Both the slash and the space have to go, or the target would start with two slashes.
  c.captureHost = QString::fromStdString(server.base_url()) + "/ ";
  auto s = service(c);
  auto opened = s.trackPostHogOnly();
  ASSERT_TRUE(awaitFinished(opened));
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/i/v0/e/");
  EXPECT_EQ(AnalyticsService::normalizedPostHogHost("  "), QString()) << "no capture host is built in";
}

TEST_F(AnalyticsServiceTest, EmptyKeySendsOnlyTheFirstPartyEvent) {
  auto c = config();
  // A key of spaces counts as empty. Of the two calls below only track() still has somewhere to
  // send, hence one request in total.
  c.projectKey = "   ";
  auto s = service(c);
  auto tracked = s.track("download_started");
  auto opened = s.trackPostHogOnly();
  ASSERT_TRUE(awaitFinished(tracked));
  ASSERT_TRUE(awaitFinished(opened));
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/api/analytics/events");
}

TEST_F(AnalyticsServiceTest, SilentServerEndsTheCallAtItsLimit) {
  testing::Resource silent;
  silent.content = testing::Content::bytes("{}");
  // An hour without headers means that only the call limit can end the requests.
  silent.delay_before_headers = std::chrono::hours(1);
  server.add("/api/analytics/events", silent);
  server.add("/i/v0/e/", silent);
  auto c = config();
  c.callLimit = std::chrono::milliseconds(300);
  auto s = service(c);
  QElapsedTimer elapsed;
  elapsed.start();
  auto tracked = s.track("download_started");
  // The limit is 300 ms. The bound of 3000 ms leaves room for a slow machine, and the 5 second
  // wait turns a hang into a failure.
  ASSERT_TRUE(awaitFinished(tracked, std::chrono::seconds(5)));
  EXPECT_LT(elapsed.elapsed(), 3000);
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(AnalyticsServiceTest, PlainHttpGoesOnlyToLoopback) {
  EXPECT_TRUE(AnalyticsService::isAllowedEndpoint("https://us.i.posthog.com/i/v0/e/"));
  EXPECT_TRUE(AnalyticsService::isAllowedEndpoint("http://127.0.0.1:8080/api/analytics/events"));
  EXPECT_TRUE(AnalyticsService::isAllowedEndpoint("http://localhost/api/analytics/events"));
  EXPECT_FALSE(AnalyticsService::isAllowedEndpoint("http://analytics.example.test/i/v0/e/"));
  // The scheme is checked as well as the host, so a loopback address does not help ftp, and a bare
  // path has neither.
  EXPECT_FALSE(AnalyticsService::isAllowedEndpoint("ftp://127.0.0.1/i/v0/e/"));
  EXPECT_FALSE(AnalyticsService::isAllowedEndpoint("/i/v0/e/"));
}

TEST_F(AnalyticsServiceTest, ABuildWithoutServicesSendsNothingAndKeepsNoId) {
  EXPECT_TRUE(AppSettings::defaults().serviceBaseUrl().isEmpty()) << "no web service is built in";
  EXPECT_TRUE(AppSettings::defaults().analyticsCaptureHost().isEmpty()) << "no capture host is built in";
  // Counts the HTTP clients asked for. The config is enabled, so a count of zero comes from the
  // empty addresses and not from the switch.
  int clients = 0;
  AnalyticsService s(AnalyticsService::configFor(AppSettings::defaults()), *preferences, [&clients] {
    ++clients;
    return std::make_shared<CurlHttpClient>();
  });
  ASSERT_TRUE(s.config().enabled);
  ASSERT_TRUE(awaitFinished(s.track("app_opened")));
  ASSERT_TRUE(awaitFinished(s.trackPostHogOnly()));
  EXPECT_EQ(clients, 0) << "no request was even prepared";
  EXPECT_FALSE(storedId().has_value());
}

TEST(AnalyticsConfigTest, FollowsTheSettings) {
  AppSettings::Fields f;
  f.analyticsEnabled = false;
  f.analyticsProjectKey = "phc_x";
  EXPECT_FALSE(AnalyticsService::configFor(AppSettings(f)).enabled);
  // No language code is set yet, so the fallback "en" is used.
  EXPECT_EQ(AnalyticsService::configFor(AppSettings(f)).language, "en")
      << "the system language is never sent";
  f.languageCode = "vi";
  EXPECT_EQ(AnalyticsService::configFor(AppSettings(f)).language, "vi");
  EXPECT_TRUE(AppSettings::defaults().analyticsProjectKey().isEmpty()) << "no built-in key";
}

}  // namespace
}  // namespace kestrin
