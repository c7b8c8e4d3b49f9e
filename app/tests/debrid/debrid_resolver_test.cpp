// Picking the account that unlocks a hoster link, against the fake services.
#include "core/preferences_store.h"
#include "core/secure_store.h"
#include "debrid/application/debrid_controller.h"
#include "debrid/application/debrid_link_resolver.h"
#include "debrid/application/debrid_services.h"
#include "debrid_fixture.h"
#include "settings/diagnostic_log_controller.h"
#include "settings/settings_controller.h"

#include <QTemporaryDir>

#include <map>

namespace kestrin::debrid_test {
namespace {

using Id = DebridProviderId;
using Kind = DebridErrorKind;

// Its host matches the host sets in the tests below, and its text is compared as sent in the
// fallback test.
const QString kLink = QStringLiteral("https://rapidgator.net/file/abc");

DebridAccount connected(QSet<QString> hosts) {
  // An account counts as connected here by having info, even empty info, and no error.
  return DebridAccount{.info = DebridAccountInfo{}, .hosts = std::move(hosts)};
}

// Drives the resolver through plain members in place of the settings, the accounts and the token
// vault, while the unlock requests still go to the fake server.
class Resolver : public DebridFixture {
 protected:
  Resolver() {
    DebridLinkResolver::Callbacks cb;
    // The callbacks read the members through this at each call, so a test can change them between
    // two links without building a new resolver.
    cb.enabled = [this] { return enabled; };
    cb.accounts = [this] { return accounts; };
    cb.priority = [this] { return priority; };
    cb.providerFor = [this](Id id) { return links->providerFor(id); };
    cb.tokenFor = [this](Id id) {
      QPromise<std::optional<QString>> p;
      // The promise is started, filled and finished before its future is returned, so the token is
      // available at once. A missing token is an empty result and not a failed future.
      p.start();
      const auto it = tokens.find(id);
      // The explicit optional gives both branches a common type; nullopt and a QString have none.
      p.addResult(it == tokens.end() ? std::nullopt : std::optional<QString>(it->second));
      p.finish();
      return p.future();
    };
    cb.log = [this](const QString& line) { lines.push_back(line); };
    cb.isActive = [this](Id id) { return !disabled.contains(id); };
    resolver = std::make_unique<DebridLinkResolver>(std::move(cb));
  }

  // A failed future is reported as a test failure and replaced by an empty resolution, so callers
  // can read the fields without a further check.
  DebridResolution resolve(const QString& link) {
    const auto o = run(resolver->resolve(link));
    EXPECT_TRUE(o.ok()) << o.what;
    return o.value.value_or(DebridResolution{});
  }

  bool enabled = true;
  DebridAccounts accounts;
  std::vector<Id> priority;
  // Every service has a token from the start; a test that needs one missing erases it.
  std::map<Id, QString> tokens{
      {Id::realDebrid, "rd"}, {Id::allDebrid, "ad"}, {Id::premiumize, "pm"}, {Id::torBox, "tb"}};
  QSet<Id> disabled;
  std::vector<QString> lines;
  // Last member, so it is destroyed before the members that its callbacks read.
  std::unique_ptr<DebridLinkResolver> resolver;
};

TEST_F(Resolver, AttemptsNothingWhenDebridIsOffOrTheLinkHasNoHost) {
  // This account would cover the first row's link, so only the setting can be what stops that one.
  accounts = accounts.with(Id::realDebrid, connected({"rapidgator.net"}));
  struct Row {
    const char* name;
    bool enabled;
    QString link;
  };
  const std::vector<Row> rows{
      {"debrid off", false, kLink},
      {"a magnet", true, "magnet:?xt=urn:btih:abc"},
      {"a bare word", true, "rapidgator"},
      {"an empty host", true, "file:///tmp/x"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    enabled = row.enabled;
    const auto r = resolve(row.link);
    EXPECT_FALSE(r.attempted);
    EXPECT_FALSE(r.unlock);
    EXPECT_FALSE(r.host);
  }
  // Checked after the loop, so it covers all rows together: none may have sent a request or
  // written a line.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(lines.empty());
}

TEST_F(Resolver, AttemptsNothingWithoutAConnectedActiveAccount) {
  // One account has only an error and the other is connected but switched off. Either alone would
  // leave nothing to try, for a different reason.
  accounts = accounts.with(Id::realDebrid, DebridAccount{.error = "Authentication failed"})
                 .with(Id::allDebrid, connected({"rapidgator.net"}));
  disabled = {Id::allDebrid};
  const auto r = resolve(kLink);
  EXPECT_FALSE(r.attempted);
  // The host is left out here although the link has one. It is reported once at least one active
  // account exists, as the next test shows.
  EXPECT_FALSE(r.host);
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Resolver, WritesOneLineWhenNoAccountCoversTheHost) {
  // An account with an empty host set covers nothing; the set is not read as "no limits".
  accounts = accounts.with(Id::realDebrid, connected({"uptobox.com"})).with(Id::torBox, connected({}));
  const auto r = resolve("https://NotRapidgator.net/x");
  EXPECT_FALSE(r.attempted);
  // The host is given in lower case, whatever the case in the link.
  EXPECT_EQ(r.host, QStringLiteral("notrapidgator.net"));
  EXPECT_FALSE(r.providerName);
  // One line for the whole link, not one for each of the two accounts.
  EXPECT_EQ(lines, std::vector<QString>{"notrapidgator.net: not supported by connected accounts"});
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Resolver, TakesTheFirstSuitableAccount) {
  struct Row {
    const char* name;
    std::vector<Id> inserted;
    std::vector<Id> priority;
    QSet<Id> disabled;
    Id winner;
  };
  // In the third row TorBox is both first and preferred but disabled, so Real-Debrid wins. In the
  // fourth the preferred TorBox has no account, so the order of insertion decides and AllDebrid
  // wins.
  const std::vector<Row> rows{
      {"insertion order", {Id::torBox, Id::realDebrid}, {}, {}, Id::torBox},
      {"priority first", {Id::torBox, Id::realDebrid}, {Id::realDebrid}, {}, Id::realDebrid},
      {"disabled skipped", {Id::torBox, Id::realDebrid}, {Id::torBox}, {Id::torBox}, Id::realDebrid},
      {"priority names a service not connected",
       {Id::allDebrid, Id::premiumize},
       {Id::torBox},
       {},
       Id::allDebrid},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Cleared for each row, because the order in which accounts are added is part of what is
    // tested.
    accounts = {};
    for (const Id id : row.inserted) accounts = accounts.with(id, connected({"rapidgator.net"}));
    priority = row.priority;
    disabled = row.disabled;
    // The whole list is compared below, so a line left from an earlier row would break the
    // comparison.
    lines.clear();
    const auto r = resolve("https://www.rapidgator.net/file/abc");
    // Fatal, because the unlock is dereferenced a few lines further down.
    ASSERT_TRUE(r.unlock);
    EXPECT_TRUE(r.attempted);
    EXPECT_EQ(r.providerName, debridProviderDisplayName(row.winner));
    EXPECT_EQ(textOf(r.unlock->url), url("/files/movie.mkv"));
    EXPECT_EQ(lines, std::vector<QString>{"www.rapidgator.net \u2192 " +
                                          debridProviderDisplayName(row.winner) + ": unlocked \u2713"});
  }
}

TEST_F(Resolver, FallsBackWhenTheFirstAccountFails) {
  accounts = accounts.with(Id::realDebrid, connected({"rapidgator.net"}))
                 .with(Id::allDebrid, connected({"rapidgator.net"}));
  // Only the first service answers with an error, so the second account is tried.
  server.set("/rest/1.0/unrestrict/link", kt::FakeAnswer::json("{}", 503));
  const auto r = resolve(kLink);
  ASSERT_TRUE(r.unlock);
  EXPECT_EQ(r.providerName, QStringLiteral("AllDebrid"));
  // Only the outcome is logged: the failed attempt at the first service leaves no line once
  // another account has succeeded.
  EXPECT_EQ(lines, std::vector<QString>{"rapidgator.net \u2192 AllDebrid: unlocked \u2713"});
  // The link goes to the service exactly as given.
  EXPECT_EQ(server.requests_for("/v4/link/unlock").at(0).body,
            "link=https%3A%2F%2Frapidgator.net%2Ffile%2Fabc");
}

TEST_F(Resolver, NamesTheLastTriedAccountWhenAllFail) {
  accounts = accounts.with(Id::realDebrid, connected({"rapidgator.net"}))
                 .with(Id::allDebrid, connected({"rapidgator.net"}));
  server.set("/rest/1.0/unrestrict/link", kt::FakeAnswer::json("{}", 503));
  // The two services fail in different ways, which makes it visible whose error is reported.
  server.set("/v4/link/unlock",
             kt::FakeAnswer::json(R"({"status":"error","error":{"code":"LINK_DOWN","message":"dead"}})"));
  const auto r = resolve(kLink);
  EXPECT_FALSE(r.unlock);
  EXPECT_TRUE(r.attempted);
  EXPECT_EQ(r.providerName, QStringLiteral("AllDebrid"));
  // The kind belongs to the last attempt: LINK_DOWN from AllDebrid gives unsupportedOrDead, and
  // the 503 from the first service is no longer visible.
  EXPECT_EQ(r.errorKind, Kind::unsupportedOrDead);
  EXPECT_EQ(lines, std::vector<QString>{"rapidgator.net \u2192 AllDebrid: failed (unsupportedOrDead)"});
}

TEST_F(Resolver, CountsAVanishedTokenAsAnAttempt) {
  accounts = accounts.with(Id::premiumize, connected({"rapidgator.net"}));
  // The account is still listed as connected, but its token cannot be found when the link is
  // resolved.
  tokens.erase(Id::premiumize);
  const auto r = resolve(kLink);
  EXPECT_TRUE(r.attempted);
  EXPECT_EQ(r.errorKind, Kind::unknown);
  EXPECT_EQ(r.providerName, QStringLiteral("Premiumize"));
  // Without a token the service is not called, yet the result and the log name it like a failed
  // unlock.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(lines, std::vector<QString>{"rapidgator.net \u2192 Premiumize: failed (unknown)"});
}

TEST(DebridHostMatching, CoversSubdomainsButNotLookalikes) {
  const QSet<QString> hosts{"rapidgator.net"};
  EXPECT_TRUE(DebridLinkResolver::hostSupported("rapidgator.net", hosts));
  EXPECT_TRUE(DebridLinkResolver::hostSupported("www.rapidgator.net", hosts));
  EXPECT_FALSE(DebridLinkResolver::hostSupported("notrapidgator.net", hosts));
  EXPECT_FALSE(DebridLinkResolver::hostSupported("rapidgator.net.evil", hosts));
  // Outer spaces are ignored, and scheme and host are matched without regard to case.
  EXPECT_EQ(DebridLinkResolver::hostOf("  HTTPS://Rapidgator.NET/file "), QStringLiteral("rapidgator.net"));
  // A raw space in the path does not make the link unusable; the host is still found.
  EXPECT_EQ(DebridLinkResolver::hostOf("https://rapidgator.net/file/a b.zip"),
            QStringLiteral("rapidgator.net"));
  EXPECT_FALSE(DebridLinkResolver::hostOf("magnet:?xt=urn:btih:abc"));
  // Without a scheme there is no host, even though the text begins with a known one.
  EXPECT_FALSE(DebridLinkResolver::hostOf("rapidgator.net/file"));
}

TEST(DebridApply, LaysTheUnlockOverTheDownload) {
  const HeaderMap headers{{"Referer", "https://a"}, {"X-Keep", "1"}};
  // With no unlock the address and headers pass through unchanged and no provider is named.
  const auto untouched = applyDebrid(headers, std::nullopt, "https://host/f", std::nullopt);
  EXPECT_EQ(untouched.url, QStringLiteral("https://host/f"));
  EXPECT_EQ(untouched.requestHeaders.entries(), headers.entries());
  EXPECT_FALSE(untouched.providerName);
  const DebridUnlockResult unlock{
      .url = "https://cdn/f", .filename = "f.bin", .filesize = 5, .headers = {{"Referer", "https://b"}}};
  const auto applied = applyDebrid(headers, QStringLiteral("TorBox"), "https://host/f", unlock);
  EXPECT_EQ(applied.url, QStringLiteral("https://cdn/f"));
  EXPECT_EQ(applied.requestHeaders.value("Referer"), QStringLiteral("https://b"));
  EXPECT_EQ(applied.requestHeaders.value("X-Keep"), QStringLiteral("1"));
  EXPECT_EQ(applied.fileSize, 5);
  EXPECT_EQ(applied.providerName, QStringLiteral("TorBox"));
}

// The app's resolver is built once; settings and accounts are read at every call.
TEST_F(DebridFixture, AppResolverFollowsSettingsAndAccountsWithoutRebuilding) {
  QTemporaryDir dir;
  JsonFilePreferencesStore preferences(dir.filePath("prefs.json"));
  InMemorySecureStore secure;
  WindowsStartupService startup;
  SettingsController settings(preferences, secure, startup);
  DiagnosticLogController log(preferences, clock);
  SecureStorageTokenVault vault(secure);
  DebridController accounts([this](Id id) { return links->providerFor(id); }, links->ids(), vault);
  const auto resolver = makeDebridResolver(settings, accounts, *links, &log);

  // Nothing has been enabled yet, so this call shows that debrid is off by default.
  EXPECT_FALSE(run(resolver->resolve(kLink)).value->attempted);
  settings.setDebridEnabled(true);
  EXPECT_FALSE(run(resolver->resolve(kLink)).value->attempted) << "no account yet";
  // Connected before Real-Debrid, and with no priority set this order decides which account is
  // tried first.
  ASSERT_TRUE(runVoid(accounts.connect(Id::torBox, "tb-SECRET")).ok());
  ASSERT_TRUE(runVoid(accounts.connect(Id::realDebrid, "rd-SECRET")).ok());
  EXPECT_EQ(run(resolver->resolve(kLink)).value->providerName, QStringLiteral("TorBox"));
  // Takes the stored id, not the display name. The account stays connected; it is only passed
  // over.
  settings.setDebridProviderActive("torbox", false);
  EXPECT_EQ(run(resolver->resolve(kLink)).value->providerName, QStringLiteral("Real-Debrid"));

  ASSERT_GE(log.state().size(), 2U);
  // The newest entry comes first: the Real-Debrid line was written after the TorBox one and yet is
  // at the front.
  EXPECT_EQ(log.state().front().source, QStringLiteral("Debrid"));
  EXPECT_EQ(log.state().front().message,
            QStringLiteral("rapidgator.net \u2192 Real-Debrid: unlocked \u2713"));
  for (const auto& entry : log.state()) EXPECT_FALSE(entry.message.contains("SECRET"));
}

TEST_F(DebridFixture, ServicesRestoreOnRequestAndResolveThroughTheBaseUrlSettings) {
  QTemporaryDir dir;
  JsonFilePreferencesStore preferences(dir.filePath("prefs.json"));
  InMemorySecureStore secure;
  // Written straight into the store, as if an earlier run had connected the account; the key is
  // the prefix followed by the stored id.
  secure.put("debrid_token_all_debrid", "ad-SECRET");
  WindowsStartupService startup;
  SettingsController settings(preferences, secure, startup);
  // Fatal if refused, because the default address would then be used and the calls would leave the
  // fake server.
  ASSERT_TRUE(settings.setDebridAllDebridBaseUrl(QString::fromStdString(server.base_url())));
  settings.setDebridEnabled(true);
  DiagnosticLogController log(preferences, clock);
  // Declared outside the block so that it outlives the services that hand it out.
  std::shared_ptr<DebridResolver> kept;
  {
    DebridServices services(
        {.settings = settings, .secureStore = secure, .log = &log, .clock = clock, .httpClient = [] {
           return std::make_unique<CurlHttpClient>();
         }});
    // The stored token becomes a connected account through this call, and the link below can be
    // unlocked only after it.
    ASSERT_TRUE(awaitFinished(services.restore()));
    EXPECT_TRUE(services.accounts().state().isConnected(Id::allDebrid));
    kept = services.resolver();
    const auto r = run(kept->resolve(kLink));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value->providerName, QStringLiteral("AllDebrid"));
  }
  // A download controller may still hold the resolver: it attempts nothing any more.
  const auto after = run(kept->resolve(kLink));
  // The call still completes with a normal value once the services are gone, so a holder of the
  // resolver needs no special error handling.
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after.value->attempted);
}

}  // namespace
}  // namespace kestrin::debrid_test
