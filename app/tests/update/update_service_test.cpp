/*
 * Runs LinuxUpdateService through the curl client against a local HTTP server, from fetching a
 * manifest to downloading an installer and the checks made before an install. A test registers
 * replies on the server, calls the service, and waits for the returned future before reading its
 * result or failure. The fixture gives each test its own temporary folder, preferences file, clock
 * and service, so saved files and recorded checks do not leak between tests. Failures are compared
 * by message text, so rewording a message in the service means changing these tables too.
 */
#include "core/curl_http_client.h"
#include "core/preferences_store.h"
#include "update/app_update_service.h"

#include "test_http_server.h"
#include "update_test_support.h"

#include <kestrin/testing/qt_await.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace kestrin {
namespace {

using testing_support::awaitFinished;
using testing_support::failureOf;
using testing_support::messageOf;
using update_testing::sha256Of;
using update_testing::validManifest;

// The service is given references into this fixture and callbacks that capture it, so the order in
// which the members are declared, and so destroyed, matters.
class UpdateServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Waiting on a future needs a Qt application object, so it is set up before anything else.
    update_testing::ensureApp();
    ASSERT_TRUE(dir.isValid());
    preferences = std::make_unique<JsonFilePreferencesStore>(dir.filePath("prefs.json"));
    makeService();
  }

  // Can be called again within a test to replace the service with one that has another cap, while
  // the preferences, clock and update folder stay the same. The base URL is passed as a callback,
  // so a test may change baseUrl after the service is built.
  void makeService(qint64 unstatedCap = kMaxUnstatedInstallerBytes) {
    service = std::make_unique<LinuxUpdateService>(
        BaseAppUpdateService::Deps{
            .baseUrl = [this] { return baseUrl; },
            .client = [] { return std::make_shared<CurlHttpClient>(); },
            .preferences = *preferences,
            .clock = clock,
            .updateRoot = dir.filePath("updates"),
            .versionReader = defaultVersionReader,
            .maxUnstatedInstallerBytes = unstatedCap,
        },
        LinuxUpdateService::Install{
            .executablePath = dir.filePath("build/kestrin"), .scriptPath = {}, .pid = 1});
  }

  // The body is sent as given, so a test can serve text that is not JSON. Tests call this
  // repeatedly and count on the latest reply being the one served.
  void serveManifest(const std::string& body, int status = 200) {
    testing::Resource r;
    r.content = testing::Content::bytes(body);
    r.status = status;
    r.content_type = "application/json";
    server.add("/api/app-updates/linux/latest", r);
  }

  // For fetches expected to succeed: result() rethrows the exception of a failed future, so the
  // tests of failures use failureOf instead.
  std::optional<AppUpdateManifest> fetch() {
    auto future = service->fetchLatestUpdate();
    EXPECT_TRUE(awaitFinished(future));
    return future.result();
  }

  // A manifest for bytes served at path, with their digest and size.
  AppUpdateManifest manifestFor(const std::string& path, const QByteArray& bytes, qint64 sizeBytes) {
    // The size is passed apart from the bytes so that a test can state a wrong one, or 0 for a
    // manifest that states none. The digest is always that of the bytes given.
    Json j = validManifest(server.url(path));
    j["sha256"] = sha256Of(bytes).toStdString();
    j["sizeBytes"] = sizeBytes;
    return AppUpdateManifest::fromJson(j);
  }

  QTemporaryDir dir;
  testing::TestHttpServer server;
  // Initialised from the server, which therefore has to be declared first. The added slash checks
  // that joining the path does not produce a double one.
  QString baseUrl = QString::fromStdString(server.base_url()) + "/";
  ManualClock clock;
  // Declared before the service, which is handed *preferences, so that it is destroyed after it.
  std::unique_ptr<JsonFilePreferencesStore> preferences;
  std::unique_ptr<LinuxUpdateService> service;
};

TEST_F(UpdateServiceTest, FetchOffersOnlyAValidNewerRelease) {
  serveManifest(validManifest().dump());
  const auto offered = fetch();
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->version, "1.0.4");
  // The base URL's trailing "/" is dropped; the platform segment is linux.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/api/app-updates/linux/latest");
  // A fetch leaves a record of the check in the preferences.
  EXPECT_TRUE(preferences->getString(kLastStartupCheckKey).has_value());

  // Equal to the running 1.0.3+29, and equal is not newer, so nothing is offered.
  Json same = validManifest();
  same["version"] = "1.0.3";
  same["buildNumber"] = 29;
  serveManifest(same.dump());
  EXPECT_FALSE(fetch());

  // The version is still newer here, so the short digest alone withholds the offer. An invalid
  // manifest counts as no update, not as a failed fetch.
  Json invalid = validManifest();
  invalid["sha256"] = std::string(63, 'a');
  serveManifest(invalid.dump());
  EXPECT_FALSE(fetch());
}

// The 404 carries a perfectly valid manifest, which shows that the status alone rules it out. An
// array and a string are well-formed JSON but no manifest object, so they too end in an empty
// result without an exception.
TEST_F(UpdateServiceTest, FetchCountsErrorStatusesAndNonObjectsAsNoUpdate) {
  serveManifest(validManifest().dump(), 404);
  EXPECT_FALSE(fetch());
  // The preferences were empty before this fetch, so the record comes from the 404: a check that
  // finds nothing is still recorded.
  EXPECT_TRUE(preferences->getString(kLastStartupCheckKey).has_value());
  serveManifest("[1, 2]");
  EXPECT_FALSE(fetch());
  serveManifest("\"text\"");
  EXPECT_FALSE(fetch());
}

TEST_F(UpdateServiceTest, FetchFailsOnBadBodiesAndInsecureAddresses) {
  struct Case {
    const char* name;
    std::string body;
    std::string message;
  };
  // An array passes the JSON parser and fails later, when the field is read as text, which is why
  // the message names the field.
  Json wrongKind = validManifest();
  wrongKind["releaseNotes"] = Json::array();
  // In the last row the x characters alone reach kMaxManifestBytes and the JSON around them goes
  // beyond it. The text is valid JSON, so its size is the one reason to refuse it.
  const std::vector<Case> cases = {
      {"not JSON", "<html>maintenance</html>", "The update manifest is not valid JSON"},
      {"text member of another kind", wrongKind.dump(), "Update manifest field releaseNotes is not text"},
      {"over 1 MiB", "{\"releaseNotes\": \"" + std::string(kMaxManifestBytes, 'x') + "\"}",
       "The update manifest is larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    serveManifest(c.body);
    auto future = service->fetchLatestUpdate();
    ASSERT_TRUE(awaitFinished(future)) << c.name;
    EXPECT_EQ(messageOf(failureOf(future)), c.message) << c.name;
  }
  // The service asks for the address on each fetch, so the change below reaches the service
  // already built. The count shows afterwards that the local server received no further request.
  const auto before = server.request_count();
  baseUrl = "http://updates.example.test";
  auto future = service->fetchLatestUpdate();
  ASSERT_TRUE(awaitFinished(future));
  EXPECT_EQ(messageOf(failureOf(future)), "The update service address must use https");
  EXPECT_EQ(server.request_count(), before);
}

// The total shown while running can come from the server's length or from the manifest. The rows
// cover both being known, neither (a chunked reply and a stated size of 0), and a chunked reply
// whose total of 300000 comes from the manifest.
TEST_F(UpdateServiceTest, DownloadsAndVerifiesWithAndWithoutLength) {
  const std::string bytes = testing::generated_bytes(7, 0, 300000);
  const QByteArray data = QByteArray::fromStdString(bytes);
  server.add_bytes("/k.tar.gz", bytes);
  testing::Resource chunked;
  chunked.content = testing::Content::bytes(bytes);
  chunked.chunked = true;
  server.add("/chunked.tar.gz", chunked);

  struct Case {
    const char* path;
    qint64 statedSize;
    std::optional<qint64> totalWhileRunning;
  };
  for (const Case c : {Case{"/k.tar.gz", 300000, 300000}, Case{"/chunked.tar.gz", 0, std::nullopt},
                       Case{"/chunked.tar.gz", 300000, 300000}}) {
    std::vector<AppUpdateDownloadProgress> reports;
    auto future =
        service->downloadInstaller(manifestFor(c.path, data, c.statedSize),
                                   [&](const AppUpdateDownloadProgress& p) { reports.push_back(p); });
    ASSERT_TRUE(awaitFinished(future)) << c.path;
    // Checked before result(), which would throw on a failed future and hide the message.
    ASSERT_FALSE(failureOf(future)) << messageOf(failureOf(future));
    const QString file = future.result();
    // All three rows save to this path, as it depends on the version alone. A later download
    // therefore has to replace the earlier file, and appending to it would fail the comparison of
    // the bytes below.
    EXPECT_EQ(file, dir.filePath("updates/1.0.4/Kestrin-1.0.4-linux-x86_64.tar.gz"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), data);
    // At least two, so that the loop below sees one report from the running transfer besides the
    // final one.
    ASSERT_GE(reports.size(), 2u);
    for (std::size_t i = 0; i + 1 < reports.size(); ++i)
      EXPECT_EQ(reports[i].totalBytes, c.totalWhileRunning);
    // The last report always gives a total: the received count when none was known.
    EXPECT_EQ(reports.back(), (AppUpdateDownloadProgress{300000, 300000}));
  }
}

TEST_F(UpdateServiceTest, DownloadFailuresTable) {
  const std::string bytes = testing::generated_bytes(3, 0, 200000);
  const QByteArray data = QByteArray::fromStdString(bytes);
  server.add_bytes("/k.tar.gz", bytes);
  testing::Resource truncated;
  truncated.content = testing::Content::bytes(bytes);
  // The connection closes after 50000 of the 200000 bytes.
  truncated.faults.push_back({.first_requests = 0, .close_after_body_bytes = 50000});
  server.add("/truncated.tar.gz", truncated);
  testing::Resource endless;
  // 8 MiB, sent in chunks without a length, so the client finds out that it is too long only by
  // counting.
  endless.content = testing::Content::generated(8 << 20, 5);
  endless.chunked = true;
  server.add("/endless.tar.gz", endless);
  testing::Resource missing;
  missing.status = 404;
  server.add("/missing.tar.gz", missing);

  struct Case {
    const char* name;
    AppUpdateManifest manifest;
    std::string message;
  };
  // Changed after parsing, so the manifest stays valid and the size is right; the digest
  // comparison is the one check left to fail.
  AppUpdateManifest wrongDigest = manifestFor("/k.tar.gz", data, 200000);
  wrongDigest.sha256 = QString(64, 'c');
  // The file holds 200000 bytes. A stated 150000 is exceeded and reported as larger, while a
  // stated 250000 is not reached and reported as a mismatch. The rows share one service, so a
  // failed download must not spoil the next.
  const std::vector<Case> cases = {
      {"wrong digest", wrongDigest, "Update checksum did not match"},
      {"not found", manifestFor("/missing.tar.gz", data, 200000), "Could not download update installer"},
      {"length differs from the stated size", manifestFor("/k.tar.gz", data, 150000),
       "The update installer is larger than its stated size"},
      {"shorter than stated", manifestFor("/k.tar.gz", data, 250000),
       "The update installer's size does not match its stated size"},
      {"larger than stated", manifestFor("/endless.tar.gz", data, 200000),
       "The update installer is larger than its stated size"},
  };
  for (const auto& c : cases) {
    // The progress callback is empty, which the service has to tolerate.
    auto future = service->downloadInstaller(c.manifest, {});
    ASSERT_TRUE(awaitFinished(future)) << c.name;
    EXPECT_EQ(messageOf(failureOf(future)), c.message) << c.name;
  }
  // Kept out of the table because its message ends with a detail of the broken transfer, so just
  // the beginning is compared.
  auto cut = service->downloadInstaller(manifestFor("/truncated.tar.gz", data, 200000), {});
  ASSERT_TRUE(awaitFinished(cut));
  EXPECT_TRUE(messageOf(failureOf(cut)).starts_with("Could not download update installer: "))
      << messageOf(failureOf(cut));
  // The body stops at the stated size, and the transfer is ended there.
  const auto sent = server.requests_for("/endless.tar.gz");
  ASSERT_EQ(sent.size(), 1u);
  // The bound is 4 MiB, half of the body, and not 200000, because the server can send more than
  // the client has read before the connection closes.
  EXPECT_LT(sent[0].body_bytes_sent, 4u << 20);
}

// With a stated size of 0 the cap, here 65536 bytes, takes the place of the limit and gives the
// same message. The digest belongs to other bytes, but the size limit ends the download before it
// could matter.
TEST_F(UpdateServiceTest, DownloadWithoutStatedSizeStopsAtTheCap) {
  makeService(64 * 1024);
  testing::Resource endless;
  endless.content = testing::Content::generated(8 << 20, 5);
  endless.chunked = true;
  server.add("/endless.tar.gz", endless);
  auto future = service->downloadInstaller(manifestFor("/endless.tar.gz", QByteArray("x"), 0), {});
  ASSERT_TRUE(awaitFinished(future));
  EXPECT_EQ(messageOf(failureOf(future)), "The update installer is larger than its stated size");
  // QFile::size() gives 0 for a file that does not exist, so this holds whether the partial file
  // is kept or removed.
  EXPECT_LE(QFile(dir.filePath("updates/1.0.4/Kestrin-1.0.4-linux-x86_64.tar.gz")).size(), 64 * 1024);
}

// Just folders and the marker are created, not the executable, so the answer rests on the path and
// the marker. The executable has to lie in bin below the root, and paths under /usr, including
// /usr/local, give no root.
TEST(InstallRootTest, OnlyAMarkedWritableTreeOutsideUsr) {
  QTemporaryDir dir;
  const QString root = dir.filePath("Kestrin");
  QDir().mkpath(root + "/bin");
  QDir().mkpath(root + "/share/kestrin");
  EXPECT_EQ(resolveLinuxInstallRoot(root + "/bin/kestrin"), std::nullopt) << "no marker";
  QFile marker(root + "/" + kInstallMarkerPath);
  ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
  // The marker is left empty: its presence counts, not its content.
  marker.close();
  // The same path gave no root a moment ago, so the marker makes the difference.
  EXPECT_EQ(resolveLinuxInstallRoot(root + "/bin/kestrin"), root);
  EXPECT_EQ(resolveLinuxInstallRoot(root + "/share/kestrin"), std::nullopt) << "not in bin";
  EXPECT_EQ(resolveLinuxInstallRoot("/usr/bin/kestrin"), std::nullopt);
  EXPECT_EQ(resolveLinuxInstallRoot("/usr/local/bin/kestrin"), std::nullopt);
}

TEST_F(UpdateServiceTest, InstallChecksTheArchiveAndTheInstallFirst) {
  const QString archive = dir.filePath("k.tar.gz");
  QFile f(archive);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("archive");
  // Closing flushes the bytes to disk before the service reads and hashes the file.
  f.close();
  // Both checks would fail for this call, as the digest is wrong and there is no install root. The
  // checksum message shows that the archive is checked first.
  auto changed = service->installAndRelaunch(archive, sha256Of("another archive"));
  ASSERT_TRUE(awaitFinished(changed));
  EXPECT_EQ(messageOf(failureOf(changed)), "Update checksum did not match");
  // The executable of this service lies in a build folder, not in an install tree.
  auto unbundled = service->installAndRelaunch(archive, sha256Of("archive"));
  ASSERT_TRUE(awaitFinished(unbundled));
  EXPECT_EQ(messageOf(failureOf(unbundled)), update_texts::kNoInstallRoot);
  // Neither refused install may leave an apply script behind in the update folder.
  EXPECT_FALSE(QFile::exists(dir.filePath("updates/apply-update.sh")));
}

}  // namespace
}  // namespace kestrin
