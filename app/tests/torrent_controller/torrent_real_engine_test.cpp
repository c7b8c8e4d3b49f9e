// The controller on the real libforgecore of this build, inside a network namespace with only
// loopback up. The torrent's only source is a web seed on the project's HTTP test server, so
// the whole transfer stays on this machine.
#include "forge/api.h"
#include "forge/wyr_generated.h"
#include "swarm.h"
#include "test_http_server.h"
#include "torrent/application/torrent_controller.h"
#include "torrent/data/forge_torrent_engine.h"
#include "web_seeded_torrent.h"

#include "../forge/qt_await.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace kestrin::torrent {
namespace {

using testing_support::awaitFinished;
using testing_support::failureOf;
using testing_support::messageOf;
using testing_support::processUntil;

using namespace test_torrents;

// Takes real torrents through the controller and the engine library from add to finished files on
// disk, and checks the error texts that bad input produces. Engine and controller are new for each
// test, while the library and its folders are shared by the suite. Tests that need list updates
// activate the controller first and then run the event loop until the listed item reaches the
// wanted state. Content is served either by the fixture's HTTP server or by a separate seeder, so
// the result can be compared byte for byte.
class RealEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The library instance is process-wide and may already be initialised by the time this suite
    // runs.
    if (!ForgeLib::instance().isInitialized()) ForgeLib::instance().init(openEngineLibrary());
    // The engine keeps one session per process, on the folders of its first start.
    if (!suiteRoot) suiteRoot = new QTemporaryDir();
  }
  static void TearDownTestSuite() {
    // Deleting the QTemporaryDir also removes the folder with the downloads and session data in
    // it.
    delete suiteRoot;
    suiteRoot = nullptr;
  }

  RealEngineTest()
      : engine(std::make_shared<ForgeTorrentEngine>()),
        controller(engine, TorrentControllerServices{
                               .resolveSaveDir = [] { return QtFuture::makeReadyFuture(saveDir()); },
                               .applicationSupportFolder = [] { return suiteRoot->path(); },
                               .storedRateLimits =
                                   [] {
                                     // Zero in both places means no limits are sent after the
                                     // start, so transfers run unthrottled.
                                     return std::pair<qint64, qint64>{0, 0};
                                   },
                               .httpClient = {},
                               .log = [](const QString&) {},
                           }) {}

  // The folder handed to the engine and the one the tests read from; both must come from here to
  // agree.
  static QString saveDir() { return suiteRoot->path() + QStringLiteral("/save"); }

  // Points into the controller's list, or is null when the id is not there. An update may change
  // the list, so look the item up again after running the event loop and do not keep the pointer.
  const TorrentItem* listed(const QString& id) {
    for (const auto& item : controller.state()) {
      if (item.id == id) return &item;
    }
    return nullptr;
  }

  // Static because gtest builds a new fixture object for each test, while the folder has to last
  // for the whole suite.
  static inline QTemporaryDir* suiteRoot = nullptr;
  // Declared before engine and controller, so the server is still there while those two are
  // destroyed. The engine in turn comes before the controller, whose initialiser uses it.
  kestrin::testing::TestHttpServer seed;
  std::shared_ptr<ForgeTorrentEngine> engine;
  TorrentController controller;
};

TEST_F(RealEngineTest, SetupStartWithOneOfTwoFilesWritesOnlyThatFileAndRemoveDeletesIt) {
  // The first file is 70 * 1024 + 13 = 71,693 bytes, an odd length, so it does not end on an even
  // piece boundary and one piece can hold bytes of both files.
  const std::vector<SeededFile> files{{"wanted.bin", generated(70 * 1024 + 13, 1)},
                                      {"skipped.bin", generated(64 * 1024, 2)}};
  for (const auto& f : files) {
    // For a torrent with several files, a web seed address ending in a slash is extended by the
    // torrent's name and the file's path. That is why the content sits under /seed/pair/ while the
    // torrent names just /seed/.
    seed.add_bytes("/seed/pair/" + f.path.toStdString(), f.content.toStdString());
  }
  const QByteArray torrent = makeTorrent("pair", files, QByteArray::fromStdString(seed.url("/seed/")));

  // Subscribed before the add, because a file add creates no placeholder: the row appears through
  // an engine update.
  controller.setActive(true);
  ASSERT_TRUE(processUntil([this] { return controller.isSubscribed(); }));
  auto added = controller.addFile(torrent);
  ASSERT_TRUE(awaitFinished(added));
  ASSERT_EQ(failureOf(added), nullptr) << messageOf(failureOf(added));
  const QString id = added.result();

  // Added paused with its file list known at once; nothing is fetched before Start.
  ASSERT_TRUE(processUntil([&] { return listed(id) && listed(id)->files.size() == 2; }));
  EXPECT_EQ(listed(id)->state, TorrentState::paused);
  EXPECT_EQ(seed.request_count(), 0u);

  // The selection uses the index the engine reports, not the position in the local array. Matching
  // the end of the path works with or without the torrent's folder in front.
  const auto wanted =
      std::find_if(listed(id)->files.begin(), listed(id)->files.end(), [](const TorrentFile& f) {
        return f.path.endsWith(QLatin1String("wanted.bin"));
      })->index;
  auto started = controller.startWithSelection(id, std::vector<int64_t>{wanted});
  ASSERT_TRUE(awaitFinished(started));
  ASSERT_EQ(failureOf(started), nullptr) << messageOf(failureOf(started));

  ASSERT_TRUE(processUntil([&] {
    const auto* item = listed(id);
    // The bytes must match as well as the state, and the total must be above zero, since 0 of 0
    // would pass before real figures arrive.
    return item && (item->state == TorrentState::seeding || item->state == TorrentState::completed) &&
           item->downloadedBytes == item->totalBytes && item->totalBytes > 0;
  }));
  // The total covers the selected file alone: 71,693 bytes, not the 137,229 of both.
  EXPECT_EQ(listed(id)->totalBytes, files[0].content.size());
  QFile written(saveDir() + QStringLiteral("/pair/wanted.bin"));
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), files[0].content);
  written.close();
  // Pieces that straddle the two files may leave a partial second file; never its whole content.
  QFile other(saveDir() + QStringLiteral("/pair/skipped.bin"));
  // If the file was not created, open fails and there is nothing to compare; both outcomes are
  // accepted.
  if (other.open(QIODevice::ReadOnly)) EXPECT_NE(other.readAll(), files[1].content);
  other.close();

  auto removed = controller.remove(id, true);
  ASSERT_TRUE(awaitFinished(removed));
  ASSERT_EQ(failureOf(removed), nullptr) << messageOf(failureOf(removed));
  // The row is gone once the future finishes, but the file may go later, so its removal is polled
  // for up to 20 seconds.
  EXPECT_EQ(listed(id), nullptr);
  EXPECT_TRUE(processUntil([this] { return !QFile::exists(saveDir() + QStringLiteral("/pair/wanted.bin")); },
                           std::chrono::seconds(20)));
  controller.setActive(false);
}

// The product's session listens here; in a namespace of its own the first port is free.
constexpr uint16_t kEnginePeerPort = 6881;

TEST_F(RealEngineTest, AMagnetStartedBeforeItsMetadataStartsWhenTheMetadataArrives) {
  swarm::Seeder seeder;
  const auto seeded = seeder.seed("early", {{"one.bin", 90 * 1024 + 5}, {"two.bin", 40 * 1024}}, 21);
  controller.setActive(true);
  ASSERT_TRUE(processUntil([this] { return controller.isSubscribed(); }));

  // No peer in the link: the metadata only comes once the seed calls.
  auto added = controller.addMagnet(QString::fromStdString("magnet:?xt=urn:btih:" + seeded.id));
  ASSERT_TRUE(awaitFinished(added));
  ASSERT_EQ(failureOf(added), nullptr) << messageOf(failureOf(added));
  const QString id = added.result();
  // The placeholder is listed without waiting for an update. Its file list is empty because file
  // names are part of the metadata, which a bare hash does not contain.
  ASSERT_NE(listed(id), nullptr);
  EXPECT_TRUE(listed(id)->files.empty());

  // Start download without a file list: resume alone, while the engine still holds the add.
  auto started = controller.startWithSelection(id, std::nullopt);
  ASSERT_TRUE(awaitFinished(started));
  ASSERT_EQ(failureOf(started), nullptr) << messageOf(failureOf(started));
  // Must come after the start has finished. With an earlier connection the metadata could arrive
  // first, and the test would no longer cover a start that precedes it.
  seeder.connect_to(seeded, kEnginePeerPort);

  ASSERT_TRUE(processUntil([&] {
    const auto* item = listed(id);
    // As no selection was given, both files are fetched, and the loop below checks each one on
    // disk.
    return item && item->state == TorrentState::seeding && item->totalBytes > 0 &&
           item->downloadedBytes == item->totalBytes;
  }));
  for (size_t i = 0; i < seeded.paths.size(); ++i) {
    QFile file(saveDir() + QLatin1Char('/') + QString::fromStdString(seeded.paths[i]));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << seeded.paths[i];
    // Built with an explicit length, because generated content may contain zero bytes that would
    // cut a C string short.
    const QByteArray expected(seeded.contents[i].data(), static_cast<qsizetype>(seeded.contents[i].size()));
    EXPECT_EQ(file.readAll(), expected) << seeded.paths[i];
  }
  auto removed = controller.remove(id, true);
  ASSERT_TRUE(awaitFinished(removed));
  controller.setActive(false);
}

// What a failed add tells the user comes from the user's string table; the engine's own text,
// Vietnamese by contract, goes only to the log.
TEST_F(RealEngineTest, AddFailuresSpeakTheUsersLanguageAndLeaveTheEngineTextToTheLog) {
  // The controllers' log callbacks hold a reference to this list, so it is declared before them
  // and outlives them.
  QStringList logged;
  // The controllers made here share the fixture's engine and differ in their string table alone,
  // so a difference in text must come from the controller.
  const auto controllerIn = [&](L10nLanguage language) {
    return std::make_unique<TorrentController>(
        engine, TorrentControllerServices{
                    .resolveSaveDir = [] { return QtFuture::makeReadyFuture(saveDir()); },
                    .applicationSupportFolder = [] { return suiteRoot->path(); },
                    .storedRateLimits =
                        [] {
                          return std::pair<qint64, qint64>{0, 0};
                        },
                    .httpClient = {},
                    .log = [&logged](const QString& line) { logged << line; },
                    .l10n = [language] { return AppL10n(language); },
                });
  };
  // Reads the stored failure instead of calling result(), which would rethrow it.
  const auto failureText = [](QFuture<QString> added) {
    EXPECT_TRUE(awaitFinished(added));
    return QString::fromStdString(messageOf(failureOf(added)));
  };
  // 64 hex digits have the length of a SHA-256 digest. The link built from it is well formed but
  // names just a v2 topic, so it must get a different message from the link with no topic.
  const std::string sha256(64, 'a');
  auto english = controllerIn(L10nLanguage::en);
  EXPECT_EQ(failureText(english->addMagnet(QStringLiteral("magnet:?dn=no-topic"))),
            "The magnet link is not valid.");
  EXPECT_EQ(failureText(english->addMagnet(QString::fromStdString("magnet:?xt=urn:btmh:1220" + sha256))),
            "The magnet link has no BitTorrent v1 info hash.");
  // Valid bencoding, but info is the integer 1 where a torrent needs a dictionary. This reaches a
  // different message from the empty file below.
  EXPECT_EQ(failureText(english->addFile(QByteArrayLiteral("d4:infoi1ee"))),
            "The file is not a valid .torrent file.");
  EXPECT_EQ(failureText(english->addFile(QByteArray())), "The .torrent file is empty.");
  // The same bad link on the same engine now gives the Spanish text, so the language is chosen per
  // controller.
  auto spanish = controllerIn(L10nLanguage::es);
  EXPECT_EQ(failureText(spanish->addMagnet(QStringLiteral("magnet:?dn=no-topic"))),
            QString::fromUtf8("El enlace magnet no es válido."));

  // The lines are joined and searched for fragments, so a prefix or extra detail in a log line
  // does not matter. The fragments cover the invalid link, the missing v1 hash and the failed add.
  const QString engineText = logged.join(QLatin1Char('\n'));
  EXPECT_TRUE(engineText.contains(QString::fromUtf8("Liên kết magnet không hợp lệ")))
      << engineText.toStdString();
  EXPECT_TRUE(engineText.contains(QString::fromUtf8("Magnet thiếu infohash BTv1")))
      << engineText.toStdString();
  EXPECT_TRUE(engineText.contains(QString::fromUtf8("Không thể thêm torrent: "))) << engineText.toStdString();
}

}  // namespace
}  // namespace kestrin::torrent
