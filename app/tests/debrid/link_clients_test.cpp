// The four link clients against recorded replies: status mapping, envelopes, unlock results,
// account details and host lists.
#include "debrid_fixture.h"

#include <QCoreApplication>
#include <QTimeZone>

namespace kestrin::debrid_test {
namespace {

using Id = DebridProviderId;
using Kind = DebridErrorKind;

// The tests that must hold for every service loop over this list. A service added here also needs
// a case in both path functions below, or its replies would be scripted for an empty path.
constexpr std::array<Id, 4> kAll{Id::realDebrid, Id::allDebrid, Id::premiumize, Id::torBox};

// The path of each service's account check and unlock call.
std::string validatePath(Id id) {
  // There is no default case, so a compiler that warns about unhandled enumerators points here
  // when the enum grows. The return after the switch covers values outside the listed ones.
  switch (id) {
    case Id::realDebrid:
      return "/rest/1.0/user";
    case Id::allDebrid:
      return "/v4/user";
    case Id::premiumize:
      return "/api/account/info";
    case Id::torBox:
      return "/v1/api/user/me";
  }
  return {};
}
std::string unlockPath(Id id) {
  switch (id) {
    case Id::realDebrid:
      return "/rest/1.0/unrestrict/link";
    case Id::allDebrid:
      return "/v4/link/unlock";
    case Id::premiumize:
      return "/api/transfer/directdl";
    case Id::torBox:
      return "/v1/api/webdl/createwebdownload";
  }
  return {};
}

// The text contains the word SECRET so that a test can search an error string for it and notice a
// leaked token.
const QString kToken = QStringLiteral("tok-SECRET-1234");
// The query holds "?", "=", "&" and a space on purpose: each must be escaped when the link travels
// as a form value, and the request test compares the exact result.
const QString kLink = QStringLiteral("https://rapidgator.net/file/abc?x=1&y=a b");

// Adds nothing to the fixture; it gives the suite its own name. GoogleTest builds a new fixture
// object for each test, so the order of the tests should not matter.
class LinkClients : public DebridFixture {};

// One reply with the outcome that both the account check and the unlock must report for it. The
// name is used in the failure trace.
struct StatusRow {
  const char* name;
  kt::FakeAnswer answer;
  Kind kind;
  const char* message;
};

// The status is judged before the body: the 503 row carries plain text yet counts as temporary,
// not as malformed. With status 200 the top level must be a JSON object, so even a list holding a
// success entry is refused. A dropped connection has no status at all and gets its own message.
std::vector<StatusRow> statusRows() {
  return {
      {"401", kt::FakeAnswer::json(R"({"error":"bad_token"})", 401), Kind::auth, "Authentication failed"},
      {"403", kt::FakeAnswer::json(R"({"error":"permission_denied"})", 403), Kind::auth,
       "Authentication failed"},
      {"429", kt::FakeAnswer::json(R"({"error":"too_many_requests"})", 429), Kind::temporary,
       "Provider busy, try again later"},
      {"503", kt::FakeAnswer::json("Service Unavailable", 503), Kind::temporary,
       "Provider busy, try again later"},
      {"200 empty", kt::FakeAnswer::json(""), Kind::unknown, "Malformed response from provider"},
      {"200 list", kt::FakeAnswer::json(R"([{"status":"success"}])"), Kind::unknown,
       "Malformed response from provider"},
      {"200 not JSON", kt::FakeAnswer::json("<html>maintenance</html>"), Kind::unknown,
       "Malformed response from provider"},
      {"dropped connection", kt::FakeAnswer::dropped(), Kind::unknown, "Network error"},
  };
}

TEST_F(LinkClients, MapsStatusesAndBadBodiesTheSameWayForEveryService) {
  for (const Id id : kAll) {
    for (const auto& row : statusRows()) {
      SCOPED_TRACE(std::string(providerName(id)) + " " + row.name);
      // Both calls get the same answer, so one row checks two code paths: 4 services times 8 rows
      // make 32 combinations. For TorBox the scripted unlock path is the first step of several,
      // and a failure there already decides the result.
      server.set(validatePath(id), row.answer);
      server.set(unlockPath(id), row.answer);
      const auto validated = run(link(id).validate(kToken));
      EXPECT_EQ(validated.kind, row.kind);
      EXPECT_EQ(textOf(validated.message), row.message);
      const auto unlocked = run(link(id).unrestrict(kToken, kLink));
      EXPECT_EQ(unlocked.kind, row.kind);
      EXPECT_EQ(textOf(unlocked.message), row.message);
      // The technical text may end up in logs, so it must not carry the token, whichever way the
      // call failed.
      EXPECT_EQ(unlocked.what.find("SECRET"), std::string::npos) << unlocked.what;
    }
  }
}

// A 500 is handled differently from the 503 above: it is not reported as busy, and the JSON body
// is still read for the real reason.
TEST_F(LinkClients, LetsTheServiceEnvelopeDecideA500) {
  struct Row {
    Id id;
    const char* body;
    Kind kind;
    const char* message;
  };
  // Where the service has an envelope, its own text becomes the message. TorBox splits the two
  // roles: the error code BAD_TOKEN selects the auth kind, while the detail field supplies the
  // words shown.
  const std::vector<Row> rows{
      // Real-Debrid has no envelope: the missing link decides.
      {Id::realDebrid, R"({"error":"hoster_unavailable","error_code":19})", Kind::unsupportedOrDead,
       "No direct link returned"},
      {Id::allDebrid, R"({"status":"error","error":{"code":"LINK_DOWN","message":"This link is dead"}})",
       Kind::unsupportedOrDead, "This link is dead"},
      {Id::premiumize, R"({"status":"error","message":"Hoster not supported"})", Kind::unsupportedOrDead,
       "Hoster not supported"},
      {Id::torBox, R"({"success":false,"error":"BAD_TOKEN","detail":"Token is invalid"})", Kind::auth,
       "Token is invalid"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(providerName(row.id));
    server.set(unlockPath(row.id), kt::FakeAnswer::json(row.body, 500));
    const auto o = run(link(row.id).unrestrict(kToken, kLink));
    EXPECT_EQ(o.kind, row.kind);
    EXPECT_EQ(textOf(o.message), row.message);
  }
}

TEST_F(LinkClients, ReadsAllDebridErrorCodesByPrefixOrExactly) {
  // The rows pin down how far a code may differ. LINK_HOST_NOT_SUPPORTED_FREE still counts as
  // unsupported because of how it begins, but LINK_DOWN has to match in full, so
  // LINK_DOWN_TEMPORARILY falls through to unknown, as does an empty code.
  const std::vector<std::pair<const char*, Kind>> rows{
      {"AUTH_BAD_APIKEY", Kind::auth},
      {"AUTH_BLOCKED", Kind::auth},
      {"LINK_HOST_NOT_SUPPORTED", Kind::unsupportedOrDead},
      {"LINK_HOST_NOT_SUPPORTED_FREE", Kind::unsupportedOrDead},
      {"LINK_DOWN", Kind::unsupportedOrDead},
      {"LINK_HOST_UNAVAILABLE", Kind::unsupportedOrDead},
      {"LINK_DOWN_TEMPORARILY", Kind::unknown},
      {"MUST_BE_PREMIUM", Kind::unknown},
      {"", Kind::unknown},
  };
  for (const auto& [code, kind] : rows) {
    SCOPED_TRACE(code);
    // The code is pasted into the JSON unescaped, so rows must not contain quotes or backslashes.
    // The message stays the same in each row, which shows that it is passed on whatever kind the
    // code selects.
    server.set("/v4/link/unlock", kt::FakeAnswer::json(std::string(R"({"status":"error","error":{"code":")") +
                                                       code + R"(","message":"says the service"}})"));
    const auto o = run(link(Id::allDebrid).unrestrict(kToken, kLink));
    EXPECT_EQ(o.kind, kind);
    EXPECT_EQ(textOf(o.message), "says the service");
  }
  // Here the error is a plain string instead of an object, so there is neither a code nor a
  // message to read and the fallback text is used.
  server.set("/v4/link/unlock", kt::FakeAnswer::json(R"({"status":"error","error":"flat"})"));
  EXPECT_EQ(textOf(run(link(Id::allDebrid).unrestrict(kToken, kLink)).message), "Unknown error");
  // The envelope reports success, but data is a list where an object is needed. That counts as a
  // broken reply, not as a dead link.
  server.set("/v4/link/unlock", kt::FakeAnswer::json(R"({"status":"success","data":[]})"));
  const auto noData = run(link(Id::allDebrid).unrestrict(kToken, kLink));
  EXPECT_EQ(noData.kind, Kind::unknown);
  EXPECT_EQ(textOf(noData.message), "Missing data in response");
}

TEST_F(LinkClients, ReadsPremiumizeAndTorBoxErrorsByTheirWords) {
  // These replies carry no error code, so the kind comes from the wording. Case and a closing full
  // stop make no difference: "invalid api KEY." is still an auth error. Text without a known login
  // phrase counts as unsupported or dead.
  const std::vector<std::pair<const char*, Kind>> premiumize{
      {"Invalid API key", Kind::auth},
      {"invalid api KEY.", Kind::auth},
      {"Not logged in.", Kind::auth},
      {"Hoster is not supported", Kind::unsupportedOrDead},
  };
  for (const auto& [message, kind] : premiumize) {
    SCOPED_TRACE(message);
    server.set("/api/transfer/directdl",
               kt::FakeAnswer::json(std::string(R"({"status":"error","message":")") + message + "\"}"));
    const auto o = run(link(Id::premiumize).unrestrict(kToken, kLink));
    EXPECT_EQ(o.kind, kind);
    EXPECT_EQ(textOf(o.message), message);
  }
  server.set("/api/transfer/directdl", kt::FakeAnswer::json(R"({"status":"error"})"));
  EXPECT_EQ(textOf(run(link(Id::premiumize).unrestrict(kToken, kLink)).message), "Unknown error");

  // TorBox codes are compared with their case: BAD_TOKEN means auth, while bad_token is treated
  // like any other refusal.
  const std::vector<std::pair<const char*, Kind>> torbox{
      {"NO_AUTH", Kind::auth},
      {"BAD_TOKEN", Kind::auth},
      {"bad_token", Kind::unsupportedOrDead},
      {"DOWNLOAD_SERVER_ERROR", Kind::unsupportedOrDead},
  };
  for (const auto& [code, kind] : torbox) {
    SCOPED_TRACE(code);
    // This goes through the account check instead of an unlock, which shows that the envelope is
    // read the same way there.
    server.set("/v1/api/user/me", kt::FakeAnswer::json(std::string(R"({"success":false,"error":")") + code +
                                                       R"(","detail":"d"})"));
    const auto o = run(link(Id::torBox).validate(kToken));
    EXPECT_EQ(o.kind, kind);
    EXPECT_EQ(textOf(o.message), "d");
  }
}

TEST_F(LinkClients, UnlocksRecordedLinksWithNameAndSize) {
  // No reply is scripted here, so the fake server answers with its recorded ones, including the
  // several steps TorBox needs.
  for (const Id id : kAll) {
    SCOPED_TRACE(providerName(id));
    const auto o = run(link(id).unrestrict(kToken, kLink));
    ASSERT_TRUE(o.ok()) << o.what;
    EXPECT_EQ(textOf(o.value->url), url("/files/movie.mkv"));
    EXPECT_EQ(o.value->filename, QStringLiteral("movie.mkv"));
    EXPECT_EQ(o.value->filesize, kt::FakeDebridServer::kMovieSize);
    EXPECT_TRUE(o.value->headers.isEmpty());
  }
}

TEST_F(LinkClients, SendsTheTokenTheWayEachServiceExpects) {
  // All unlocks run first and must succeed, because the checks below take the first recorded
  // request of each path and would throw if it were missing.
  for (const Id id : kAll) ASSERT_TRUE(run(link(id).unrestrict(kToken, kLink)).ok());

  const auto rd = server.requests_for("/rest/1.0/unrestrict/link").at(0);
  EXPECT_EQ(rd.method, "POST");
  EXPECT_EQ(rd.header("Authorization"), "Bearer tok-SECRET-1234");
  EXPECT_EQ(rd.header("Content-Type"), "application/x-www-form-urlencoded");
  // The "&" inside the link has to become %26, otherwise y would arrive as a separate form field
  // and the link would be cut short. A space becomes %20, not a plus sign.
  EXPECT_EQ(rd.body, "link=https%3A%2F%2Frapidgator.net%2Ffile%2Fabc%3Fx%3D1%26y%3Da%20b");
  EXPECT_EQ(server.requests_for("/v4/link/unlock").at(0).header("Authorization"), "Bearer tok-SECRET-1234");

  const auto pm = server.requests_for("/api/transfer/directdl").at(0);
  // Premiumize takes the token in the query as apikey, so the header must be absent.
  EXPECT_FALSE(pm.header("Authorization"));
  EXPECT_EQ(pm.target, "/api/transfer/directdl?apikey=tok-SECRET-1234");
  // Searching backwards from position 0 is a starts-with test; the rest of the body is not
  // compared.
  EXPECT_EQ(pm.body.rfind("src=https%3A%2F%2Frapidgator.net", 0), 0U) << pm.body;

  EXPECT_EQ(server.requests_for("/v1/api/webdl/createwebdownload").at(0).header("Authorization"),
            "Bearer tok-SECRET-1234");
  // The unlock is a chain: creating the download yields the id 77, the list is asked for that id,
  // and the file id 5 found there goes into the final link request.
  EXPECT_EQ(server.requests_for("/v1/api/webdl/mylist").at(0).target, "/v1/api/webdl/mylist?id=77");
  const auto tb = server.requests_for("/v1/api/webdl/requestdl").at(0);
  // This call carries the token in the query, unlike the create call, which uses the header.
  EXPECT_FALSE(tb.header("Authorization"));
  EXPECT_EQ(tb.target, "/v1/api/webdl/requestdl?token=tok-SECRET-1234&web_id=77&file_id=5");
}

TEST_F(LinkClients, RefusesADirectLinkThatIsNotAbsoluteHttp) {
  struct Row {
    Id id;
    std::string path;
    std::string body;
    const char* message;
  };
  // Every reply reports success, so the link alone causes the refusal: a wrong scheme, a relative
  // path or an empty string. Premiumize is tried both with a location and with a content list. The
  // TorBox row replaces just the last step, leaving the earlier ones to the recorded replies. The
  // body with "alert(1)" needs the j delimiter because it contains the characters that would end a
  // plain raw string.
  const std::vector<Row> rows{
      {Id::realDebrid, "/rest/1.0/unrestrict/link", R"({"download":"file:///etc/passwd","filename":"x"})",
       "No direct link returned"},
      {Id::realDebrid, "/rest/1.0/unrestrict/link", R"({"download":"/files/relative.bin"})",
       "No direct link returned"},
      {Id::allDebrid, "/v4/link/unlock", R"({"status":"success","data":{"link":"ftp://host/file"}})",
       "No direct link returned"},
      {Id::allDebrid, "/v4/link/unlock", R"({"status":"success","data":{"link":""}})",
       "No direct link returned"},
      {Id::premiumize, "/api/transfer/directdl", R"j({"status":"success","location":"javascript:alert(1)"})j",
       "No direct link returned"},
      {Id::premiumize, "/api/transfer/directdl",
       R"({"status":"success","content":[{"link":"file:///tmp/x","path":"x"}]})", "No direct link returned"},
      {Id::torBox, "/v1/api/webdl/requestdl", R"({"success":true,"data":"file:///etc/shadow"})",
       "TorBox did not return a download link"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    server.set(row.path, kt::FakeAnswer::json(row.body));
    const auto o = run(link(row.id).unrestrict(kToken, kLink));
    EXPECT_FALSE(o.ok());
    EXPECT_EQ(textOf(o.message), row.message);
    server.reset(row.path);
  }
}

TEST_F(LinkClients, ReadsPremiumizeContentWhenThereIsNoLocation) {
  // The path is kept whole as the file name, folder included. The magnet client for the same
  // service cuts it down to the last part.
  server.set(
      "/api/transfer/directdl",
      kt::FakeAnswer::json(
          R"({"status":"success","content":[{"path":"Folder/a.bin","size":12,"link":"https://cdn.example/a"}]})"));
  const auto o = run(link(Id::premiumize).unrestrict(kToken, kLink));
  ASSERT_TRUE(o.ok()) << o.what;
  EXPECT_EQ(o.value->url, QStringLiteral("https://cdn.example/a"));
  EXPECT_EQ(o.value->filename, QStringLiteral("Folder/a.bin"));
  EXPECT_EQ(o.value->filesize, 12);
}

TEST_F(LinkClients, ReadsAccountDetails) {
  struct Row {
    Id id;
    QDateTime premiumUntil;
    const char* label;
    const char* note;
  };
  // The expected times are instants in UTC, whatever form the service sends. The AllDebrid row,
  // for instance, is Unix time 1700000000.
  const std::vector<Row> rows{
      {Id::realDebrid, QDateTime(QDate(2027, 3, 1), QTime(12, 0), Qt::UTC), "rd-user", "1200 points"},
      {Id::allDebrid, QDateTime(QDate(2023, 11, 14), QTime(22, 13, 20), Qt::UTC), "ad-user", "42 points"},
      {Id::premiumize, QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC), "1234567", "Fair-use 13% used"},
      {Id::torBox, QDateTime(QDate(2027, 1, 31), QTime(0, 0), Qt::UTC), "tb@example.com", "1.2 GB used"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(providerName(row.id));
    const auto o = run(link(row.id).validate(kToken));
    ASSERT_TRUE(o.ok()) << o.what;
    // The expiry is optional and is dereferenced on the next line, so a missing one has to stop
    // the test here.
    ASSERT_TRUE(o.value->premiumUntil);
    EXPECT_EQ(o.value->premiumUntil->toUTC(), row.premiumUntil);
    EXPECT_EQ(o.value->label, QString::fromLatin1(row.label));
    EXPECT_EQ(o.value->note, QString::fromLatin1(row.note));
  }
}

TEST_F(LinkClients, TakesAnAccountReplyWithoutDetailsAsConnected) {
  server.set("/rest/1.0/user", kt::FakeAnswer::json("{}"));
  const auto rd = run(link(Id::realDebrid).validate(kToken));
  ASSERT_TRUE(rd.ok());
  // Equality with a default-constructed value proves that no field was filled with a made-up label
  // or note.
  EXPECT_EQ(*rd.value, DebridAccountInfo{});
  // An expiry of 0 means that there is none; taken literally it would show up as a date in 1970.
  server.set("/v4/user", kt::FakeAnswer::json(R"({"status":"success","data":{"user":{"premiumUntil":0}}})"));
  const auto ad = run(link(Id::allDebrid).validate(kToken));
  ASSERT_TRUE(ad.ok());
  EXPECT_FALSE(ad.value->premiumUntil);
}

TEST_F(LinkClients, ListsSupportedHostsLowerCased) {
  const QSet<QString> rdHosts{"rapidgator.net", "uptobox.com"};
  // The value is an optional compared with a set, so a failed request does not match either, even
  // where the expected set is empty.
  EXPECT_EQ(run(link(Id::realDebrid).supportedHosts(kToken)).value, rdHosts);
  const QSet<QString> adHosts{"rapidgator.net", "rg.to", "uptobox.com"};
  EXPECT_EQ(run(link(Id::allDebrid).supportedHosts(kToken)).value, adHosts);
  EXPECT_EQ(run(link(Id::premiumize).supportedHosts(kToken)).value, rdHosts);
  // TorBox spells the key three ways; a domain under two of them counts once.
  const QSet<QString> tbHosts{"rapidgator.net", "odd.example", "twice.example"};
  EXPECT_EQ(run(link(Id::torBox).supportedHosts(kToken)).value, tbHosts);

  // A field of the wrong type, here text instead of a list, gives an empty set and not an error.
  // The TorBox reply below does the same with an object.
  server.set("/api/services/list", kt::FakeAnswer::json(R"({"status":"success","directdl":"none"})"));
  EXPECT_EQ(run(link(Id::premiumize).supportedHosts(kToken)).value, QSet<QString>{});
  server.set("/v1/api/webdl/hosters", kt::FakeAnswer::json(R"({"success":true,"data":{}})"));
  EXPECT_EQ(run(link(Id::torBox).supportedHosts(kToken)).value, QSet<QString>{});
}

TEST_F(LinkClients, FailsWithATypeErrorForASizeGivenAsText) {
  // The link itself is good, so the text size alone makes the unlock fail. The failure arrives
  // through otherError, apart from the classified provider errors.
  server.set("/rest/1.0/unrestrict/link",
             kt::FakeAnswer::json(R"({"download":"https://cdn.example/a","filesize":"1024"})"));
  const auto o = run(link(Id::realDebrid).unrestrict(kToken, kLink));
  EXPECT_FALSE(o.ok());
  EXPECT_TRUE(o.otherError);
}

TEST_F(LinkClients, WaitsForTorBoxUntilTheFileIsThere) {
  // The second reply has just download_present, which is enough to end the wait without
  // download_finished.
  const auto notReady = kt::FakeAnswer::json(R"({"success":true,"data":{"download_finished":false}})");
  const auto ready = kt::FakeAnswer::json(R"({"success":true,"data":{"download_present":true}})");
  server.set_sequence("/v1/api/webdl/mylist", {notReady, ready});
  const auto second = run(link(Id::torBox).unrestrict(kToken, kLink));
  ASSERT_TRUE(second.ok()) << second.what;
  EXPECT_EQ(server.requests_for("/v1/api/webdl/mylist").size(), 2U);
  // Two polls have one wait between them: the first poll is sent without delay.
  EXPECT_EQ(waits, 1);
  // Without a file list, file 0 is asked for and no name or size is known.
  EXPECT_EQ(server.requests_for("/v1/api/webdl/requestdl").at(0).target,
            "/v1/api/webdl/requestdl?token=tok-SECRET-1234&web_id=77&file_id=0");
  EXPECT_FALSE(second.value->filename);

  // The request log and the counter still hold the first half, so both are cleared before the
  // second set of counts.
  server.clear_requests();
  waits = 0;
  // A refusing envelope during polling counts as "not ready yet". The single reply is served for
  // each of the three polls.
  server.set_sequence("/v1/api/webdl/mylist", {kt::FakeAnswer::json(R"({"success":false})")});
  const auto never = run(link(Id::torBox).unrestrict(kToken, kLink));
  EXPECT_EQ(never.kind, Kind::temporary);
  EXPECT_EQ(textOf(never.message), "TorBox is still fetching the file \u2014 try again shortly");
  EXPECT_EQ(server.requests_for("/v1/api/webdl/mylist").size(), 3U);
  // No wait follows the last poll: three polls, two waits, then the temporary error without asking
  // for a link.
  EXPECT_EQ(waits, 2);
  EXPECT_TRUE(server.requests_for("/v1/api/webdl/requestdl").empty());
}

TEST_F(LinkClients, StopsPollingTorBoxWhenTheClientsGoAway) {
  server.set("/v1/api/webdl/mylist", kt::FakeAnswer::json(R"({"success":true,"data":{}})"));
  // The future is kept instead of being passed to run, because this call is not meant to finish.
  QFuture<DebridUnlockResult> pending = link(Id::torBox).unrestrict(kToken, kLink);
  // The clients may go only once the first poll has been answered and the next one is waiting on
  // the fake clock; earlier, the test would not reach the polling timer.
  ASSERT_TRUE(processUntil([&] { return clock.pendingTimers() > 0; }));
  links.reset();
  // Gives a left-over timer the chance to fire. The loop after it is bounded because the test
  // looks for something that must not happen, so there is no event to wait for.
  clock.advance(std::chrono::seconds(2));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(server.requests_for("/v1/api/webdl/mylist").size(), 1U);
  // The future stays unfinished when the clients are destroyed, so code that blocks on it would
  // hang.
  EXPECT_FALSE(pending.isFinished());
}

TEST_F(LinkClients, StopsWaitingForTorBoxOnARequestFailure) {
  // An HTTP error ends the polling at once, unlike a success of false in the envelope, which is
  // retried.
  server.set("/v1/api/webdl/mylist", kt::FakeAnswer::json("{}", 401));
  const auto o = run(link(Id::torBox).unrestrict(kToken, kLink));
  EXPECT_EQ(o.kind, Kind::auth);
  EXPECT_EQ(server.requests_for("/v1/api/webdl/mylist").size(), 1U);
  EXPECT_EQ(waits, 0);
}

TEST_F(LinkClients, NeedsATorBoxDownloadId) {
  // Both later steps are addressed by this id, so without it the chain ends with an error of its
  // own.
  server.set("/v1/api/webdl/createwebdownload", kt::FakeAnswer::json(R"({"success":true,"data":{}})"));
  const auto o = run(link(Id::torBox).unrestrict(kToken, kLink));
  EXPECT_EQ(o.kind, Kind::unknown);
  EXPECT_EQ(textOf(o.message), "TorBox did not return a download id");
}

}  // namespace
}  // namespace kestrin::debrid_test
