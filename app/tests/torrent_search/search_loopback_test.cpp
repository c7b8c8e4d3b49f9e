// The sources and the search controller against loopback fake indexes fed with small recorded
// answers; time-outs run on a manual clock.
#include "core/clock.h"
#include "core/curl_http_client.h"
#include "settings/app_settings.h"
#include "test_http_server.h"
#include "torrent/search/torrent_search_controller.h"

#include "../forge/qt_await.h"

#include <QTcpServer>

#include <gtest/gtest.h>

namespace kestrin::torrent {
namespace {

using kestrin::testing::Content;
using kestrin::testing::Resource;
using kestrin::testing::TestHttpServer;
using testing_support::awaitFinished;
using testing_support::processUntil;

// Drives the three search sources and TorrentSearchController over real HTTP, with one local
// server per index handing out canned JSON or RSS. The fixture points the endpoints at these
// servers and passes them on through callbacks, so a test can change endpoints or the enabled set
// before it searches. A search asks the enabled sources, merges their hits by hash and records an
// error kind for each source that failed. Time-outs follow the manual clock that a test advances,
// while network traffic runs in real time, so tests first wait for the connections and then move
// the clock.
const char* kHashA = "0123456789abcdef0123456789abcdef01234567";
const char* kHashB = "fedcba9876543210fedcba9876543210fedcba98";

// Seeders and the other numbers are written as JSON strings here, while ytsAnswer writes them as
// plain numbers. Name and hash go in unescaped, so they must not contain quotes.
std::string apibayAnswer(const char* name, const std::string& hash, int seeders) {
  return std::string(R"([{"name":")") + name + R"(","info_hash":")" + hash + R"(","seeders":")" +
         std::to_string(seeders) + R"(","leechers":"1","size":"100","category":"201"}])";
}

// The quality belongs to the torrent, not the title; the source joins them, so "From Yts" comes
// back as "From Yts [720p]".
std::string ytsAnswer(const char* title, const std::string& hash, int seeds) {
  return std::string(R"({"data":{"movies":[{"title_long":")") + title + R"(","torrents":[{"hash":")" + hash +
         R"(","quality":"720p","seeds":)" + std::to_string(seeds) + R"(,"peers":2,"size_bytes":5}]}]}})";
}

// The prefix must be declared on the root element, or the nyaa: fields would not be well-formed
// namespaced XML. The title is inserted unescaped, so it must not contain & or <.
std::string nyaaAnswer(const char* title, const std::string& hash, int seeders) {
  return std::string(
             R"(<?xml version="1.0"?><rss xmlns:nyaa="https://nyaa.si/xmlns/nyaa"><channel><item><title>)") +
         title + "</title><nyaa:infoHash>" + hash + "</nyaa:infoHash><nyaa:seeders>" +
         std::to_string(seeders) + "</nyaa:seeders><nyaa:size>1 KiB</nyaa:size></item></channel></rss>";
}

// A loopback port nothing listens on.
QString refusingBaseUrl() {
  QTcpServer probe;
  // Listening without a port number lets the system choose a free one. After the close, a
  // connection to it is refused quickly instead of hanging.
  probe.listen(QHostAddress::LocalHost);
  const auto port = probe.serverPort();
  probe.close();
  return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

class SearchLoopbackTest : public ::testing::Test {
 protected:
  SearchLoopbackTest() {
    // Each server has its own port, so the addresses can be filled in only once the servers exist.
    endpoints.apibay = QString::fromStdString(apibay.base_url());
    endpoints.nyaa = QString::fromStdString(nyaa.base_url());
    endpoints.ytsMirrors = {QString::fromStdString(yts.base_url())};
  }

  // Builds the controller on first use and returns the same one afterwards, so state carries over
  // between calls within a test. The callbacks read endpoints and enabled through this, so later
  // changes to these members reach them.
  TorrentSearchController& controller() {
    if (!_controller) {
      _controller = std::make_unique<TorrentSearchController>(
          torrentSearchSources([this] { return endpoints; }),
          [this] {
            ++clientsBuilt;
            return std::make_unique<CurlHttpClient>();
          },
          [this] { return enabled; }, clock);
    }
    return *_controller;
  }

  // Runs one source alone, without the controller's time limit, merging or error kinds. The client
  // and the context object are locals, so the wait has to end before they go out of scope. A
  // failure becomes an empty list, and its text is kept only if the caller passes a place for it.
  std::vector<TorrentSearchResult> sourceSearch(const TorrentSearchSource& source, const QString& query,
                                                std::string* failure = nullptr) {
    CurlHttpClient client;
    QObject context;
    auto f = source.search(query, client, &context);
    EXPECT_TRUE(awaitFinished(f));
    try {
      return f.result();
    } catch (const std::exception& e) {
      if (failure) *failure = e.what();
      return {};
    }
  }

  TestHttpServer apibay, yts, nyaa;
  TorrentSearchEndpoints endpoints;
  QSet<QString> enabled{QStringLiteral("apibay"), QStringLiteral("yts"), QStringLiteral("nyaa")};
  ManualClock clock;
  int clientsBuilt = 0;

 private:
  // Declared last and so destroyed first, while the servers, endpoints and client counter its
  // callbacks use are still alive.
  std::unique_ptr<TorrentSearchController> _controller;
};

TEST_F(SearchLoopbackTest, DefaultIndexAddressesAreHttps) {
  const AppSettings defaults;
  const auto e = TorrentSearchEndpoints::fromSettings(defaults);
  EXPECT_TRUE(e.apibay.startsWith(QLatin1String("https://")));
  EXPECT_TRUE(e.nyaa.startsWith(QLatin1String("https://")));
  // Asserted, because the loop below would pass without checking anything if the list were empty.
  ASSERT_EQ(e.ytsMirrors.size(), 4);
  for (const auto& m : e.ytsMirrors) EXPECT_TRUE(m.startsWith(QLatin1String("https://"))) << m.toStdString();
}

TEST_F(SearchLoopbackTest, EachSourceSendsOneGetWithItsQueryAndUserAgent) {
  apibay.add_bytes("/q.php", apibayAnswer("A", kHashA, 1), "application/json");
  yts.add_bytes("/api/v2/list_movies.json", ytsAnswer("F", kHashA, 1), "application/json");
  nyaa.add_bytes("/", nyaaAnswer("N", kHashA, 1), "application/rss+xml");
  const auto sources = torrentSearchSources([this] { return endpoints; });
  // The query holds a space and an ampersand, the two characters whose encoding the targets below
  // pin down.
  for (const auto& source : sources) EXPECT_EQ(sourceSearch(*source, QStringLiteral("a b&c")).size(), 1u);
  const auto check = [](const TestHttpServer& server, const char* target) {
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, target);
    EXPECT_EQ(requests[0].header("User-Agent"), std::optional<std::string>("Kestrin"));
  };
  // The space becomes + and the ampersand %26; left as it is, the ampersand would cut the query
  // after "a b" and begin a new parameter.
  check(apibay, "/q.php?q=a+b%26c&cat=0");
  check(yts, "/api/v2/list_movies.json?query_term=a+b%26c");
  check(nyaa, "/?page=rss&q=a+b%26c");
}

TEST_F(SearchLoopbackTest, YtsFallsBackToTheNextMirrorAndFailsWithTheLastError) {
  TestHttpServer second;
  second.add_bytes("/api/v2/list_movies.json", ytsAnswer("Film (2020)", kHashA, 3), "application/json");
  // The first mirror refuses the connection, so a result can only have come from the second.
  endpoints.ytsMirrors = {refusingBaseUrl(), QString::fromStdString(second.base_url())};
  const YtsSource source([this] { return endpoints; });
  const auto results = sourceSearch(source, QStringLiteral("film"));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].title, QStringLiteral("Film (2020) [720p]"));

  TestHttpServer forbidden;
  forbidden.add("/api/v2/list_movies.json", Resource{.content = Content::bytes("no"), .status = 403});
  const QString base = QString::fromStdString(forbidden.base_url());
  // The source reads the endpoints through its callback, so the same object now sees this new
  // list. The last error is the 403, not the refused connection, and three requests show that each
  // mirror is asked even when its address repeats.
  endpoints.ytsMirrors = {refusingBaseUrl(), base, base, base};
  std::string failure;
  EXPECT_TRUE(sourceSearch(source, QStringLiteral("film"), &failure).empty());
  EXPECT_EQ(failure, "HTTP 403");
  EXPECT_EQ(forbidden.request_count(), 3u);
}

TEST_F(SearchLoopbackTest, MergesByLowerCasedHashWithMoreSeedersWinning) {
  // The same hash in capitals, so the two hits merge only if case is ignored. The YTS hit wins
  // with 12 seeders against 10.
  const std::string upper = QString::fromLatin1(kHashA).toUpper().toStdString();
  apibay.add_bytes("/q.php", apibayAnswer("From Bay", kHashA, 10), "application/json");
  yts.add_bytes("/api/v2/list_movies.json", ytsAnswer("From Yts", upper, 12), "application/json");
  nyaa.add_bytes("/", nyaaAnswer("Other", kHashB, 11), "application/rss+xml");
  auto f = controller().search(QStringLiteral("  query  "));
  // Loading is already set when search() returns, before the wait below lets any answer in.
  EXPECT_TRUE(controller().state().loading);
  ASSERT_TRUE(awaitFinished(f));
  const auto& s = controller().state();
  EXPECT_FALSE(s.loading);
  EXPECT_EQ(s.query, QStringLiteral("query"));
  EXPECT_TRUE(s.errors.empty());
  ASSERT_EQ(s.results.size(), 2u);
  EXPECT_EQ(s.results[0].title, QStringLiteral("From Yts [720p]"));
  EXPECT_EQ(s.results[0].seeders, 12);
  EXPECT_EQ(s.results[1].title, QStringLiteral("Other"));
  // All three sources shared one HTTP client, built once for the search.
  EXPECT_EQ(clientsBuilt, 1);
}

TEST_F(SearchLoopbackTest, AFailureAndATimeOutBecomeTwoChipsBesideTheHits) {
  apibay.add("/q.php", Resource{.content = Content::bytes("down"), .status = 503});
  yts.add_bytes("/api/v2/list_movies.json", ytsAnswer("Film", kHashA, 5), "application/json");
  // Nyaa sends the start of its answer, then falls silent with the connection open.
  nyaa.add("/",
           Resource{.content = Content::bytes(nyaaAnswer("Late", kHashB, 1)),
                    .faults = {kestrin::testing::Fault{.first_requests = 0, .stall_after_body_bytes = 10}}});
  auto f = controller().search(QStringLiteral("film"));
  // The 503 has come back, the YTS answer is in and Nyaa holds its connection open.
  ASSERT_TRUE(processUntil([this] {
    return apibay.request_count() == 1 && yts.request_count() == 1 && nyaa.open_connections() == 1;
  }));
  // The condition is never true, so this simply keeps events running for 200 ms. The search must
  // still be open afterwards, because Nyaa is silent and the manual clock has not moved.
  processUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_FALSE(f.isFinished());
  // Ten seconds on the manual clock reach the limit at once, with no real waiting.
  clock.advance(std::chrono::seconds(10));
  ASSERT_TRUE(awaitFinished(f));
  const auto& s = controller().state();
  ASSERT_EQ(s.results.size(), 1u);
  EXPECT_EQ(s.results[0].sourceName, QStringLiteral("YTS"));
  // The failed sources are kept apart by kind: the 503 is an http error, the silent index a
  // time-out. The YTS hit stays in the results beside them.
  EXPECT_EQ(s.errors, (std::vector<std::pair<QString, SearchErrorKind>>{{"apibay", SearchErrorKind::http},
                                                                        {"nyaa", SearchErrorKind::timeout}}));
  // The bound hung up on the slow index instead of leaving the request open.
  EXPECT_TRUE(processUntil([this] { return nyaa.open_connections() == 0; }, std::chrono::seconds(10)));
}

TEST_F(SearchLoopbackTest, TheBoundCoversEveryYtsMirrorAndStopsTheChain) {
  // Both mirrors send five bytes and then stall. If each mirror had its own limit, the first
  // time-out would merely move the search on to the second, and one advance of the clock would not
  // end it.
  const Resource stalling{
      .content = Content::bytes(ytsAnswer("Slow", kHashA, 1)),
      .faults = {kestrin::testing::Fault{.first_requests = 0, .stall_after_body_bytes = 5}}};
  yts.add("/api/v2/list_movies.json", stalling);
  TestHttpServer nextMirror;
  nextMirror.add("/api/v2/list_movies.json", stalling);
  endpoints.ytsMirrors = {QString::fromStdString(yts.base_url()),
                          QString::fromStdString(nextMirror.base_url())};
  enabled = {QStringLiteral("yts")};
  auto f = controller().search(QStringLiteral("slow"));
  // The clock may move only after the request is open, or the test would not show that a running
  // transfer gets cut off.
  ASSERT_TRUE(processUntil([this] { return yts.open_connections() == 1; }));
  clock.advance(std::chrono::seconds(10));
  ASSERT_TRUE(awaitFinished(f));
  EXPECT_EQ(controller().state().errors,
            (std::vector<std::pair<QString, SearchErrorKind>>{{"yts", SearchErrorKind::timeout}}));
  EXPECT_TRUE(processUntil([this] { return yts.open_connections() == 0; }, std::chrono::seconds(10)));
  // The aborted source gives up on its remaining mirrors instead of asking them.
  processUntil([] { return false; }, std::chrono::milliseconds(200));
  // Counts connections instead of requests, so even a connection that never sent anything would be
  // noticed.
  EXPECT_EQ(nextMirror.connections_accepted(), 0u);
}

TEST_F(SearchLoopbackTest, AnUnresolvableIndexIsABlockedName) {
  // Names ending in .invalid are reserved and do not resolve, so the lookup fails without relying
  // on some real host being down.
  endpoints.apibay = QStringLiteral("http://no-such-index.invalid");
  enabled = {QStringLiteral("apibay")};
  auto f = controller().search(QStringLiteral("x"));
  ASSERT_TRUE(awaitFinished(f));
  EXPECT_EQ(controller().state().errors,
            (std::vector<std::pair<QString, SearchErrorKind>>{{"apibay", SearchErrorKind::blockedName}}));
}

TEST_F(SearchLoopbackTest, AnInjectedHashIsDropped) {
  // The first hash starts with 40 valid digits and then adds a tracker parameter. Pasted into a
  // magnet link, it would bring that tracker along, and its 999 seeders would put it ahead of the
  // honest hit.
  apibay.add_bytes("/q.php",
                   std::string(R"([{"name":"Evil","info_hash":")") + kHashA +
                       R"(&tr=udp://evil.example:1/announce","seeders":"999"},)" +
                       R"({"name":"Fine","info_hash":")" + kHashB + R"(","seeders":"1"}])",
                   "application/json");
  enabled = {QStringLiteral("apibay")};
  auto f = controller().search(QStringLiteral("x"));
  ASSERT_TRUE(awaitFinished(f));
  ASSERT_EQ(controller().state().results.size(), 1u);
  EXPECT_EQ(controller().state().results[0].title, QStringLiteral("Fine"));
  EXPECT_FALSE(controller().state().results[0].magnet.contains(QLatin1String("evil")));
}

TEST_F(SearchLoopbackTest, NoEnabledSourceEndsAtOnceWithNothing) {
  // With nobody to wait for, the future must still finish and loading must be off again, or the
  // page would wait forever.
  enabled = {};
  auto f = controller().search(QStringLiteral("x"));
  ASSERT_TRUE(awaitFinished(f));
  EXPECT_FALSE(controller().state().loading);
  EXPECT_TRUE(controller().state().results.empty());
  EXPECT_TRUE(controller().state().errors.empty());
  EXPECT_EQ(apibay.request_count() + yts.request_count() + nyaa.request_count(), 0u);
}

TEST_F(SearchLoopbackTest, AnEmptyQueryClearsEverythingAndCategoryAndSortSurviveASearch) {
  apibay.add_bytes("/q.php", apibayAnswer("A", kHashA, 1), "application/json");
  enabled = {QStringLiteral("apibay")};
  controller().setCategory(TorrentSearchCategory::anime);
  controller().setSortMode(TorrentSearchSortMode::episode);
  auto f = controller().search(QStringLiteral("x"));
  ASSERT_TRUE(awaitFinished(f));
  EXPECT_EQ(controller().state().category, TorrentSearchCategory::anime);
  EXPECT_EQ(controller().state().sortMode, TorrentSearchSortMode::episode);
  // The hit has category code 201, a movie, and the chosen category is anime, yet it is still
  // there: state().results holds the unfiltered hits, so changing the category needs no new
  // search.
  EXPECT_EQ(controller().state().results.size(), 1u);
  controller().setCategory(std::nullopt);
  EXPECT_EQ(controller().state().category, std::nullopt);
  EXPECT_EQ(controller().state().results.size(), 1u);
  // Sets a category again, so that the empty query has one to clear along with the sort mode and
  // the hit.
  controller().setCategory(TorrentSearchCategory::tv);
  // Spaces alone are trimmed to an empty query, which resets the whole state instead of searching.
  auto cleared = controller().search(QStringLiteral("   "));
  ASSERT_TRUE(awaitFinished(cleared));
  EXPECT_EQ(controller().state(), TorrentSearchState{});
}

}  // namespace
}  // namespace kestrin::torrent
