#include "core/log_redaction.h"
#include "core/preferences_store.h"
#include "download/application/download_metadata.h"
#include "settings/diagnostic_log_controller.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace kestrin;

namespace {

struct LogFixture {
  QTemporaryDir dir;
  QString path = dir.filePath("preferences.json");
  JsonFilePreferencesStore prefs{path};
  ManualClock clock{QDateTime(QDate(2026, 2, 3), QTime(9, 5, 7, 120))};
  DiagnosticLogController log{prefs, clock};
};

}  // namespace

TEST(DiagnosticLog, KeepsTheEightyNewestFirstAndPersistsThem) {
  LogFixture f;
  for (int i = 1; i <= 81; ++i) {
    f.log.info("Debrid", QString("event %1").arg(i));
    f.clock.advance(std::chrono::seconds(1));
  }
  ASSERT_EQ(f.log.state().size(), 80u);
  EXPECT_EQ(f.log.state().front().message, "event 81");
  EXPECT_EQ(f.log.state().back().message, "event 2");

  JsonFilePreferencesStore reopened(f.path);
  const auto stored = reopened.getStringList("diagnostic_logs");
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 80);
  EXPECT_EQ(stored->front(),
            R"({"createdAt":"2026-02-03T09:06:27.120","source":"Debrid","message":"event 81"})");

  ManualClock other;
  DiagnosticLogController next(reopened, other);
  next.load();
  ASSERT_EQ(next.state(), f.log.state());
  EXPECT_EQ(next.state().front().createdAt.time(), QTime(9, 6, 27, 120)) << "entries keep local time";

  next.clear();
  EXPECT_TRUE(next.state().empty());
  EXPECT_FALSE(reopened.contains("diagnostic_logs"));
  next.load();
  EXPECT_TRUE(next.state().empty());
}

TEST(DiagnosticLog, FormatsErrorsLineByLine) {
  struct Case {
    std::optional<QString> stack;
    std::optional<QString> context;
    const char* expected;
  } cases[] = {
      {{}, {}, "Type: DownloadMetadataException\nMessage: Server returned HTTP 503"},
      {{}, QString("   "), "Type: DownloadMetadataException\nMessage: Server returned HTTP 503"},
      {{},
       QString("  adding from browser  "),
       "Type: DownloadMetadataException\nMessage: Server returned HTTP 503\nContext: adding from browser"},
      {QString("#0 main\n#1 start\n\n"),
       {},
       "Type: DownloadMetadataException\nMessage: Server returned HTTP 503\n\nStack trace:\n#0 main\n#1 "
       "start"},
      {QString("#0 main"), QString("ctx"),
       "Type: DownloadMetadataException\nMessage: Server returned HTTP 503\nContext: ctx\n\nStack trace:\n#0 "
       "main"},
  };
  for (const auto& c : cases) {
    LogFixture f;
    f.log.add("Browser add download", DownloadMetadataException(DownloadMetadataErrorCode::httpError, 503),
              c.stack, c.context);
    ASSERT_EQ(f.log.state().size(), 1u);
    EXPECT_EQ(f.log.state()[0].message.toStdString(), c.expected);
    EXPECT_EQ(f.log.state()[0].source, "Browser add download");
  }
  EXPECT_EQ(DiagnosticLogController::typeNameOf(std::runtime_error("x")), "runtime_error");
}

TEST(DiagnosticLog, LoadSkipsUndecodableEntries) {
  LogFixture f;
  f.prefs.setStringList(
      "diagnostic_logs",
      {R"({"createdAt":"2026-01-01T10:00:00.000","source":"a","message":"first"})", "not json",
       R"(["array"])", R"({"createdAt":"someday","source":"b","message":"bad date"})",
       R"({"createdAt":"2026-01-01T09:00:00.000","source":"c"})",
       R"({"createdAt":"2026-01-01T08:00:00.000","source":"d","message":7})",
       R"({"createdAt":"2026-01-01T07:00:00.000","source":"e","message":"last"})"});
  f.log.load();
  ASSERT_EQ(f.log.state().size(), 2u);
  EXPECT_EQ(f.log.state()[0].message, "first");
  EXPECT_EQ(f.log.state()[1].message, "last");
}

TEST(DiagnosticLog, StoresNoSecrets) {
  LogFixture f;
  f.log.addError("Incoming link add download", "DebridException",
                 "GET https://user:hunter2@api.debrid.test/unlock?apikey=SECRET123&link=x failed\n"
                 "Authorization: Bearer abcdef123456",
                 QString("#0 fetch(token=tok_999)"), QString("proxy http://bob:pw@10.0.0.1:8080 rejected"));
  const QString stored = JsonFilePreferencesStore(f.path).getStringList("diagnostic_logs")->join("\n");
  for (const char* secret : {"hunter2", "SECRET123", "abcdef123456", "tok_999", "bob:pw", "link=x"}) {
    EXPECT_FALSE(f.log.state()[0].message.contains(secret)) << secret;
    EXPECT_FALSE(stored.contains(secret)) << secret;
  }
  EXPECT_TRUE(f.log.state()[0].message.contains("https://api.debrid.test/unlock?__redacted__"));
}

TEST(LogRedaction, RemovesCredentialsAndKeepsTheRest) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"fetch https://cdn.test/file.zip?sig=abc&exp=1 failed",
       "fetch https://cdn.test/file.zip?__redacted__ failed"},
      {"see https://cdn.test/a#frag-token", "see https://cdn.test/a"},
      {"socks5://alice:s3cret@proxy.test:1080 down", "socks5://proxy.test:1080 down"},
      {"http://proxy.test:8080/ ok", "http://proxy.test:8080/ ok"},
      {"Authorization: Bearer eyJhbGciOi.x.y", "Authorization: <redacted>"},
      {"proxy-authorization: Basic dXNlcjpwYXNz\nnext line", "proxy-authorization: <redacted>\nnext line"},
      {"Cookie: sid=1; csrftoken=2", "Cookie: <redacted>"},
      {"Set-Cookie: a=b", "Set-Cookie: <redacted>"},
      {"x-goog-api-key: AIzaXYZ", "x-goog-api-key: <redacted>"},
      {"sent bearer abcdef0123456789 to server", "sent bearer <redacted> to server"},
      {"login failed: password=hunter2 user=bob", "login failed: password=<redacted> user=bob"},
      {"api_key: k-123, retry", "api_key: <redacted>, retry"},
      {"login failed: token='abc 123' user=bob", "login failed: token=<redacted> user=bob"},
      {R"(config password: "hunter 2" rejected)", "config password: <redacted> rejected"},
      {R"(secret="a\"b" end)", "secret=<redacted> end"},
      {R"({"access_token":"at-1","expires":3600})", R"({"access_token":"<redacted>","expires":3600})"},
      {"Server returned HTTP 503", "Server returned HTTP 503"},
      {"magnet:?xt=urn:btih:abc&dn=file", "magnet:?xt=urn:btih:abc&dn=file"},
      {"author: Bob", "author: Bob"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactForLog(c.in).toStdString(), c.out) << c.in;
}
