// Which magnets take the debrid route, which service they go to, and how ready files are queued.
#include "flow_fixture.h"

namespace kestrin::debrid_flow_test {
namespace {

// Tests which account a magnet goes to, whether a link takes the debrid route at all, and how a
// ready link becomes a queued download. The first three tests call plain functions on tables and
// need no server. The later ones run inside FlowTest, where the fake service records requests and
// the download controller holds what was queued, so a declined route can be shown to leave neither
// a request nor an item. The helper here builds an account with info and no error, which the
// picker treats as connected.
DebridAccount connected() { return DebridAccount{.info = DebridAccountInfo{}, .hosts = {}}; }

TEST(MagnetRoute, PicksTheServiceByPriorityThenTheFixedOrder) {
  const DebridAccounts rdAndTorBox =
      DebridAccounts{}.with(Id::torBox, connected()).with(Id::realDebrid, connected());
  // Real-Debrid holds an error and no info, so even being named first in the priority must leave
  // Premiumize as the pick.
  const DebridAccounts failedRd = DebridAccounts{}
                                      .with(Id::realDebrid, DebridAccount{.error = QStringLiteral("x")})
                                      .with(Id::premiumize, connected());
  struct Row {
    const char* name;
    DebridAccounts accounts;
    QStringList disabled;
    QStringList priority;
    std::optional<Id> expected;
  };
  // Priority and paused lists hold stored ids. With priority {"nope", "TorBox"} neither entry
  // matches "torbox", so the choice falls back to the fixed order, where Real-Debrid comes before
  // TorBox although TorBox was added to the table first.
  const std::vector<Row> rows{
      {"empty priority: fixed order", rdAndTorBox, {}, {}, Id::realDebrid},
      {"priority first", rdAndTorBox, {}, {"torbox"}, Id::torBox},
      {"unknown names dropped", rdAndTorBox, {}, {"nope", "TorBox"}, Id::realDebrid},
      {"paused skipped", rdAndTorBox, {"real_debrid"}, {}, Id::torBox},
      {"all paused", rdAndTorBox, {"real_debrid", "torbox"}, {}, std::nullopt},
      {"failed account is not connected", failedRd, {}, {"real_debrid"}, Id::premiumize},
      {"no accounts", DebridAccounts{}, {}, {}, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(pickDebridProvider(row.accounts, row.disabled, row.priority), row.expected) << row.name;
  }
  // The answer is the display name "TorBox", while the priority that led to it is written as the
  // stored id "torbox".
  EXPECT_EQ(pickConnectedDebridName(rdAndTorBox, {}, {"torbox"}), QStringLiteral("TorBox"));
  EXPECT_EQ(pickConnectedDebridName(rdAndTorBox, {"real_debrid", "torbox"}, {}), std::nullopt);
}

TEST(MagnetRoute, RecognisesMagnetsAfterTrimmingAndLowerCasing) {
  EXPECT_TRUE(isMagnetUri(QStringLiteral("  MAGNET:?xt=urn:btih:abc\n")));
  // The scheme has to open the link; the same text later in a web path does not count.
  EXPECT_FALSE(isMagnetUri(QStringLiteral("https://example.com/magnet:x")));
  EXPECT_FALSE(isMagnetUri(QString()));
}

TEST(MagnetRoute, FileBaseNames) {
  using C = DebridTorrentController;
  EXPECT_EQ(C::fileBaseName(QStringLiteral("/Ubuntu/ubuntu.iso")), QStringLiteral("ubuntu.iso"));
  EXPECT_EQ(C::fileBaseName(QStringLiteral("Movie\\part1.mkv")), QStringLiteral("part1.mkv"));
  // Trailing separators are dropped before the last part is taken. A path made of separators alone
  // has no part left and gives nullopt, not an empty string.
  EXPECT_EQ(C::fileBaseName(QStringLiteral("dir//")), QStringLiteral("dir"));
  EXPECT_EQ(C::fileBaseName(QStringLiteral("\\/")), std::nullopt);
}

TEST_F(FlowTest, TheRouteDeclinesWithoutARequest) {
  struct Row {
    const char* name;
    bool viaDebrid;
    bool anyAccount;
    QString link;
    QStringList disabled;
  };
  // Each row breaks one condition and leaves the others met, so a false answer can be traced to
  // that condition.
  const std::vector<Row> rows{
      {"setting off", false, true, kMagnet, {}},
      {"no connected account", true, false, kMagnet, {}},
      {"not a magnet", true, true, QStringLiteral("https://example.com/a.torrent"), {}},
      {"every account paused", true, true, kMagnet, {"real_debrid"}},
  };
  for (const auto& row : rows) {
    settings = settings.copyWith({.torrentViaDebrid = row.viaDebrid});
    // The controller's pick callback reads this member when called, so the account is paused
    // without rebuilding the controller.
    disabled = row.disabled;
    // Only the route sees the empty table. The controller's own pick still reads the connected
    // fixture account, so this row depends on the route checking what it was given.
    const DebridAccounts given = row.anyAccount ? accounts : DebridAccounts{};
    auto routing = maybeAddMagnetViaDebrid(*magnets, settings, given, row.link);
    ASSERT_TRUE(finished(routing)) << row.name;
    EXPECT_FALSE(routing.result()) << row.name;
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(magnets->state().isEmpty());
}

TEST_F(FlowTest, ReadyFilesAreNamedFromTheLinkWhenTheServiceGivesNoName) {
  const auto queue = debridReadyQueue(*controller);
  struct Row {
    QString url;
    QString expected;
  };
  // The first link ends in a slash, so its last non-empty part, "season", becomes the name. The
  // second is the bare server address with no path to take a name from, so "download" stands in.
  const std::vector<Row> rows{
      {QString::fromStdString(url("/files/season/")), QStringLiteral("season")},
      {QString::fromStdString(url("")), QStringLiteral("download")},
  };
  for (const auto& row : rows) {
    auto queued = queue(DebridReadyDownload{.url = row.url, .providerName = QStringLiteral("TorBox")});
    ASSERT_TRUE(finished(queued));
    EXPECT_EQ(testing_support::failureOf(queued), nullptr) << row.url.toStdString();
  }
  ASSERT_EQ(controller->state().size(), 2U);
  QStringList names;
  for (const auto& d : controller->state()) {
    names.push_back(d.fileName());
    EXPECT_EQ(d.debridProvider(), QStringLiteral("TorBox"));
  }
  // Sorting keeps the comparison independent of the order in which the controller lists its items.
  names.sort();
  EXPECT_EQ(names, (QStringList{"download", "season"}));
}

TEST_F(FlowTest, ALinkAlreadyQueuedIsSkippedAndStillCounts) {
  const auto queue = debridReadyQueue(*controller);
  const DebridReadyDownload ready{.url = QString::fromStdString(url("/files/movie.mkv")),
                                  .providerName = QStringLiteral("Real-Debrid"),
                                  .fileName = QStringLiteral("movie.mkv"),
                                  .size = 262144};
  auto first = queue(ready);
  ASSERT_TRUE(finished(first));
  auto second = queue(ready);
  ASSERT_TRUE(finished(second));
  // A duplicate ends without failure although nothing was added, so a caller that counts
  // successful files counts it too.
  EXPECT_EQ(testing_support::failureOf(second), nullptr);
  EXPECT_EQ(controller->state().size(), 1U);
}

TEST_F(FlowTest, OnlyWebLinksReachTheDownloadQueue) {
  const auto queue = debridReadyQueue(*controller);
  // Two foreign schemes and a link with no scheme: each refusal arrives as a failed future, and
  // the list stays empty.
  for (const char* link : {"file:///etc/passwd", "ftp://host/file", "relative/path"}) {
    auto queued =
        queue(DebridReadyDownload{.url = QString::fromLatin1(link), .providerName = QStringLiteral("X")});
    ASSERT_TRUE(finished(queued));
    EXPECT_NE(testing_support::failureOf(queued), nullptr) << link;
  }
  EXPECT_TRUE(controller->state().empty());
}

}  // namespace
}  // namespace kestrin::debrid_flow_test
