// The adapter's own decisions, with the test playing the engine through a scripted bridge: it
// answers each start with a stream whose progress items the test posts, as the engine would.
#include "core/json.h"
#include "download/application/download_host_table.h"
#include "download/data/download_thread_policy.h"
#include "download/data/forge_download_engine.h"
#include "forge/bridge_port.h"
#include "forge/wyr_generated.h"
#include "forge/wyr_generated_io.h"
#include "test_http_server.h"

#include "../forge/qt_await.h"

#include <QPromise>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrin {
namespace {

using testing_support::awaitFinished;
using testing_support::failureOf;
using testing_support::messageOf;
using testing_support::processUntil;

constexpr qint64 kMiB = 1024 * 1024;

// The future is finished before the caller sees it, so an await on it returns at once. The call to
// finish() matters: a QPromise destroyed without it cancels its future instead.
QFuture<void> done() {
  QPromise<void> p;
  p.start();
  p.finish();
  return p.future();
}

// Records what the adapter asks for and transfers nothing. The n-th start fills tasks[n] and
// ports[n] together, so a test can inspect the task of a run and answer on the stream of that same
// run. A run moves on when the test calls push() or end() for it.
class ScriptedBridge final : public ForgeLibApi {
 public:
  std::vector<ForgeDownloadTask> tasks;
  std::vector<int64_t> ports;
  std::vector<QString> paused, cancelled;

  ForgeStream<ForgeDownloadProgress> crateApiStartDownload(const ForgeDownloadTask& task) override {
    tasks.push_back(task);
    // The stream gets the generated decoder for progress items, so what push() encodes passes
    // through the same decoding step as an engine message. The port number is kept because push()
    // and end() address the stream by it.
    ForgeStream<ForgeDownloadProgress> stream(
        detail::ForgeStreamState<ForgeDownloadProgress>::create(wyr::sse_decode_download_progress));
    ports.push_back(stream.portNumber());
    return stream;
  }
  QFuture<void> crateApiPauseDownload(const QString& id) override {
    paused.push_back(id);
    return done();
  }
  QFuture<void> crateApiCancelDownload(const QString& id) override {
    cancelled.push_back(id);
    return done();
  }
  // The interface requires the torrent calls, but the items built in this file are plain file
  // downloads, so empty or finished results are enough.
  QFuture<QString> crateTorrentTorrentAddFile(const QByteArray&, const TorrentAddOptions&) override {
    return {};
  }
  QFuture<QString> crateTorrentTorrentAddMagnet(const QString&, const TorrentAddOptions&) override {
    return {};
  }
  ForgeStream<TorrentUpdate> crateTorrentTorrentEvents() override { return {}; }
  QFuture<std::vector<TorrentUpdate>> crateTorrentTorrentListSnapshot() override { return {}; }
  QFuture<void> crateTorrentTorrentPause(const QString&) override { return done(); }
  QFuture<void> crateTorrentTorrentRemove(const QString&, bool) override { return done(); }
  QFuture<void> crateTorrentTorrentResume(const QString&) override { return done(); }
  QFuture<void> crateTorrentTorrentSessionInit(const QString&, const QString&) override { return done(); }
  QFuture<void> crateTorrentTorrentSetFilePriorities(const QString&, const std::vector<int64_t>&) override {
    return done();
  }
  QFuture<void> crateTorrentTorrentSetRateLimits(uint64_t, uint64_t) override { return done(); }

  // Posts to the stream of the n-th start, as the engine's sink does.
  void push(size_t run, const ForgeDownloadProgress& p) {
    // The action byte goes first and the encoded progress follows; the receiving side needs that
    // order to tell an item from an end mark. ports.at() throws when the run has not started, so
    // wait for the run before posting to it.
    forge::wire::Encoder out;
    out.put_action(forge::wire::Action::ok);
    wyr::sse_encode(out, p);
    BridgePort::post(ports.at(run), out.bytes().data(), static_cast<int32_t>(out.bytes().size()));
  }
  void end(size_t run) {
    // An end message is the action byte alone, with no payload. It closes the stream without
    // telling the adapter how the download went.
    const uint8_t endMessage = FORGE_BRIDGE_ACTION_END;
    BridgePort::post(ports.at(run), &endMessage, 1);
  }
};

// Builds a progress item for the id that item() uses. The received count is also given as the
// network count and as the progress of one single part, so the event replaces whatever part layout
// the run began with. For example, 1000 of 10485760 bytes gives the part {1, 0, 10485759, 1000}.
ForgeDownloadProgress event(const char* status, uint64_t received, uint64_t total,
                            std::optional<QString> error = std::nullopt) {
  ForgeDownloadProgress p;
  p.id = QStringLiteral("d1");
  p.status = QString::fromLatin1(status);
  p.receivedBytes = received;
  p.networkReceivedBytes = received;
  p.totalBytes = total;
  // The total is unsigned, so subtracting 1 from an unknown size of 0 would wrap to a huge end
  // byte; the part then ends at 0.
  p.parts = {{1, 0, total ? total - 1 : 0, received}};
  p.errorMessage = std::move(error);
  return p;
}

// The engine from engine() holds callbacks into this fixture, so it must not outlive it. The tests
// keep it in a local variable, which is destroyed before the members here.
class AdapterLogic : public ::testing::Test {
 protected:
  // The host table is shared by the whole process. Setting the defaults before and after a test
  // keeps a table changed by one test from reaching the next.
  void SetUp() override { DownloadHostTable::setCurrent(DownloadHostTable::defaults()); }
  void TearDown() override { DownloadHostTable::setCurrent(DownloadHostTable::defaults()); }

  std::unique_ptr<ForgeDownloadEngine> engine(std::optional<ProxyConfig> proxy = std::nullopt) {
    ForgeDownloadEngine::Collaborators c;
    c.bridge = [this]() -> ForgeLibApi& { return bridge; };
    // No pause between restarts, so the tests that go through several runs do not wait on real
    // time.
    c.restartPause = std::chrono::milliseconds(0);
    // Speeds are measured against nowMs, which stands still until a test moves it. That makes the
    // expected rates exact numbers.
    c.monotonicMs = [this] { return nowMs; };
    return std::make_unique<ForgeDownloadEngine>(proxy, std::move(c));
  }

  // A total of 0 stands for an unknown size. The address is the local test server unless a test
  // gives one, and url and finalUrl start out equal.
  DownloadItem item(qint64 total, bool resume, qint64 preferred = 0, QString url = {}) {
    if (url.isEmpty()) url = QString::fromStdString(server.url("/f.bin"));
    return DownloadItem(DownloadItem::Fields{
        .id = QStringLiteral("d1"),
        .url = url,
        .finalUrl = url,
        .fileName = QStringLiteral("f.bin"),
        .totalBytes = total,
        .destinationPath = dir.filePath(QStringLiteral("f.bin")),
        .supportsResume = resume,
        .kind = DownloadKind::file,
        .requestHeaders = {{QStringLiteral("Referer"), QStringLiteral("https://a.example/")}},
        .preferredConnectionCount = preferred});
  }

  // Waits until the adapter has asked the bridge for the n-th run.
  bool waitForRun(size_t n) {
    // Here n is a count, while push() and end() take an index: waitForRun(1) comes before push(0,
    // ...). The event loop has to turn meanwhile, because the adapter may probe the server before
    // it starts the run.
    return processUntil([&] { return bridge.tasks.size() >= n; });
  }

  ScriptedBridge bridge;
  kestrin::testing::TestHttpServer server;
  QTemporaryDir dir;
  qint64 nowMs = 1000;
  std::vector<DownloadItem> updates;
};

// The comparison is on the exact JSON text, so the order of the keys counts as well as their
// values. A preferred count of 0 turns smart auto on, and a fixed count such as 4 turns it off.
// The proxy key appears only when a proxy is given.
TEST(ForgeHeaderText, WritesTheReservedKeysAfterTheItemsHeadersAndDropsOutsideOnes) {
  // The blanks around the address are part of the test: the expected header text carries the proxy
  // address without them.
  const auto proxy = parseProxyUrl(QStringLiteral("  socks5://user:pw@127.0.0.1:1080 "));
  ASSERT_TRUE(proxy);
  struct Case {
    const char* name;
    HeaderMap headers;
    qint64 preferred;
    std::optional<ProxyConfig> proxy;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"automatic, no proxy",
       {{QStringLiteral("Referer"), QStringLiteral("https://a.example/")}},
       0,
       std::nullopt,
       R"({"Referer":"https://a.example/","__kestrin_preferred_connection_count":"0","__kestrin_smart_auto":"true","__kestrin_http_protocol":"auto"})"},
      {"fixed count with proxy",
       {},
       4,
       proxy,
       R"({"__kestrin_preferred_connection_count":"4","__kestrin_smart_auto":"false","__kestrin_http_protocol":"auto","__kestrin_proxy_url":"socks5://user:pw@127.0.0.1:1080"})"},
      // Keys of the reserved prefix that came in with the item, in any letter case, never
      // reach the engine: they would route the download or change its plan.
      {"outside reserved keys are dropped",
       {{QStringLiteral("__KESTRIN_PROXY_URL"), QStringLiteral("http://evil.example:8080")},
        {QStringLiteral("User-Agent"), QStringLiteral("UA")},
        {QStringLiteral("__kestrin_smart_auto"), QStringLiteral("false")},
        {QStringLiteral("__kestrin_later"), QStringLiteral("x")},
        {QStringLiteral("__kestrin"), QStringLiteral("kept, not reserved")}},
       0,
       std::nullopt,
       R"({"User-Agent":"UA","__kestrin":"kept, not reserved","__kestrin_preferred_connection_count":"0","__kestrin_smart_auto":"true","__kestrin_http_protocol":"auto"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(buildForgeHeadersJson(c.headers, c.preferred, c.proxy).toStdString(), c.expected);
  }
}

TEST(ForgeConnectionPolicy, ChoosesConnectionsBySizePreferenceAndHost) {
  struct Case {
    const char* url;
    qint64 preferred;
    bool resume;
    qint64 total;
    qint64 expected;
  };
  // A preferred count is a wish, not an order: 8 becomes 3 for a 10 MiB file, and 64 is capped at
  // 32 even for 600 MiB. Without a preference the count grows with the size: 1 just below 4 MiB, 2
  // at 10 MiB, 4 at 100 MiB, 8 at 200 MiB and 16 at 600 MiB. An unknown size or a server without
  // resume gives 1. The listed file hosts stay at 1 or 2 although the file is 600 MiB.
  const std::vector<Case> cases = {
      {"https://files.example/a.bin", 8, true, 10 * kMiB, 3},
      {"https://files.example/a.bin", 1, true, 600 * kMiB, 1},
      {"https://files.example/a.bin", 0, true, 600 * kMiB, 16},
      {"https://drive.google.com/uc?id=1", 0, true, 600 * kMiB, 1},
      {"https://drive.usercontent.google.com/download?id=1", 0, true, 600 * kMiB, 1},
      {"https://www.dropbox.com/s/x/a.bin", 0, true, 600 * kMiB, 2},
      {"https://dl.dropboxusercontent.com/a.bin", 0, true, 600 * kMiB, 2},
      {"https://app.herokuapp.com/a.bin", 0, true, 600 * kMiB, 2},
      {"https://files.example/a.bin", 0, true, 10 * kMiB, 2},
      {"https://files.example/a.bin", 0, true, 4 * kMiB - 1, 1},
      {"https://files.example/a.bin", 0, false, 600 * kMiB, 1},
      {"https://files.example/a.bin", 0, true, 0, 1},
      {"https://files.example/a.bin", 64, true, 600 * kMiB, 32},
      {"https://files.example/a.bin", 0, true, 100 * kMiB, 4},
      {"https://files.example/a.bin", 0, true, 200 * kMiB, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " p=" + std::to_string(c.preferred) + " T=" + std::to_string(c.total));
    EXPECT_EQ(selectDownloadThreadCount(QString::fromLatin1(c.url), c.preferred, c.resume, c.total),
              c.expected);
  }
}

TEST(ForgePartPlan, SplitsResumableFilesEvenlyAndKeepsOnePartOtherwise) {
  using P = DownloadPartProgress;
  // End bytes are inclusive, so two halves of 10485760 bytes are 0 to 5242879 and 5242880 to
  // 10485759, without a gap or an overlap.
  EXPECT_EQ(planDownloadParts(10485760, true, 2),
            (std::vector<P>{{1, 0, 5242879, 0, 0}, {2, 5242880, 10485759, 0, 0}}));
  // An odd size leaves one byte over, and the first part takes it: 2097153 bytes against 2097152
  // in the second.
  EXPECT_EQ(planDownloadParts(4194305, true, 2),
            (std::vector<P>{{1, 0, 2097152, 0, 0}, {2, 2097153, 4194304, 0, 0}}));
  // More connections than bytes: the parts that would be empty are left out.
  EXPECT_EQ(planDownloadParts(3, true, 4),
            (std::vector<P>{{1, 0, 0, 0, 0}, {2, 1, 1, 0, 0}, {3, 2, 2, 0, 0}}));
  // With an unknown size the single part ends at byte 0. That is the same as the plan of a
  // one-byte file, so the total has to be read along with the part.
  EXPECT_EQ(planDownloadParts(0, false, 1), (std::vector<P>{{1, 0, 0, 0, 0}}));
  // Without resume the requested count of 8 is ignored, because the parts could not be fetched by
  // range.
  EXPECT_EQ(planDownloadParts(500, false, 8), (std::vector<P>{{1, 0, 499, 0, 0}}));
}

// A kept part may be shortened at its end, but its start, index and downloaded count stay, so
// bytes already in the temporary file still belong to the part that wrote them. The new parts
// begin with nothing downloaded.
TEST(ForgeResumePlan, SplitsWhatIsLeftToTheChosenCountAndKeepsEveryDownloadedByte) {
  using P = DownloadPartProgress;
  struct Case {
    const char* name;
    std::vector<P> kept;
    qint64 threads;
    std::vector<P> expected;
  };
  // In the first case 48 MiB are left of 64, so four pieces get 12 MiB each: part 1 now ends at 16
  // + 12 = 28 MiB and the others follow at 28, 40 and 52. In the second, part 7 is complete, so
  // the 8 MiB of part 3 become four pieces of 2 MiB with new indexes from 8 on. In the third, the
  // 12 MiB remainder is halved and the 4 MiB one stays whole, giving three.
  const std::vector<Case> cases{
      {"an early start on one connection confirmed for four",
       {{1, 0, 64 * kMiB - 1, 16 * kMiB, 0}},
       4,
       {{1, 0, 28 * kMiB - 1, 16 * kMiB, 0},
        {2, 28 * kMiB, 40 * kMiB - 1, 0, 0},
        {3, 40 * kMiB, 52 * kMiB - 1, 0, 0},
        {4, 52 * kMiB, 64 * kMiB - 1, 0, 0}}},
      {"parts on disk get no piece; new parts follow the highest index",
       {{7, 0, 8 * kMiB - 1, 8 * kMiB, 0}, {3, 8 * kMiB, 16 * kMiB - 1, 0, 0}},
       4,
       {{7, 0, 8 * kMiB - 1, 8 * kMiB, 0},
        {3, 8 * kMiB, 10 * kMiB - 1, 0, 0},
        {8, 10 * kMiB, 12 * kMiB - 1, 0, 0},
        {9, 12 * kMiB, 14 * kMiB - 1, 0, 0},
        {10, 14 * kMiB, 16 * kMiB - 1, 0, 0}}},
      {"the largest remainder gets the pieces first",
       {{1, 0, 4 * kMiB - 1, 0, 0}, {2, 4 * kMiB, 16 * kMiB - 1, 0, 0}},
       3,
       {{1, 0, 4 * kMiB - 1, 0, 0}, {2, 4 * kMiB, 10 * kMiB - 1, 0, 0}, {3, 10 * kMiB, 16 * kMiB - 1, 0, 0}}},
      {"a split point falls on a 64 KiB step",
       {{1, 0, 10000000, 1000, 0}},
       2,
       {{1, 0, 4980735, 1000, 0}, {2, 4980736, 10000000, 0, 0}}},
      {"enough unfinished parts already",
       {{1, 0, 999, 5, 0}, {2, 1000, 1999, 0, 0}},
       2,
       {{1, 0, 999, 5, 0}, {2, 1000, 1999, 0, 0}}},
      {"too little left to split",
       {{1, 0, 4 * kMiB - 1, 4 * kMiB - 3 * kMiB / 2, 0}},
       16,
       {{1, 0, 4 * kMiB - 1, 4 * kMiB - 3 * kMiB / 2, 0}}},
      {"one connection chosen", {{1, 0, 64 * kMiB - 1, 0, 0}}, 1, {{1, 0, 64 * kMiB - 1, 0, 0}}},
  };
  // The 64 KiB case works out like this: 9999001 bytes remain after the first 1000, so the middle
  // is near byte 5000500, and the step below it is 76 * 65536 = 4980736. The case with 1.5 MiB
  // left stays whole although 16 connections were chosen.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(splitUnfinishedParts(c.kept, c.threads), c.expected);
  }
}

TEST(ForgeGoogleDrive, CanonicalLinksAndRefreshReasons) {
  // The id is taken from the path after /file/d/, and the sharing parameter is dropped.
  EXPECT_EQ(canonicalGoogleDriveDownloadUrl(
                QStringLiteral("https://drive.google.com/file/d/AbC_12/view?usp=sharing")),
            std::optional<QString>(QStringLiteral("https://drive.google.com/uc?export=download&id=AbC_12")));
  // Here the id comes from the query. The confirm value is not carried over, so both link forms
  // end in the same kind of address.
  EXPECT_EQ(canonicalGoogleDriveDownloadUrl(
                QStringLiteral("https://drive.usercontent.google.com/download?id=Z9&confirm=t")),
            std::optional<QString>(QStringLiteral("https://drive.google.com/uc?export=download&id=Z9")));
  // The path alone is not enough: another host with a Drive-like path gives no link.
  EXPECT_EQ(canonicalGoogleDriveDownloadUrl(QStringLiteral("https://example.com/file/d/AbC/view")),
            std::nullopt);
  // A Drive page without a file id has nothing to download.
  EXPECT_EQ(canonicalGoogleDriveDownloadUrl(QStringLiteral("https://drive.google.com/drive/folders")),
            std::nullopt);
  // The decision rests on the failure text. A rate limit or a cut connection may be cured by a new
  // link; a full disk is not, and without a text there is no reason to refresh.
  EXPECT_TRUE(shouldRefreshGoogleDriveAfterFailure(QStringLiteral("HTTP Status 429 Too Many Requests")));
  EXPECT_TRUE(shouldRefreshGoogleDriveAfterFailure(QStringLiteral("Premature EOF after 10 bytes")));
  EXPECT_FALSE(shouldRefreshGoogleDriveAfterFailure(QStringLiteral("disk full")));
  EXPECT_FALSE(shouldRefreshGoogleDriveAfterFailure(std::nullopt));
}

// With neither a size nor resume there is no reason to ask the server first, so the request count
// must still be 0 when the bridge gets the task.
TEST_F(AdapterLogic, UnknownSizeWithoutResumeIsNotProbedAndRunsAsOnePart) {
  auto e = engine();
  auto future = e->start(item(0, false), [&](const DownloadItem& u) { updates.push_back(u); });
  ASSERT_TRUE(waitForRun(1));
  EXPECT_EQ(server.request_count(), 0u);
  const ForgeDownloadTask& task = bridge.tasks[0];
  EXPECT_EQ(task.parts, (std::vector<ForgeDownloadPart>{{1, 0, 0, 0}}));
  EXPECT_EQ(task.tempPath, dir.filePath(QStringLiteral("f.bin.kestrin.part")));
  // The first update comes from the adapter itself and shows the plan, before the engine has
  // reported anything.
  EXPECT_EQ(updates.front().connectionCount(), 1);
  // A final status settles the run, and the end message after it must not turn the success into a
  // failure.
  bridge.push(0, event("completed", 10, 10));
  bridge.end(0);
  ASSERT_TRUE(awaitFinished(future));
  EXPECT_FALSE(failureOf(future));
}

TEST_F(AdapterLogic, ProbeLearnsTheSizeAndAStoredPlanIsKept) {
  kestrin::testing::Resource r;
  // No fixed count is set, so 10485760 bytes are planned as two parts of 5242880 once the probe
  // has found the size.
  r.content = kestrin::testing::Content::generated(10485760);
  server.add("/f.bin", r);
  auto e = engine();
  // A stored total that differs from the server's: the old progress no longer applies.
  DownloadItem changed = item(999, true).copyWith(
      {.receivedBytes = 500, .connectionParts = std::vector<DownloadPartProgress>{{1, 0, 998, 500, 0}}});
  auto f1 = e->start(changed, [&](const DownloadItem& u) { updates.push_back(u); });
  ASSERT_TRUE(waitForRun(1));
  EXPECT_EQ(bridge.tasks[0].totalBytes, 10485760u);
  EXPECT_EQ(bridge.tasks[0].parts,
            (std::vector<ForgeDownloadPart>{{1, 0, 5242879, 0}, {2, 5242880, 10485759, 0}}));
  // The 500 bytes counted against the old total must be gone from the first update too, or the
  // shown progress would start too high.
  EXPECT_EQ(updates.front().receivedBytes(), 0);
  // One byte is enough to learn the total from a range answer. Asking for identity encoding keeps
  // that total in bytes of the file itself, not of a compressed form.
  const auto probe = server.requests_for("/f.bin").front();
  EXPECT_EQ(probe.header("Range"), std::optional<std::string>("bytes=0-0"));
  EXPECT_EQ(probe.header("Accept-Encoding"), std::optional<std::string>("identity"));
  // Paused is a final status for a run, so the future finishes and the same engine can start the
  // same id again below.
  bridge.push(0, event("paused", 0, 10485760));
  ASSERT_TRUE(awaitFinished(f1));

  // Same total and kept parts: the parts go to the engine as they are, whatever the count says.
  const std::vector<DownloadPartProgress> kept{
      {1, 0, 3000000, 1000, 0}, {2, 3000001, 6000000, 5, 0}, {3, 6000001, 10485759, 0, 0}};
  // A preference of 8 gives 3 connections at 10 MiB, as the policy table above shows, and three
  // unfinished parts are kept, so no split is due. Their progress of 1000 and 5 bytes adds up to
  // the stored 1005.
  DownloadItem resumed = item(10485760, true, 8).copyWith({.receivedBytes = 1005, .connectionParts = kept});
  auto f2 = e->start(resumed, [&](const DownloadItem& u) { updates.push_back(u); });
  // The bridge counts runs over both starts, so the second download is run number 2 and index 1.
  ASSERT_TRUE(waitForRun(2));
  EXPECT_EQ(bridge.tasks[1].parts,
            (std::vector<ForgeDownloadPart>{
                {1, 0, 3000000, 1000}, {2, 3000001, 6000000, 5}, {3, 6000001, 10485759, 0}}));
  bridge.push(1, event("cancelled", 1005, 10485760));
  ASSERT_TRUE(awaitFinished(f2));
}

TEST_F(AdapterLogic, KeptPartsFewerThanTheChosenCountAreSplitBeforeTheRun) {
  server.add_generated("/f.bin", 64 * kMiB, 5);
  auto e = engine();
  // An early start on one connection, now confirmed with Smart Auto (four for 64 MiB).
  DownloadItem confirmed =
      item(64 * kMiB, true, 0)
          .copyWith(
              {.receivedBytes = 16 * kMiB,
               .connectionParts = std::vector<DownloadPartProgress>{{1, 0, 64 * kMiB - 1, 16 * kMiB, 0}}});
  auto future = e->start(confirmed, [&](const DownloadItem& u) { updates.push_back(u); });
  ASSERT_TRUE(waitForRun(1));
  const auto& parts = bridge.tasks[0].parts;
  // This has to stop the test on failure, because parts[3] is read below.
  ASSERT_EQ(parts.size(), 4u);
  // 48 MiB are left for four connections, 12 MiB each, so the first part ends before 28 MiB and
  // keeps its 16 MiB.
  EXPECT_EQ(parts[0], (ForgeDownloadPart{1, 0, 28 * kMiB - 1, 16 * kMiB}));
  EXPECT_EQ(parts[3].endByte, 64 * kMiB - 1);
  // The plan shown to the user must match the one sent to the engine, and splitting must not
  // change the received total.
  EXPECT_EQ(updates.front().connectionParts().size(), 4u);
  EXPECT_EQ(updates.front().connectionCount(), 4);
  EXPECT_EQ(updates.front().receivedBytes(), 16 * kMiB);
  bridge.push(0, event("cancelled", 0, 64 * kMiB));
  ASSERT_TRUE(awaitFinished(future));
}

TEST_F(AdapterLogic, ProbeAnsweredWithAnErrorKeepsTheBytesAlreadyWritten) {
  // A busy server refuses the one-byte probe of a resume; that says nothing about ranges, so the
  // kept parts must not be thrown away for a fresh start from byte 0.
  kestrin::testing::Resource r;
  r.content = kestrin::testing::Content::generated(16 * kMiB);
  server.add("/f.bin", r);
  kestrin::testing::Fault busy;
  busy.status = 503;
  server.inject_fault("/f.bin", busy);
  auto e = engine();
  // The downloaded counts of 3 and 2 MiB add up to the 5 MiB stored in the item.
  const std::vector<DownloadPartProgress> kept{{1, 0, 8 * kMiB - 1, 3 * kMiB, 0},
                                               {2, 8 * kMiB, 16 * kMiB - 1, 2 * kMiB, 0}};
  DownloadItem resumed =
      item(16 * kMiB, true, 2).copyWith({.receivedBytes = 5 * kMiB, .connectionParts = kept});
  auto future = e->start(resumed, [&](const DownloadItem& u) { updates.push_back(u); });
  ASSERT_TRUE(waitForRun(1));
  // Proves that the probe really met the 503. Without this check the test would also pass if the
  // fault were not served.
  EXPECT_EQ(server.requests_for("/f.bin").front().status, 503);
  EXPECT_TRUE(bridge.tasks[0].supportsResume);
  EXPECT_EQ(bridge.tasks[0].parts, (std::vector<ForgeDownloadPart>{{1, 0, 8 * kMiB - 1, 3 * kMiB},
                                                                   {2, 8 * kMiB, 16 * kMiB - 1, 2 * kMiB}}));
  bridge.push(0, event("cancelled", 0, 16 * kMiB));
  ASSERT_TRUE(awaitFinished(future));
}

TEST_F(AdapterLogic, MapsEventsMeasuresSpeedAndEndsOnPause) {
  auto e = engine();
  // The 100 bytes already received are the base of the first speed. If the measurement began at 0,
  // the first rate would come out as 1200 instead of 1000.
  auto future = e->start(item(0, false).copyWith({.receivedBytes = 100}),
                         [&](const DownloadItem& u) { updates.push_back(u); });
  ASSERT_TRUE(waitForRun(1));
  nowMs += 500;
  bridge.push(0, event("downloading", 600, 0));  // 500 bytes in 500 ms, against the start's 100
  // The first event must be handled before the clock moves again; otherwise both events would be
  // measured at the later time.
  ASSERT_TRUE(processUntil([&] { return updates.size() >= 2; }));
  nowMs += 250;
  bridge.push(0, event("resuming-later", 850, 0));  // unknown status: still downloading
  ASSERT_TRUE(processUntil([&] { return updates.size() >= 3; }));
  // Index 0 is the plan, so the events begin at 1. The rates are 500 bytes in 500 ms and then 250
  // bytes in 250 ms, both 1000 per second.
  EXPECT_EQ(updates[1].bytesPerSecond(), 1000);
  EXPECT_EQ(updates[2].status(), DownloadStatus::downloading);
  EXPECT_EQ(updates[2].bytesPerSecond(), 1000);
  // The paused event alone ends the run; no end message follows. A pause counts as a normal
  // finish, so the future carries no failure and the last speed drops to 0.
  bridge.push(0, event("paused", 850, 0));
  ASSERT_TRUE(awaitFinished(future));
  EXPECT_FALSE(failureOf(future));
  EXPECT_EQ(updates.back().status(), DownloadStatus::paused);
  EXPECT_EQ(updates.back().bytesPerSecond(), 0);
}

TEST_F(AdapterLogic, FailedEventFailsStartWithTheEnginesText) {
  auto e = engine();
  auto future = e->start(item(0, false), [&](const DownloadItem& u) { updates.push_back(u); });
  ASSERT_TRUE(waitForRun(1));
  bridge.push(0, event("failed", 0, 0, QStringLiteral("HTTP Status 404 Not Found")));
  ASSERT_TRUE(awaitFinished(future));
  // The engine's text arrives twice, unchanged: as the failure of the future and as the error of
  // the last update.
  EXPECT_EQ(messageOf(failureOf(future)), "HTTP Status 404 Not Found");
  EXPECT_EQ(updates.back().status(), DownloadStatus::failed);
  EXPECT_EQ(updates.back().errorMessage(),
            std::optional<QString>(QStringLiteral("HTTP Status 404 Not Found")));
}

TEST_F(AdapterLogic, StreamThatEndsWithoutAFinalStatusFailsTheItem) {
  auto e = engine();
  auto future = e->start(item(0, false), [&](const DownloadItem& u) { updates.push_back(u); });
  ASSERT_TRUE(waitForRun(1));
  // An item that is still downloading leaves the outcome open, so the end message after it forces
  // the adapter to make up the failure itself.
  bridge.push(0, event("downloading", 40, 0));
  bridge.end(0);
  ASSERT_TRUE(awaitFinished(future));
  const std::string message = messageOf(failureOf(future));
  EXPECT_NE(message.find("without reporting a final status"), std::string::npos) << message;
  EXPECT_EQ(updates.back().status(), DownloadStatus::failed);
  // The 40 bytes reported before the end stay in the failed item.
  EXPECT_EQ(updates.back().receivedBytes(), 40);
  EXPECT_EQ(updates.back().errorMessage(), std::optional<QString>(QString::fromStdString(message)));
}

TEST_F(AdapterLogic, RangeFailureAfterProgressRestartsWithKeptPartsThreeTimes) {
  kestrin::testing::Resource r;
  r.content = kestrin::testing::Content::generated(10 * kMiB);
  server.add("/f.bin", r);
  auto e = engine();
  auto future = e->start(item(10 * kMiB, true), [&](const DownloadItem& u) { updates.push_back(u); });
  // Four runs are the first one and three restarts. Run 0 stops at 1000 bytes, so run 1 must begin
  // there, run 2 at 2000 and run 3 at 3000; the failure at 4000 brings no further run.
  for (size_t run = 0; run < 4; ++run) {
    ASSERT_TRUE(waitForRun(run + 1));
    if (run > 0) {
      // The first plan has two parts, but each event reports one part over the whole file, and
      // that reported part is what the restart carries on.
      EXPECT_EQ(bridge.tasks[run].parts.front().downloadedBytes, 1000 * run);  // kept where it stopped
      // Each restart asks for one connection, whatever the item preferred at first.
      EXPECT_NE(bridge.tasks[run].headersJson.indexOf(
                    QStringLiteral("\"__kestrin_preferred_connection_count\":\"1\"")),
                -1);
    }
    ForgeDownloadProgress p =
        event("failed", 1000 * (run + 1), 10 * kMiB, QStringLiteral("Server ignored Range request"));
    bridge.push(run, p);
  }
  ASSERT_TRUE(awaitFinished(future));
  EXPECT_EQ(bridge.tasks.size(), 4u);
  EXPECT_EQ(messageOf(failureOf(future)), "Server ignored Range request");
  // Unlike the 404 case, the last update still says downloading here, with the error text set. The
  // end of the download is told by the failed future.
  EXPECT_EQ(updates.back().status(), DownloadStatus::downloading);
  EXPECT_EQ(updates.back().errorMessage(),
            std::optional<QString>(QStringLiteral("Server ignored Range request")));
}

TEST_F(AdapterLogic, RateLimitBeforeAnyByteRestartsFromZeroABoundedNumberOfTimes) {
  auto e = engine();
  auto future = e->start(item(0, false), [&](const DownloadItem& u) { updates.push_back(u); });
  // The first run is not a restart, so it is counted on top of the limit. Using the engine's
  // constant keeps the test right when the limit changes.
  const size_t runs = 1 + ForgeDownloadEngine::kMaxRestartsFromZero;
  for (size_t run = 0; run < runs; ++run) {
    ASSERT_TRUE(waitForRun(run + 1));
    if (run > 0) {
      EXPECT_FALSE(bridge.tasks[run].supportsResume);
      EXPECT_EQ(bridge.tasks[run].parts.size(), 1u);
    }
    bridge.push(run, event("failed", 0, 0, QStringLiteral("HTTP Status 429 Too Many Requests")));
  }
  ASSERT_TRUE(awaitFinished(future));
  // Catches a run too many, which the loop above would not notice.
  EXPECT_EQ(bridge.tasks.size(), runs);
  EXPECT_EQ(messageOf(failureOf(future)), "HTTP Status 429 Too Many Requests");
}

TEST_F(AdapterLogic, DriveLinkThatBreaksIsRefreshedOnceAndRestartedWithOneConnection) {
  DownloadHostTable t = DownloadHostTable::defaults();
  // Makes the local server count as the Drive site, so the Drive rules apply to addresses the test
  // can answer. It has to happen before the download starts.
  t.googleDriveWebOrigin = QString::fromStdString(server.base_url());
  DownloadHostTable::setCurrent(t);
  kestrin::testing::Resource file;
  file.content = kestrin::testing::Content::generated(6 * kMiB);
  file.content_disposition = "attachment; filename=\"drive.bin\"";
  server.add("/uc", file);

  auto e = engine();
  const QString shared = QString::fromStdString(server.url("/file/d/F1/view"));
  const QString canonical = QString::fromStdString(server.url("/uc?export=download&id=F1"));
  // The item keeps the shared page as url and the direct link as finalUrl, so a refresh has the
  // page link to work from.
  DownloadItem driveItem = item(6 * kMiB, true, 0, canonical).copyWith({.url = shared});
  auto future = e->start(driveItem, [&](const DownloadItem& u) { updates.push_back(u); });
  ASSERT_TRUE(waitForRun(1));
  EXPECT_EQ(bridge.tasks[0].parts.size(), 1u);  // one connection on Drive hosts
  // A cut connection is one of the failures that call for a new link, as the refresh reasons above
  // show.
  bridge.push(0, event("failed", 0, 6 * kMiB, QStringLiteral("Premature EOF")));

  ASSERT_TRUE(waitForRun(2));
  EXPECT_EQ(bridge.tasks[1].url, canonical);
  EXPECT_NE(
      bridge.tasks[1].headersJson.indexOf(QStringLiteral("\"__kestrin_preferred_connection_count\":\"1\"")),
      -1);
  // The position of this update is not fixed, so it is searched for. The item began with a
  // preference of 0, so a preference of 1 marks the restart.
  const auto restarted = std::find_if(updates.begin(), updates.end(), [](const DownloadItem& u) {
    return u.status() == DownloadStatus::downloading && u.preferredConnectionCount() == 1;
  });
  ASSERT_NE(restarted, updates.end());
  // The error of the first run must not linger once the restart is under way, and the name now
  // comes from the server's Content-Disposition instead of f.bin.
  EXPECT_EQ(restarted->errorMessage(), std::nullopt);
  EXPECT_EQ(restarted->fileName(), QStringLiteral("drive.bin"));

  // A second break is not refreshed again: the failure is reported.
  bridge.push(1, event("failed", 0, 6 * kMiB, QStringLiteral("Premature EOF")));
  ASSERT_TRUE(awaitFinished(future));
  EXPECT_EQ(messageOf(failureOf(future)), "Premature EOF");
  EXPECT_EQ(bridge.tasks.size(), 2u);
  EXPECT_EQ(updates.back().status(), DownloadStatus::failed);
}

TEST_F(AdapterLogic, PauseAndCancelReachTheBridgeAndCancelWaitsForTheEnginesEvent) {
  auto e = engine();
  auto future = e->start(item(0, false), [&](const DownloadItem& u) { updates.push_back(u); });
  ASSERT_TRUE(waitForRun(1));
  auto pause = e->pause(QStringLiteral("d1"));
  ASSERT_TRUE(awaitFinished(pause));
  e->cancel(QStringLiteral("d1"));
  EXPECT_EQ(bridge.paused, std::vector<QString>{QStringLiteral("d1")});
  EXPECT_EQ(bridge.cancelled, std::vector<QString>{QStringLiteral("d1")});
  // Gives a future that finishes too early the chance to show it; without this turn of the event
  // loop the next check would prove little.
  QCoreApplication::processEvents();
  EXPECT_FALSE(future.isFinished());
  // The engine's own event settles the run, so the item is not reported as cancelled while the
  // engine may still be writing.
  bridge.push(0, event("cancelled", 0, 0));
  ASSERT_TRUE(awaitFinished(future));
  EXPECT_FALSE(failureOf(future));
  EXPECT_EQ(updates.back().status(), DownloadStatus::cancelled);
}

// A cancel or pause that arrives while the size probe is still out has no native transfer to
// stop; the adapter must not start one afterwards, or a cancelled early download runs to its end.
TEST_F(AdapterLogic, CancelOrPauseDuringTheProbeEndsTheRunWithoutATransfer) {
  struct Case {
    const char* name;
    bool cancel;
    DownloadStatus expected;
  };
  for (const Case& c :
       {Case{"cancel", true, DownloadStatus::cancelled}, Case{"pause", false, DownloadStatus::paused}}) {
    SCOPED_TRACE(c.name);
    kestrin::testing::Resource r;
    r.content = kestrin::testing::Content::generated(4 * kMiB);
    // Holds the probe open for 300 ms, which leaves time for the cancel or pause to arrive before
    // the size is known.
    r.delay_before_headers = std::chrono::milliseconds(300);
    server.add("/f.bin", r);
    // Both cases share one fixture, so what the first recorded must not count for the second.
    bridge.tasks.clear();
    updates.clear();
    auto e = engine();
    auto future = e->start(item(4 * kMiB, true), [&](const DownloadItem& u) { updates.push_back(u); });
    // The server has logged the request but not answered it yet, so the probe is known to be out
    // at this moment.
    ASSERT_TRUE(processUntil([&] { return !server.requests_for("/f.bin").empty(); }));
    if (c.cancel) {
      e->cancel(QStringLiteral("d1"));
    } else {
      auto pause = e->pause(QStringLiteral("d1"));
      ASSERT_TRUE(awaitFinished(pause));
    }
    ASSERT_TRUE(awaitFinished(future));
    EXPECT_FALSE(failureOf(future));
    EXPECT_TRUE(bridge.tasks.empty());
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(updates.back().status(), c.expected);
    // Without this the second case would find the probe of the first and send its pause before its
    // own probe was out.
    server.clear_requests();
  }
}

}  // namespace
}  // namespace kestrin
