// The four magnet clients: status readings into phases, file selection and direct links.
#include "debrid_fixture.h"

namespace kestrin::debrid_test {
namespace {

using Id = DebridProviderId;
using Kind = DebridErrorKind;
using Phase = DebridTorrentPhase;

const QString kToken = QStringLiteral("tok-SECRET-1234");
// The "&" before dn is there for the encoding checks: unescaped, it would split the magnet into
// two form fields.
const QString kMagnet = QStringLiteral("magnet:?xt=urn:btih:abc&dn=Ubuntu");

// Separate from the link suite so that both can be run and reported by name, though they share the
// fixture.
class TorrentClients : public DebridFixture {};

// Replies are scripted by path without the query. Real-Debrid has the torrent id in the path
// itself, so that case must agree with remoteIdOf; TorBox sends it as a query parameter and
// Premiumize returns a list that is searched.
std::string statusPath(Id id) {
  switch (id) {
    case Id::realDebrid:
      return "/rest/1.0/torrents/info/RDT1";
    case Id::allDebrid:
      return "/v4/magnet/status";
    case Id::premiumize:
      return "/api/transfer/list";
    case Id::torBox:
      return "/v1/api/torrents/mylist";
  }
  return {};
}
// Ids are text for every service, even where they look like numbers. PMT1 has to match the id
// inside pm(), or the transfer would not be found.
QString remoteIdOf(Id id) {
  switch (id) {
    case Id::realDebrid:
      return QStringLiteral("RDT1");
    case Id::allDebrid:
      return QStringLiteral("9001");
    case Id::premiumize:
      return QStringLiteral("PMT1");
    case Id::torBox:
      return QStringLiteral("555");
  }
  return {};
}

// Progress is a percentage here: 40 must come out as 0.4.
std::string rd(const std::string& status) {
  return R"({"filename":"T","progress":40,"status":")" + status +
         R"(","files":[{"id":1,"path":"/a","bytes":5}]})";
}
// There is no progress field, so it is worked out from the byte counts: 50 of 200 gives 0.25. The
// code goes in twice, as statusCode and as the text "S" plus the number, so that a row can tell
// where an error message came from.
std::string ad(int code) {
  return R"({"status":"success","data":{"magnets":{"filename":"T","size":200,"downloaded":50,"status":"S)" +
         std::to_string(code) + R"(","statusCode":)" + std::to_string(code) +
         R"(,"links":[{"link":"l","filename":"f"}]}}})";
}
// Progress is already a fraction. The message is present in every reply but may surface only when
// the status is an error.
std::string pm(const std::string& status) {
  return R"({"status":"success","transfers":[{"id":"PMT1","name":"T","progress":0.25,"status":")" + status +
         R"(","message":"tracker says no"}]})";
}
// The two flags and the state are set independently, so rows can make them contradict each other.
std::string tb(bool finished, bool present, const std::string& state) {
  return std::string(R"({"success":true,"data":{"name":"T","progress":0.5,"download_finished":)") +
         (finished ? "true" : "false") + R"(,"download_present":)" + (present ? "true" : "false") +
         R"(,"download_state":")" + state + R"("}})";
}

TEST_F(TorrentClients, ReadsEveryServiceStatusIntoAPhase) {
  struct Row {
    Id id;
    std::string body;
    Phase phase;
    std::optional<QString> error;
    double progress;
  };
  // An unknown Real-Debrid status is an error that carries the status as its text; for an empty
  // status the error is present but blank, which differs from no error. AllDebrid codes 5 and 6
  // are errors, while -1 counts as converting. In the TorBox rows one flag alone does not make a
  // torrent ready: finished without present is still downloading. Progress is passed on as sent,
  // so a ready torrent can show 0.4.
  const std::vector<Row> rows{
      {Id::realDebrid, rd("magnet_conversion"), Phase::converting, {}, 0.4},
      {Id::realDebrid, rd("waiting_files_selection"), Phase::awaitingSelection, {}, 0.4},
      {Id::realDebrid, rd("queued"), Phase::downloading, {}, 0.4},
      {Id::realDebrid, rd("downloading"), Phase::downloading, {}, 0.4},
      {Id::realDebrid, rd("compressing"), Phase::downloading, {}, 0.4},
      {Id::realDebrid, rd("uploading"), Phase::downloading, {}, 0.4},
      {Id::realDebrid, rd("downloaded"), Phase::ready, {}, 0.4},
      {Id::realDebrid, rd("magnet_error"), Phase::error, QStringLiteral("magnet_error"), 0.4},
      {Id::realDebrid, rd(""), Phase::error, QString(), 0.4},
      {Id::allDebrid, ad(0), Phase::converting, {}, 0.25},
      {Id::allDebrid, ad(1), Phase::downloading, {}, 0.25},
      {Id::allDebrid, ad(2), Phase::converting, {}, 0.25},
      {Id::allDebrid, ad(3), Phase::converting, {}, 0.25},
      {Id::allDebrid, ad(4), Phase::ready, {}, 0.25},
      {Id::allDebrid, ad(5), Phase::error, QStringLiteral("S5"), 0.25},
      {Id::allDebrid, ad(6), Phase::error, QStringLiteral("S6"), 0.25},
      {Id::allDebrid, ad(-1), Phase::converting, {}, 0.25},
      {Id::premiumize, pm("finished"), Phase::ready, {}, 0.25},
      {Id::premiumize, pm("seeding"), Phase::ready, {}, 0.25},
      {Id::premiumize, pm("error"), Phase::error, QStringLiteral("tracker says no"), 0.25},
      {Id::premiumize, pm("running"), Phase::downloading, {}, 0.25},
      {Id::premiumize, pm("queued"), Phase::downloading, {}, 0.25},
      {Id::torBox, tb(true, true, "uploading"), Phase::ready, {}, 0.5},
      {Id::torBox, tb(true, false, "downloading"), Phase::downloading, {}, 0.5},
      {Id::torBox, tb(false, false, "error"), Phase::error, QStringLiteral("error"), 0.5},
      {Id::torBox, tb(false, false, "failed"), Phase::error, QStringLiteral("failed"), 0.5},
      {Id::torBox, tb(false, true, "metaDL"), Phase::converting, {}, 0.5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(providerName(row.id)) + " " + row.body);
    server.set(statusPath(row.id), kt::FakeAnswer::json(row.body));
    const auto o = run(torrent(row.id).status(kToken, remoteIdOf(row.id)));
    ASSERT_TRUE(o.ok()) << o.what;
    // Phases are compared by their text so that a failure prints readable names instead of
    // numbers.
    EXPECT_EQ(debridTorrentPhaseText(o.value->phase), debridTorrentPhaseText(row.phase));
    EXPECT_EQ(o.value->errorMessage, row.error);
    EXPECT_DOUBLE_EQ(o.value->progress, row.progress);
    EXPECT_EQ(o.value->name, QStringLiteral("T"));
  }
}

TEST_F(TorrentClients, ListsFilesOfTheRecordedTorrents) {
  const auto rdStatus = run(torrent(Id::realDebrid).status(kToken, QStringLiteral("RDT1")));
  ASSERT_TRUE(rdStatus.ok()) << rdStatus.what;
  // Ids are taken over from the service and start at 1 here, while the TorBox list below starts at
  // 0. They are what selectFiles and fileLinks expect back, so they must not be renumbered.
  const QList<DebridTorrentFile> rdFiles{{1, "/Ubuntu/ubuntu.iso", 1000}, {2, "/Ubuntu/readme.txt", 10}};
  EXPECT_EQ(rdStatus.value->files, rdFiles);
  EXPECT_EQ(rdStatus.value->phase, Phase::awaitingSelection);

  const auto tbStatus = run(torrent(Id::torBox).status(kToken, QStringLiteral("555")));
  ASSERT_TRUE(tbStatus.ok()) << tbStatus.what;
  const QList<DebridTorrentFile> tbFiles{{0, "Ubuntu/ubuntu.iso", 1000}, {1, "Ubuntu/readme.txt", 10}};
  EXPECT_EQ(tbStatus.value->files, tbFiles);
  EXPECT_EQ(server.requests_for("/v1/api/torrents/mylist").at(0).target, "/v1/api/torrents/mylist?id=555");

  // Premiumize never lists files; AllDebrid only once the magnet is ready.
  EXPECT_FALSE(run(torrent(Id::premiumize).status(kToken, QStringLiteral("PMT1"))).value->files);
  // The magnets come as a list here and as a single object in ad(); both forms have to be read.
  server.set(
      "/v4/magnet/status",
      kt::FakeAnswer::json(R"({"status":"success","data":{"magnets":[{"statusCode":4,)"
                           R"("links":[{"link":"a","filename":"one","size":3},"junk",{"link":"c"}]}]}})"));
  const auto adStatus = run(torrent(Id::allDebrid).status(kToken, QStringLiteral("9001")));
  ASSERT_TRUE(adStatus.ok()) << adStatus.what;
  // The junk entry is dropped, but the link after it keeps its position 2, because fileLinks later
  // picks links by position. A missing name becomes "file" plus that position, and a missing size
  // becomes 0.
  const QList<DebridTorrentFile> adFiles{{0, "one", 3}, {2, "file2", 0}};
  EXPECT_EQ(adStatus.value->files, adFiles);
}

TEST_F(TorrentClients, AddsMagnetsAndReturnsTheRemoteIds) {
  EXPECT_EQ(run(torrent(Id::realDebrid).addMagnet(kToken, kMagnet)).value, QStringLiteral("RDT1"));
  EXPECT_EQ(run(torrent(Id::allDebrid).addMagnet(kToken, kMagnet)).value, QStringLiteral("9001"));
  EXPECT_EQ(run(torrent(Id::premiumize).addMagnet(kToken, kMagnet)).value, QStringLiteral("PMT1"));
  EXPECT_EQ(run(torrent(Id::torBox).addMagnet(kToken, kMagnet)).value, QStringLiteral("555"));
  // The field name is "magnets[]" in encoded form, and the "&" of the magnet is escaped to %26 so
  // that the whole magnet arrives as one value.
  EXPECT_EQ(server.requests_for("/v4/magnet/upload").at(0).body,
            "magnets%5B%5D=magnet%3A%3Fxt%3Durn%3Abtih%3Aabc%26dn%3DUbuntu");
  EXPECT_EQ(server.requests_for("/rest/1.0/torrents/addMagnet").at(0).body.rfind("magnet=magnet%3A", 0), 0U);
}

TEST_F(TorrentClients, ReportsRefusedMagnets) {
  struct Row {
    Id id;
    std::string path;
    std::string body;
    Kind kind;
    const char* message;
  };
  // AllDebrid can refuse in the envelope or inside the magnet entry, and both are read. The kinds
  // differ from the link clients: LINK_DOWN is unknown here, and "Not logged in" from Premiumize
  // counts as unsupported instead of auth. For TorBox a null data is a refusal even with success
  // true, while an empty object just lacks the id.
  const std::vector<Row> rows{
      {Id::realDebrid, "/rest/1.0/torrents/addMagnet", R"({"error":"infringing_file"})", Kind::unknown,
       "No torrent id"},
      {Id::allDebrid, "/v4/magnet/upload",
       R"({"status":"success","data":{"magnets":[{"error":{"code":"MAGNET_INVALID_URI","message":"bad uri"}}]}})",
       Kind::unsupportedOrDead, "bad uri"},
      {Id::allDebrid, "/v4/magnet/upload", R"({"status":"success","data":{"magnets":[{"error":{}}]}})",
       Kind::unsupportedOrDead, "magnet error"},
      {Id::allDebrid, "/v4/magnet/upload", R"({"status":"error","error":{"code":"AUTH_BAD_APIKEY"}})",
       Kind::auth, "error"},
      {Id::allDebrid, "/v4/magnet/upload", R"({"status":"error","error":{"code":"LINK_DOWN","message":"m"}})",
       Kind::unknown, "m"},
      {Id::allDebrid, "/v4/magnet/upload", R"({"status":"success","data":{"magnets":[{}]}})", Kind::unknown,
       "No magnet id"},
      {Id::premiumize, "/api/transfer/create", R"({"status":"error","message":"Not logged in"})",
       Kind::unsupportedOrDead, "Not logged in"},
      {Id::premiumize, "/api/transfer/create", R"({"status":"error"})", Kind::unsupportedOrDead, "error"},
      {Id::premiumize, "/api/transfer/create", R"({"status":"success"})", Kind::unknown, "No transfer id"},
      {Id::torBox, "/v1/api/torrents/createtorrent", R"({"success":true,"data":null,"detail":"d"})",
       Kind::unsupportedOrDead, "d"},
      {Id::torBox, "/v1/api/torrents/createtorrent", R"({"success":false,"error":"AUTH_ERROR"})", Kind::auth,
       "error"},
      {Id::torBox, "/v1/api/torrents/createtorrent", R"({"success":true,"data":{}})", Kind::unknown,
       "No torrent_id"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    // Several rows share a path; each one overwrites the reply of the row before it.
    server.set(row.path, kt::FakeAnswer::json(row.body));
    const auto o = run(torrent(row.id).addMagnet(kToken, kMagnet));
    EXPECT_EQ(o.kind, row.kind);
    EXPECT_EQ(textOf(o.message), row.message);
  }
}

TEST_F(TorrentClients, SelectsRealDebridFilesAndIgnoresAnEmptyReply) {
  // A 204 has no body. The link clients call an empty reply malformed, but here it means that the
  // selection was accepted.
  server.set("/rest/1.0/torrents/selectFiles/RDT1", kt::FakeAnswer::json("", 204));
  EXPECT_TRUE(runVoid(torrent(Id::realDebrid).selectFiles(kToken, "RDT1", {3, 7})).ok());
  // An empty selection asks for all files, sent as the word "all". Otherwise the ids are joined
  // with commas, so {3, 7} becomes "3%2C7" once encoded.
  EXPECT_TRUE(runVoid(torrent(Id::realDebrid).selectFiles(kToken, "RDT1", {})).ok());
  const auto sent = server.requests_for("/rest/1.0/torrents/selectFiles/RDT1");
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[0].body, "files=3%2C7");
  EXPECT_EQ(sent[1].body, "files=all");

  // Ignoring the body does not mean ignoring the status: a 401 is still an auth error.
  server.set("/rest/1.0/torrents/selectFiles/RDT1", kt::FakeAnswer::json("{}", 401));
  EXPECT_EQ(runVoid(torrent(Id::realDebrid).selectFiles(kToken, "RDT1", {1})).kind, Kind::auth);
  // The other services accept the call as a success, even for the made-up id "x", so callers need
  // no special case for them.
  for (const Id id : {Id::allDebrid, Id::premiumize, Id::torBox})
    EXPECT_TRUE(runVoid(torrent(id).selectFiles(kToken, "x", {1})).ok());
}

TEST_F(TorrentClients, UnlocksTheLinksOfAFinishedRealDebridTorrent) {
  server.set("/rest/1.0/torrents/info/RDT1",
             kt::FakeAnswer::json(R"({"status":"downloaded","links":["https://rd/1","https://rd/2"]})"));
  // The first link unlocks and the second is refused. One dead link must not spoil the rest: the
  // result is a success with one entry, although both links were tried.
  server.set_sequence(
      "/rest/1.0/unrestrict/link",
      {kt::FakeAnswer::json(R"({"download":"{base}/files/ubuntu.iso","filename":"ubuntu.iso"})"),
       kt::FakeAnswer::json(R"({"error":"hoster_unavailable"})")});
  const auto o = run(torrent(Id::realDebrid).fileLinks(kToken, "RDT1", {1, 2}));
  ASSERT_TRUE(o.ok()) << o.what;
  ASSERT_EQ(o.value->size(), 1);
  EXPECT_EQ(textOf(o.value->at(0).url), url("/files/ubuntu.iso"));
  EXPECT_EQ(server.requests_for("/rest/1.0/unrestrict/link").size(), 2U);

  // A finished torrent without any links is a failure, not an empty success.
  server.set("/rest/1.0/torrents/info/RDT1", kt::FakeAnswer::json(R"({"status":"downloaded"})"));
  const auto none = run(torrent(Id::realDebrid).fileLinks(kToken, "RDT1", {}));
  EXPECT_EQ(none.kind, Kind::unsupportedOrDead);
  EXPECT_EQ(textOf(none.message), "No direct links returned");
}

TEST_F(TorrentClients, UnlocksOnlyTheRequestedAllDebridPositions) {
  server.set("/v4/link/unlock",
             kt::FakeAnswer::json(
                 R"({"status":"success","data":{"link":"{base}/files/ubuntu.iso","filename":"u"}})"));
  // Position 5 lies outside the recorded links and is skipped without an error or a request, so
  // just position 0 is unlocked.
  const auto o = run(torrent(Id::allDebrid).fileLinks(kToken, "9001", {5, 0}));
  ASSERT_TRUE(o.ok()) << o.what;
  EXPECT_EQ(o.value->size(), 1);
  const auto unlocks = server.requests_for("/v4/link/unlock");
  ASSERT_EQ(unlocks.size(), 1U);
  EXPECT_EQ(unlocks[0].body, "link=https%3A%2F%2Fuptobox.com%2Ff%2F1");

  server.clear_requests();
  // An empty list of positions means all links, which are two in the recorded reply. The log was
  // cleared first so that the count covers this call alone.
  EXPECT_EQ(run(torrent(Id::allDebrid).fileLinks(kToken, "9001", {})).value->size(), 2);
  EXPECT_EQ(server.requests_for("/v4/link/unlock").size(), 2U);

  // The unlock reports success but has no link in it. With nothing left to hand out, the whole
  // call fails.
  server.set("/v4/link/unlock", kt::FakeAnswer::json(R"({"status":"success","data":{}})"));
  const auto none = run(torrent(Id::allDebrid).fileLinks(kToken, "9001", {0}));
  EXPECT_EQ(textOf(none.message), "No links");
}

TEST_F(TorrentClients, HandsOutPremiumizeContentByPosition) {
  // Links are fetched with the magnet, not with the transfer id, so the client must have seen the
  // magnet first. Before addMagnet the same id gives this error.
  EXPECT_EQ(textOf(run(torrent(Id::premiumize).fileLinks(kToken, "PMT1", {})).message),
            "Unknown magnet for transfer");
  ASSERT_TRUE(run(torrent(Id::premiumize).addMagnet(kToken, kMagnet)).ok());
  // The result follows the order of the request, not that of the content: position 1 comes first,
  // then 0, and 9 is skipped because it does not exist.
  const auto o = run(torrent(Id::premiumize).fileLinks(kToken, "PMT1", {1, 0, 9}));
  ASSERT_TRUE(o.ok()) << o.what;
  ASSERT_EQ(o.value->size(), 2);
  EXPECT_EQ(o.value->at(0).filename, QStringLiteral("readme.txt"));
  EXPECT_EQ(o.value->at(0).filesize, 10) << "a size given as text is read as a number";
  EXPECT_EQ(o.value->at(1).filename, QStringLiteral("ubuntu.iso"));
  EXPECT_EQ(server.requests_for("/api/transfer/directdl").at(0).body,
            "src=magnet%3A%3Fxt%3Durn%3Abtih%3Aabc%26dn%3DUbuntu");

  // The path "a/b/c.mkv" is reduced to its last part, and the text "1024" is read as a number. The
  // Real-Debrid link client fails on a size given that way.
  server.set(
      "/api/transfer/directdl",
      kt::FakeAnswer::json(
          R"({"status":"success","content":[{"path":"a/b/c.mkv","size":"1024","link":"https://c/x"}]})"));
  const auto nested = run(torrent(Id::premiumize).fileLinks(kToken, "PMT1", {}));
  ASSERT_TRUE(nested.ok());
  EXPECT_EQ(nested.value->at(0).filename, QStringLiteral("c.mkv"));
  EXPECT_EQ(nested.value->at(0).filesize, 1024);

  server.set("/api/transfer/directdl", kt::FakeAnswer::json(R"({"status":"success","content":[]})"));
  EXPECT_EQ(textOf(run(torrent(Id::premiumize).fileLinks(kToken, "PMT1", {})).message), "No content");
}

TEST_F(TorrentClients, FindsNoPremiumizeTransferThatIsNotListed) {
  // The list request itself succeeds; the id is merely absent from it. That is reported as
  // unknown, which does not claim that the torrent is dead.
  const auto o = run(torrent(Id::premiumize).status(kToken, QStringLiteral("GONE")));
  EXPECT_EQ(o.kind, Kind::unknown);
  EXPECT_EQ(textOf(o.message), "Transfer not found");
}

TEST_F(TorrentClients, AsksTorBoxForOneLinkPerFile) {
  // For TorBox an empty list does not mean all files. The call fails before any request is sent,
  // as the empty request log shows.
  const auto none = run(torrent(Id::torBox).fileLinks(kToken, "555", {}));
  EXPECT_EQ(textOf(none.message), "No download links");
  EXPECT_TRUE(server.requests().empty());

  const auto o = run(torrent(Id::torBox).fileLinks(kToken, "555", {0, 1}));
  ASSERT_TRUE(o.ok()) << o.what;
  EXPECT_EQ(o.value->size(), 2);
  // The reply to a link request supplies no file name here, so the name stays unset instead of
  // being guessed from the address.
  EXPECT_FALSE(o.value->at(0).filename);
  const auto asked = server.requests_for("/v1/api/torrents/requestdl");
  ASSERT_EQ(asked.size(), 2U);
  // Each file gets its own request, in the order asked for. The token is part of the query, so the
  // header must be absent.
  EXPECT_EQ(asked[1].target, "/v1/api/torrents/requestdl?token=tok-SECRET-1234&torrent_id=555&file_id=1");
  EXPECT_FALSE(asked[1].header("Authorization"));
}

}  // namespace
}  // namespace kestrin::debrid_test
