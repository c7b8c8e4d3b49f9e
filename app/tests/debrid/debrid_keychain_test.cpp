// Accounts against the real Secret Service of a private test session: tokens live there and
// nowhere else.
#include "../download_controller/controller_fixture.h"
#include "core/preferences_store.h"
#include "core/secure_store.h"
#include "debrid/application/debrid_controller.h"
#include "debrid/application/debrid_link_resolver.h"
#include "debrid_fixture.h"
#include "download/data/serial_download_store.h"
#include "settings/diagnostic_log_controller.h"
#include "settings/settings_controller.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdlib>

namespace kestrin::debrid_test {
namespace {

using Id = DebridProviderId;

// An unusual text, so that finding it in a file or a log line can only mean that the token was
// written there.
const QString kToken = QStringLiteral("kc-SECRET-token-5150");

// Every byte under the folder, to look for the token in whatever the app wrote there.
QByteArray everythingUnder(const QString& folder) {
  QByteArray all;
  // Hidden files have to be asked for explicitly, and subfolders too, or the search would miss
  // files such as a database in its own folder.
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    // A file that cannot be opened is skipped silently. Callers therefore also check that the
    // result is not empty or holds something they know was written.
    if (f.open(QIODevice::ReadOnly)) all += f.readAll();
  }
  return all;
}

// Each test gets its own service name and its own temporary folder, so entries from one test
// cannot be found by another.
class KeychainAccounts : public DebridFixture {
 protected:
  void SetUp() override {
    // Skipped, not failed, in the run without a bus. In the other run a missing bus address is an
    // error, and the fatal assertion keeps the test body from starting.
    if (qgetenv("KESTRIN_DEBRID_NO_BUS") == "1") GTEST_SKIP() << "runs inside the test session";
    ASSERT_TRUE(std::getenv("DBUS_SESSION_BUS_ADDRESS")) << "run through scripts/with-test-session";
  }

  std::optional<QString> readBack(const QString& key) {
    // A new store object, so the answer does not come from something the store under test keeps in
    // memory.
    KeychainSecureStore fresh(service);
    std::optional<SecureReadResult> r;
    fresh.read(key, [&](SecureReadResult result) { r = std::move(result); });
    EXPECT_TRUE(processUntil([&] { return r.has_value(); }));
    EXPECT_FALSE(r && r->error) << (r && r->error ? r->error->toStdString() : "");
    // Empty both for a missing entry and for a failed read; the expectations above make the test
    // fail in the second case.
    return r ? r->value : std::nullopt;
  }

  // The random part keeps repeated or parallel runs apart within the same session.
  const QString service = "kestrin-debrid-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
  QTemporaryDir dir;
};

TEST_F(KeychainAccounts, ConnectKeepsTheTokenInTheSecretServiceOnly) {
  JsonFilePreferencesStore preferences(dir.filePath("preferences.json"));
  KeychainSecureStore secure(service);
  WindowsStartupService startup;
  SettingsController settings(preferences, secure, startup);
  DiagnosticLogController log(preferences, clock);
  SecureStorageTokenVault vault(secure);
  DebridController accounts([this](Id id) { return links->providerFor(id); }, links->ids(), vault);
  // Built before any account exists. The account connected below is still used, because the
  // accounts are read when a link is resolved.
  const auto resolver = makeDebridResolver(settings, accounts, *links, &log);
  settings.setDebridEnabled(true);

  // The spaces around the token are removed before it is stored: the read-back below expects the
  // bare token.
  ASSERT_TRUE(runVoid(accounts.connect(Id::premiumize, "  " + kToken + " ")).ok());
  EXPECT_TRUE(accounts.state().isConnected(Id::premiumize));
  EXPECT_EQ(readBack("debrid_token_premiumize"), kToken);

  // A failing unlock and a successful one both leave their line in the log.
  server.set("/api/transfer/directdl", kt::FakeAnswer::dropped());
  EXPECT_TRUE(run(resolver->resolve("https://rapidgator.net/f")).value->attempted);
  // Puts the server's standard answer back, so that the second unlock of the same link succeeds.
  server.reset("/api/transfer/directdl");
  EXPECT_TRUE(run(resolver->resolve("https://rapidgator.net/f")).value->unlock);
  // One line for each of the two calls. Without this check the loop over the log below could pass
  // on an empty log.
  ASSERT_EQ(log.state().size(), 2U);

  const QByteArray written = everythingUnder(dir.path());
  // Guards the next check: an empty result would hold no token either and would prove nothing.
  EXPECT_FALSE(written.isEmpty());
  EXPECT_FALSE(written.contains(kToken.toUtf8())) << "the token leaked into the app's files";
  for (const auto& entry : log.state()) EXPECT_FALSE(entry.message.contains(kToken));

  // A new run restores the account from the Secret Service.
  DebridController nextRun([this](Id id) { return links->providerFor(id); }, links->ids(), vault);
  ASSERT_TRUE(runVoid(nextRun.restore()).ok());
  EXPECT_TRUE(nextRun.state().isConnected(Id::premiumize));
  // Only the service that was connected before comes back; the others have no stored token.
  EXPECT_EQ(nextRun.state().size(), 1U);
  // Restoring validates the account again, and the request carries the token as it was read back
  // from the store.
  EXPECT_EQ(server.requests_for("/api/account/info").back().target,
            "/api/account/info?apikey=" + kToken.toStdString());

  // Disconnecting must delete the stored token as well as the account, otherwise the next run
  // would connect it again.
  ASSERT_TRUE(runVoid(nextRun.disconnect(Id::premiumize)).ok());
  EXPECT_FALSE(readBack("debrid_token_premiumize"));
  EXPECT_FALSE(nextRun.state().isConnected(Id::premiumize));
}

TEST_F(KeychainAccounts, AnUnlockedDownloadKeepsNoTokenInTheHistory) {
  JsonFilePreferencesStore preferences(dir.filePath("preferences.json"));
  KeychainSecureStore secure(service);
  WindowsStartupService startup;
  SettingsController settings(preferences, secure, startup);
  DiagnosticLogController log(preferences, clock);
  SecureStorageTokenVault vault(secure);
  DebridController accounts([this](Id id) { return links->providerFor(id); }, links->ids(), vault);
  const auto resolver = makeDebridResolver(settings, accounts, *links, &log);
  settings.setDebridEnabled(true);
  // TorBox takes the token in the query of its link request.
  ASSERT_TRUE(runVoid(accounts.connect(Id::torBox, kToken)).ok());

  const QString downloads = dir.filePath("Downloads");
  QDir().mkpath(downloads);
  // Kept in a local variable besides being handed to the controller, so the test can watch which
  // downloads were started.
  auto engine = std::make_shared<controller_test::ScriptedEngine>();
  // The database lies under dir, so the search through the files at the end includes it.
  SerialDownloadStore store(std::make_unique<SqliteDownloadRepository>(dir.filePath("db")));
  AppSettings appSettings = AppSettings::defaults().copyWith({.defaultDownloadDirectory = downloads});
  DownloadController downloadsController(DownloadController::Collaborators{
      .store = &store,
      .engine = engine,
      .extractor = nullptr,
      .settings = [appSettings] { return appSettings; },
      .debridResolver = resolver,
      .fileActions = nullptr,
      .errorSink = [](const QString&, const std::exception&, const std::optional<QString>&) {},
      .clock = &clock,
  });
  ASSERT_TRUE(runVoid(downloadsController.addUrl("https://rapidgator.net/file/abc")).ok());
  // The end of addUrl() is not taken as proof that the download has begun, so the test waits until
  // the engine has been asked to start.
  ASSERT_TRUE(processUntil([&] { return !engine->starts.empty(); }));
  // Pending writes must be finished before the files are read, or the history could still be
  // incomplete.
  ASSERT_TRUE(awaitFinished(store.flush()));

  // A second repository over the same folder reads what was stored, not what the controller holds
  // in memory.
  SqliteDownloadRepository history(dir.filePath("db"));
  const auto rows = history.fetchAll();
  ASSERT_EQ(rows.size(), 1U);
  // The row keeps the unlocked address and not the hoster link that was added.
  EXPECT_EQ(rows[0].url().toStdString(), url("/files/movie.mkv"));
  EXPECT_EQ(rows[0].debridProvider(), QStringLiteral("TorBox"));
  // Shows that the request with the token in its query was really made; only then does the search
  // for the token below mean anything.
  EXPECT_EQ(server.requests_for("/v1/api/webdl/requestdl").size(), 1U);

  const QByteArray written = everythingUnder(dir.path());
  EXPECT_TRUE(written.contains("/files/movie.mkv")) << "the history file was read";
  EXPECT_FALSE(written.contains(kToken.toUtf8())) << "the token leaked into the history, preferences or log";
  EXPECT_FALSE(log.state().empty());
}

// Run as its own test with no session bus at all (see CMakeLists.txt).
class NoKeyring : public DebridFixture {
 protected:
  void SetUp() override {
    // The same variable as in KeychainAccounts with the opposite test, so one process runs one of
    // the two groups and skips the other.
    if (qgetenv("KESTRIN_DEBRID_NO_BUS") != "1") GTEST_SKIP() << "needs a process without a session bus";
  }
};

TEST_F(NoKeyring, AStoreThatCannotBeReachedFailsTheConnect) {
  QTemporaryDir dir;
  // A fixed name is enough here, since no entry can be written.
  KeychainSecureStore unreachable("kestrin-debrid-test");
  SecureStorageTokenVault vault(unreachable);
  DebridController accounts([this](Id id) { return links->providerFor(id); }, links->ids(), vault);
  const auto o = runVoid(accounts.connect(Id::realDebrid, kToken));
  EXPECT_FALSE(o.ok()) << "a store write that failed must reach the caller";
  EXPECT_EQ(o.what.find(kToken.toStdString()), std::string::npos);
  // The failed write is reported, yet the account stays usable: the caller gets an error and a
  // connected state at the same time.
  EXPECT_TRUE(accounts.state().isConnected(Id::realDebrid)) << "connected for this run only";
  // And nothing was kept anywhere to restore from.
  DebridController nextRun([this](Id id) { return links->providerFor(id); }, links->ids(), vault);
  // Restoring treats an unreachable store differently from connecting: it ends without an error
  // and simply yields no accounts.
  EXPECT_TRUE(runVoid(nextRun.restore()).ok());
  EXPECT_TRUE(nextRun.state().isEmpty());
}

}  // namespace
}  // namespace kestrin::debrid_test
