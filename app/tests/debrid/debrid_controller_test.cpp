// Accounts over an in-memory credential store and the fake services.
#include "debrid/application/debrid_controller.h"
#include "debrid_fixture.h"

namespace kestrin::debrid_test {
namespace {

using Id = DebridProviderId;

// Sets a real vault and controller on top of the in-memory store, so a test can follow a token
// from connect() to the stored value and to the request the server saw.
class Accounts : public DebridFixture {
 protected:
  Accounts()
      : vault(store), controller([this](Id id) { return links->providerFor(id); }, links->ids(), vault) {}

  // Null until the controller has an entry for the service. Tests look the account up again after
  // each operation instead of holding on to the pointer.
  const DebridAccount* account(Id id) const { return controller.state().find(id); }
  // Reads the store directly, past the controller, to show what was really written.
  std::optional<QString> stored(Id id) const { return store.peek(SecureStorageTokenVault::key(id)); }

  // The order of these three matters: the vault is built on the store and the controller on the
  // vault, and members are constructed in the order they are declared.
  InMemorySecureStore store;
  SecureStorageTokenVault vault;
  DebridController controller;
};

TEST_F(Accounts, ConnectChecksTheTokenThenStoresItTrimmed) {
  ASSERT_TRUE(runVoid(controller.connect(Id::allDebrid, "  ad-token \n")).ok());
  const auto* a = account(Id::allDebrid);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->connected());
  EXPECT_EQ(a->info->label, QStringLiteral("ad-user"));
  EXPECT_TRUE(a->hosts.contains("rg.to"));
  EXPECT_FALSE(a->error);
  EXPECT_EQ(stored(Id::allDebrid), QStringLiteral("ad-token"));
  // Spells the key out, because stored() asks the vault for it and would not notice if the key's
  // format changed.
  EXPECT_EQ(store.peek("debrid_token_all_debrid"), QStringLiteral("ad-token"));
  EXPECT_EQ(server.requests_for("/v4/user").at(0).header("Authorization"), "Bearer ad-token");
}

TEST_F(Accounts, RefusesABlankTokenWithoutAsking) {
  ASSERT_TRUE(runVoid(controller.connect(Id::realDebrid, "   ")).ok());
  // The refusal appears on the account while the future still succeeds, so callers have to look at
  // the account's error.
  EXPECT_EQ(account(Id::realDebrid)->error, QStringLiteral("Empty token"));
  EXPECT_FALSE(account(Id::realDebrid)->connected());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(stored(Id::realDebrid));
}

TEST_F(Accounts, KeepsTheOlderTokenWhenANewOneIsRefused) {
  ASSERT_TRUE(runVoid(controller.connect(Id::realDebrid, "good")).ok());
  // Replaces the accepting answer, so the same path now refuses the second token. The account then
  // shows the error and loses its hosts, but the store is written only after an accepted check and
  // keeps "good".
  server.set("/rest/1.0/user", kt::FakeAnswer::json("{}", 401));
  ASSERT_TRUE(runVoid(controller.connect(Id::realDebrid, "bad")).ok());
  EXPECT_EQ(account(Id::realDebrid)->error, QStringLiteral("Authentication failed"));
  EXPECT_TRUE(account(Id::realDebrid)->hosts.isEmpty());
  EXPECT_EQ(stored(Id::realDebrid), QStringLiteral("good"));
}

TEST_F(Accounts, CountsAnAccountWhoseHostListFailsAsConnected) {
  // Only the host list fails; the token check keeps its normal answer.
  server.set("/v1/api/webdl/hosters", kt::FakeAnswer::json("{}", 503));
  ASSERT_TRUE(runVoid(controller.connect(Id::torBox, "tb")).ok());
  EXPECT_TRUE(account(Id::torBox)->connected());
  EXPECT_TRUE(account(Id::torBox)->hosts.isEmpty());
}

TEST_F(Accounts, StoreFailureAfterAnAcceptedTokenReachesTheCaller) {
  // The keyring refuses the write, which comes after the service has accepted the token. So the
  // future fails while the account still counts as connected.
  store.setFailure(QStringLiteral("The keyring is locked"));
  const auto o = runVoid(controller.connect(Id::premiumize, "pm"));
  EXPECT_FALSE(o.ok());
  EXPECT_EQ(o.what, "The keyring is locked");
  EXPECT_TRUE(account(Id::premiumize)->connected()) << "connected for this run";
}

TEST_F(Accounts, DisconnectDeletesTheTokenOrLeavesEverythingOnFailure) {
  ASSERT_TRUE(runVoid(controller.connect(Id::realDebrid, "rd")).ok());
  // The token cannot be deleted, so the account must stay connected; otherwise the app would show
  // it as gone while its token remained stored.
  store.setFailure(QStringLiteral("no keyring"));
  EXPECT_FALSE(runVoid(controller.disconnect(Id::realDebrid)).ok());
  EXPECT_TRUE(account(Id::realDebrid)->connected());
  store.setFailure(std::nullopt);
  ASSERT_TRUE(runVoid(controller.disconnect(Id::realDebrid)).ok());
  // Disconnecting leaves a blank entry in the state instead of removing it, so the lookup still
  // finds something to compare.
  EXPECT_EQ(*account(Id::realDebrid), DebridAccount{});
  EXPECT_FALSE(stored(Id::realDebrid));
}

TEST_F(Accounts, RestoresStoredTokensInServiceOrder) {
  // Put in with TorBox first, yet Real-Debrid has to come out first: the order follows the list of
  // services, not the store.
  store.put("debrid_token_torbox", "tb");
  store.put("debrid_token_real_debrid", "rd");
  store.put("debrid_token_premiumize", "");
  ASSERT_TRUE(runVoid(controller.restore()).ok());
  ASSERT_EQ(controller.state().size(), 2U) << "an empty stored token is not checked";
  EXPECT_EQ(controller.state().entries()[0].first, Id::realDebrid);
  EXPECT_EQ(controller.state().entries()[1].first, Id::torBox);
  EXPECT_TRUE(controller.state().isConnected(Id::torBox));
}

TEST_F(Accounts, KeepsAccountsInTheOrderTheyWereTouched) {
  ASSERT_TRUE(runVoid(controller.connect(Id::torBox, "tb")).ok());
  ASSERT_TRUE(runVoid(controller.connect(Id::realDebrid, "rd")).ok());
  ASSERT_TRUE(runVoid(controller.disconnect(Id::torBox)).ok());
  ASSERT_TRUE(runVoid(controller.connect(Id::torBox, "tb")).ok());
  ASSERT_EQ(controller.state().size(), 2U);
  // TorBox keeps the first place through its disconnect, because its blank entry stays in the list
  // and is filled again on reconnecting.
  EXPECT_EQ(controller.state().entries()[0].first, Id::torBox);
  EXPECT_EQ(controller.state().entries()[1].first, Id::realDebrid);
}

TEST_F(Accounts, EndsRestoreWhenTheStoreCannotBeRead) {
  store.put("debrid_token_real_debrid", "rd");
  store.setFailure(QStringLiteral("locked"));
  // An unreadable store is no error for restore(): it finishes normally with no accounts, unlike
  // connect(), which passes a failed write on to its caller.
  EXPECT_TRUE(runVoid(controller.restore()).ok());
  EXPECT_TRUE(controller.state().isEmpty());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Accounts, RefreshChecksTheStoredTokenAgain) {
  ASSERT_TRUE(runVoid(controller.refreshHosts(Id::allDebrid)).ok());
  EXPECT_TRUE(controller.state().isEmpty()) << "nothing stored, nothing done";
  store.put("debrid_token_all_debrid", "ad");
  ASSERT_TRUE(runVoid(controller.refreshHosts(Id::allDebrid)).ok());
  EXPECT_TRUE(controller.state().isConnected(Id::allDebrid));
  // The refusal is in the body of the answer, and its message, not its code, becomes the account's
  // error.
  server.set("/v4/user", kt::FakeAnswer::json(
                             R"({"status":"error","error":{"code":"AUTH_USER_BANNED","message":"banned"}})"));
  ASSERT_TRUE(runVoid(controller.refreshHosts(Id::allDebrid)).ok());
  EXPECT_EQ(account(Id::allDebrid)->error, QStringLiteral("banned"));
}

}  // namespace
}  // namespace kestrin::debrid_test
