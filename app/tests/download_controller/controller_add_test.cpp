// Adding downloads: links, HLS names, duplicates, folders and categories, the predownload,
// renames, re-downloads and the clean-up of temporary downloads.
#include "controller_fixture.h"

#include <QFileInfo>
#include <QUuid>

#include <utime.h>

using namespace std::chrono_literals;

namespace kestrin::controller_test {
namespace {

class ControllerAddTest : public ControllerTest {
 protected:
  DownloadMetadata metadata(const QString& url, const QString& name, qint64 size = 1000) {
    return DownloadMetadata{.url = url,
                            .finalUrl = url,
                            .fileName = name,
                            .mimeType = QStringLiteral("application/octet-stream"),
                            .totalBytes = size,
                            .supportsResume = true,
                            .kind = DownloadKind::file};
  }
  template <class T>
  std::exception_ptr failure(QFuture<T> future) {
    finish(future);
    return testing_support::failureOf(future);
  }
  const DownloadItem& newest() const { return controller->state().front(); }
};

TEST_F(ControllerAddTest, RefusesLinksThatAreNotWebAddresses) {
  finish(controller->load());
  struct Case {
    const char* text;
    DownloadMetadataErrorCode code;
  };
  for (const Case& c : {Case{"ftp://files.test/a.zip", DownloadMetadataErrorCode::unsupportedScheme},
                        Case{"file:///etc/passwd", DownloadMetadataErrorCode::unsupportedScheme},
                        Case{"justaword", DownloadMetadataErrorCode::invalidUrl},
                        Case{"", DownloadMetadataErrorCode::invalidUrl}}) {
    auto error = failure(controller->addUrl(QString::fromUtf8(c.text)));
    try {
      std::rethrow_exception(error);
    } catch (const DownloadUrlException& e) {
      EXPECT_EQ(e.code(), c.code) << c.text;
    } catch (...) {
      ADD_FAILURE() << "no DownloadUrlException for " << c.text;
    }
  }
  EXPECT_TRUE(controller->state().empty());
  EXPECT_TRUE(storedRows().empty());
}

TEST_F(ControllerAddTest, AddsALinkAsAPendingFileInTheDownloadsFolder) {
  settings = settings.copyWith({.maxConnectionsPerDownload = 64, .speedLimitBytesPerSecond = 5000});
  finish(controller->load());
  finish(
      controller->addUrl(" https://files.test/dir/report%202024.pdf?sig=abc ",
                         {.requestHeaders = {{"Referer", "https://files.test/"}}, .tag = QString(40, 'x')}));
  ASSERT_EQ(controller->state().size(), 1u);
  const DownloadItem& i = newest();
  EXPECT_EQ(i.fileName(), QStringLiteral("report 2024.pdf"));
  EXPECT_EQ(i.mimeType(), QStringLiteral("application/pdf"));
  EXPECT_EQ(i.destinationPath(), downloads + "/report 2024.pdf");
  EXPECT_EQ(i.kind(), DownloadKind::file);
  EXPECT_TRUE(i.supportsResume());
  EXPECT_EQ(i.status(), DownloadStatus::downloading) << "pending, and a slot was free";
  EXPECT_EQ(i.tag(), QString(32, 'x'));
  EXPECT_EQ(i.preferredConnectionCount(), 32);
  EXPECT_EQ(i.speedLimitBytesPerSecond(), 5000);
  EXPECT_FALSE(i.tempPath()) << "only a predownload names its temporary file";
  EXPECT_EQ(i.requestHeaders().value("Referer"), QStringLiteral("https://files.test/"));
  EXPECT_EQ(QUuid(i.id()).version(), QUuid::Random);
  EXPECT_EQ(storedRow(i.id())->fileName(), i.fileName()) << "stored before it entered the list";
}

TEST_F(ControllerAddTest, PlaylistLinksBecomeHlsJobsNamedAfterThePath) {
  finish(controller->load());
  finish(controller->addUrl(
      "https://cdn.test/live/My%20Show.M3U8?token=1",
      {.requestHeaders = {{"Referer", "https://page.test/"}}, .startMode = DownloadStartMode::queueOnly}));
  const DownloadItem& i = newest();
  EXPECT_EQ(i.kind(), DownloadKind::hls);
  EXPECT_EQ(i.fileName(), QStringLiteral("My Show.mp4"));
  EXPECT_EQ(i.mimeType(), QStringLiteral("video/mp4"));
  EXPECT_FALSE(i.supportsResume());
  EXPECT_EQ(i.status(), DownloadStatus::queued);
  ASSERT_TRUE(i.hlsTask());
  EXPECT_EQ(i.hlsTask()->title, QStringLiteral("My Show"));
  EXPECT_EQ(i.hlsTask()->playlistUrl, QStringLiteral("https://cdn.test/live/My%20Show.M3U8?token=1"));
  EXPECT_EQ(i.hlsTask()->referer, QStringLiteral("https://page.test/"));
  EXPECT_TRUE(i.hlsTask()->preferMp4);
}

TEST_F(ControllerAddTest, SameLinkTwiceAsksSkipsOrDownloadsAgain) {
  finish(controller->load());
  const QString url = "https://files.test/a.bin";
  finish(controller->addUrl(url, {.startMode = DownloadStartMode::queueOnly}));
  const QString firstId = newest().id();

  try {
    std::rethrow_exception(failure(controller->addUrl(url)));
  } catch (const DuplicateDownloadConflict& c) {
    EXPECT_TRUE(c.sameLink());
    EXPECT_TRUE(c.fileExists()) << "the item's destination is the target";
    EXPECT_EQ(c.message(), QStringLiteral("Liên kết và tệp đã tồn tại"));
    EXPECT_EQ(c.existing()->id(), firstId);
  } catch (...) {
    ADD_FAILURE() << "no conflict";
  }
  EXPECT_EQ(controller->state().size(), 1u);

  auto counted = controller->addManyUrls({{url, {}}, {"https://files.test/b.bin", {}}, {"nope", {}}},
                                         DownloadStartMode::queueOnly);
  finish(counted);
  EXPECT_EQ(counted.result(), 2) << "the skipped duplicate counts, the bad link does not";
  EXPECT_EQ(controller->state().size(), 2u);

  writeFile(downloads + "/a.bin", "old bytes");
  finish(controller->addUrl(url, {.duplicateAction = DuplicateDownloadAction::redownload}));
  EXPECT_EQ(controller->state().size(), 2u);
  EXPECT_FALSE(item(firstId)) << "the old item is gone";
  EXPECT_FALSE(storedRow(firstId));
  EXPECT_FALSE(QFile::exists(downloads + "/a.bin")) << "and so is its file";
  EXPECT_EQ(newest().url(), url);
}

TEST_F(ControllerAddTest, AnOrderedBatchAddsInOrderSkipsDuplicatesAndCountsFailures) {
  finish(controller->load());
  finish(controller->addUrl("https://files.test/listed.bin", {.startMode = DownloadStartMode::queueOnly}));
  writeFile(downloads + "/on-disk.bin", "the user's bytes");
  const AddDownloadOptions queued{.duplicateAction = DuplicateDownloadAction::skip,
                                  .startMode = DownloadStartMode::queueOnly};
  std::vector<OrderedUrlAdd> adds;
  for (const char* url : {"https://files.test/one.bin", "https://files.test/listed.bin", "ftp://files.test/x",
                          "https://files.test/one.bin", "https://files.test/on-disk.bin",
                          "https://files.test/live/index.m3u8", "https://files.test/two.bin"})
    adds.push_back({QString::fromLatin1(url), queued});
  adds.back().options.fileNameOverride = QStringLiteral("renamed:2.bin");
  auto adding = controller->addUrlsInOrder(std::move(adds));
  finish(adding);
  // Duplicates of the list, of the batch itself and of a file on disk count as added.
  EXPECT_EQ(adding.result(), (BatchAddCounts{.added = 6, .skipped = 1}));
  const auto& list = controller->state();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].fileName(), "renamed_2.bin");
  EXPECT_EQ(list[1].kind(), DownloadKind::hls);
  EXPECT_EQ(list[2].url(), "https://files.test/one.bin");
  EXPECT_EQ(list[3].url(), "https://files.test/listed.bin");
  for (const auto& item : list) EXPECT_EQ(item.status(), DownloadStatus::queued);
  EXPECT_EQ(storedRows().size(), 4u);
}

TEST_F(ControllerAddTest, AnUnrelatedFileAtTheTargetIsAConflict) {
  finish(controller->load());
  writeFile(downloads + "/taken.bin", "mine");
  try {
    std::rethrow_exception(failure(controller->addMetadata(metadata("https://x.test/1", "taken.bin"))));
  } catch (const DuplicateDownloadConflict& c) {
    EXPECT_FALSE(c.sameLink());
    EXPECT_TRUE(c.fileExists());
    EXPECT_EQ(c.message(), QStringLiteral("Tệp đã tồn tại"));
  } catch (...) {
    ADD_FAILURE() << "no conflict";
  }
  writeFile(downloads + "/empty.bin", "");
  finish(controller->addMetadata(metadata("https://x.test/2", "empty.bin")));
  EXPECT_EQ(newest().fileName(), QStringLiteral("empty.bin")) << "an empty file is no conflict";
}

TEST_F(ControllerAddTest, ScheduledAddsWaitPausedAndNothingStarts) {
  finish(controller->load());
  finish(controller->addMetadata(metadata("https://x.test/s", "s.bin"),
                                 {.scheduledAt = clock.now().addSecs(600)}));
  EXPECT_EQ(newest().status(), DownloadStatus::paused);
  EXPECT_TRUE(engine->starts.empty());
  finish(controller->addMetadata(metadata("https://x.test/z", "z.bin"),
                                 {.preferredConnectionCount = 0, .startMode = DownloadStartMode::queueOnly}));
  EXPECT_EQ(newest().preferredConnectionCount(), 0) << "automatic stays automatic";
  EXPECT_EQ(newest().status(), DownloadStatus::queued);
}

TEST_F(ControllerAddTest, FoldersAndCategories) {
  struct Case {
    const char* name;
    DownloadCategory category;
  };
  for (const Case& c :
       {Case{"movie.MKV", DownloadCategory::videos}, Case{"a.tar.gz", DownloadCategory::compressed},
        Case{"noext", DownloadCategory::other}, Case{"song.flac", DownloadCategory::music},
        Case{"pic.heic", DownloadCategory::pictures}, Case{"notes.md", DownloadCategory::documents},
        Case{"setup.AppImage", DownloadCategory::programs}, Case{"x.weird", DownloadCategory::other}}) {
    EXPECT_EQ(detectDownloadCategory(QString::fromUtf8(c.name)), c.category) << c.name;
  }
  EXPECT_EQ(categorySubdirectory("/home/u/Downloads", DownloadCategory::compressed),
            QStringLiteral("/home/u/Downloads/Kestrin/Compressed"));
  auto folder = controller->defaultCategoryDirectory("clip.mp4");
  finish(folder);
  EXPECT_EQ(folder.result(), downloads + "/Kestrin/Videos");

  settings = settings.copyWith({.defaultDownloadDirectory = dir.filePath("mine")});
  finish(controller->load());
  finish(controller->addMetadata(metadata("https://x.test/f", "f.bin")));
  EXPECT_EQ(newest().destinationPath(), dir.filePath("mine") + "/f.bin");
  EXPECT_TRUE(QFileInfo(dir.filePath("mine")).isDir()) << "the folder is created";
  finish(controller->addMetadata(metadata("https://x.test/g", "g.bin"),
                                 {.destinationDirectory = "  " + dir.filePath("deep/er") + " "}));
  EXPECT_EQ(newest().destinationPath(), dir.filePath("deep/er") + "/g.bin");
}

TEST(DownloadDirectoryResolverTest, UsesTheHostAnswerThenThePlatformThenDocuments) {
  const auto ready = [](std::optional<QString> v) {
    return [v] {
      QPromise<std::optional<QString>> p;
      p.start();
      p.addResult(v);
      p.finish();
      return p.future();
    };
  };
  const auto failing = [] {
    QPromise<std::optional<QString>> p;
    p.start();
    p.setException(std::make_exception_ptr(std::runtime_error("no handler")));
    p.finish();
    return p.future();
  };
  const auto resolve = [](DownloadDirectoryResolver::Lookups l) {
    auto f = DownloadDirectoryResolver(std::move(l)).resolve();
    f.waitForFinished();
    return f.result();
  };
  const auto platform = [] { return QStringLiteral("/plat/Downloads"); };
  const auto docs = [] { return QStringLiteral("/docs"); };
  const auto tmp = [] { return QStringLiteral("/tmp"); };
  EXPECT_EQ(resolve({ready(QStringLiteral("/host/Downloads")), platform, docs, tmp}), "/host/Downloads");
  EXPECT_EQ(resolve({ready(QStringLiteral("  ")), platform, docs, tmp}), "/plat/Downloads");
  EXPECT_EQ(resolve({failing, platform, docs, tmp}), "/plat/Downloads") << "no answer from the host";
  EXPECT_EQ(resolve({ready(std::nullopt), [] { return QString(); }, docs, tmp}), "/docs/Kestrin");
  EXPECT_EQ(resolve({{}, []() -> QString { throw std::runtime_error("x"); }, docs, tmp}), "/docs/Kestrin");
  EXPECT_EQ(resolve({{}, [] { return QString(); }, [] { return QString(); }, tmp}), "/tmp");
  auto temp = DownloadDirectoryResolver({{}, platform, docs, tmp}).temporaryDirectory();
  temp.waitForFinished();
  EXPECT_EQ(temp.result(), "/plat/Downloads/Kestrin/Temp");
}

TEST_F(ControllerAddTest, PredownloadConfirmedWithAnotherNameMovesItsFiles) {
  finish(controller->load());
  auto started =
      controller->startPredownloadMetadata(metadata("https://x.test/p", "p.bin"), downloads, "p.bin");
  finish(started);
  const DownloadItem p = started.result();
  EXPECT_EQ(p.tempPath(), downloads + "/p.bin.kestrin.part");
  EXPECT_EQ(p.preferredConnectionCount(), 1);
  EXPECT_EQ(statusOf(p.id()), DownloadStatus::downloading);
  engine->report(p.id(),
                 {.receivedBytes = 300,
                  .status = DownloadStatus::downloading,
                  .connectionParts = std::vector<DownloadPartProgress>{{.index = 0, .endByte = 999}}});
  settle();
  writeFile(downloads + "/p.bin.kestrin.part", "partial");
  writeFile(downloads + "/p.bin.kestrin.part.0.part", "seg");

  finish(controller->confirmPredownload(p.id(), {.destinationDirectory = dir.filePath("final"),
                                                 .fileName = "renamed.bin",
                                                 .preferredConnectionCount = 1}));
  const auto moved = item(p.id());
  EXPECT_EQ(moved->destinationPath(), dir.filePath("final") + "/renamed.bin");
  EXPECT_EQ(moved->tempPath(), dir.filePath("final") + "/renamed.bin.kestrin.part");
  EXPECT_TRUE(QFile::exists(dir.filePath("final") + "/renamed.bin.kestrin.part"));
  EXPECT_TRUE(QFile::exists(dir.filePath("final") + "/renamed.bin.kestrin.part.0.part"));
  EXPECT_FALSE(QFile::exists(downloads + "/p.bin.kestrin.part"));
  EXPECT_EQ(engine->pauses, std::vector<QString>{p.id()}) << "a move restarts the transfer";
  EXPECT_EQ(moved->status(), DownloadStatus::downloading) << "restarted at once";
  EXPECT_EQ(engine->starts.size(), 2u);
}

TEST_F(ControllerAddTest, PredownloadConfirmNeverDestroysAnotherFile) {
  finish(controller->load());
  auto started =
      controller->startPredownloadMetadata(metadata("https://x.test/q", "q.bin"), downloads, "q.bin");
  finish(started);
  const QString id = started.result().id();
  engine->complete(id, 1000);
  settle();
  writeFile(downloads + "/q.bin", "downloaded");
  writeFile(downloads + "/precious.bin", "the user's own file");
  try {
    std::rethrow_exception(failure(controller->confirmPredownload(id, {.fileName = "precious.bin"})));
  } catch (const DuplicateDownloadConflict& c) {
    EXPECT_TRUE(c.fileExists());
    EXPECT_EQ(c.targetPath(), downloads + "/precious.bin");
  } catch (...) {
    ADD_FAILURE() << "no conflict";
  }
  QFile precious(downloads + "/precious.bin");
  ASSERT_TRUE(precious.open(QIODevice::ReadOnly));
  EXPECT_EQ(precious.readAll(), QByteArray("the user's own file"));
  EXPECT_EQ(item(id)->destinationPath(), downloads + "/q.bin") << "nothing changed";

  finish(
      controller->confirmPredownload(id, {.fileName = "q.bin", .startMode = DownloadStartMode::downloadNow}));
  EXPECT_EQ(statusOf(id), DownloadStatus::completed) << "a finished predownload stays finished";
}

TEST_F(ControllerAddTest, CancelledPredownloadLeavesNothingBehind) {
  finish(controller->load());
  auto started =
      controller->startPredownloadMetadata(metadata("https://x.test/c", "c.bin"), downloads, "c.bin");
  finish(started);
  const QString id = started.result().id();
  writeFile(downloads + "/c.bin.kestrin.part", "partial");
  writeFile(downloads + "/c.bin.kestrin.part.part_0", "engine part");
  finish(controller->cancelPredownload(id));
  EXPECT_FALSE(item(id));
  EXPECT_FALSE(storedRow(id));
  EXPECT_TRUE(QDir(downloads).entryList(QDir::Files).isEmpty());
}

TEST_F(ControllerAddTest, RenameCleansTheNameAndRefusesToOverwrite) {
  seedAndLoad({storedItem("a", DownloadStatus::completed), storedItem("b", DownloadStatus::completed)});
  writeFile(downloads + "/a.bin", "A");
  writeFile(downloads + "/b.bin", "B");
  const auto rename = [this](const QString& name) {
    auto f = controller->renameFile("a", name);
    finish(f);
    return f.result();
  };
  EXPECT_TRUE(rename("  my:file?.bin "));
  EXPECT_EQ(item("a")->fileName(), QStringLiteral("my file .bin"));
  EXPECT_TRUE(QFile::exists(downloads + "/my file .bin"));
  EXPECT_FALSE(rename("\\/:*?\"<>|"));
  EXPECT_FALSE(rename("b.bin")) << "another file lives there";
  QFile b(downloads + "/b.bin");
  ASSERT_TRUE(b.open(QIODevice::ReadOnly));
  EXPECT_EQ(b.readAll(), QByteArray("B"));
  EXPECT_FALSE(rename(".."));
  EXPECT_FALSE(rename("."));
  EXPECT_TRUE(rename("my file .bin")) << "the same name is a no-op";
  auto missing = controller->renameFile("nope", "x");
  finish(missing);
  EXPECT_FALSE(missing.result());
}

TEST_F(ControllerAddTest, RedownloadReplacesTheItemAndItsFile) {
  seedAndLoad({storedItem("a", DownloadStatus::failed, 0,
                          {.preferredConnectionCount = 4, .tag = QStringLiteral("work")})});
  writeFile(downloads + "/a.bin", "broken");
  finish(controller->redownload("a"));
  EXPECT_FALSE(item("a"));
  ASSERT_EQ(controller->state().size(), 1u);
  EXPECT_EQ(newest().url(), QStringLiteral("https://files.test/a.bin"));
  EXPECT_EQ(newest().tag(), QStringLiteral("work"));
  EXPECT_EQ(newest().preferredConnectionCount(), 4);
  EXPECT_EQ(newest().destinationPath(), downloads + "/a.bin");
  EXPECT_FALSE(QFile::exists(downloads + "/a.bin"));
  EXPECT_EQ(newest().status(), DownloadStatus::downloading);
}

TEST_F(ControllerAddTest, CleansUpOldTemporaryDownloadsAndOrphans) {
  settings = settings.copyWith({.tempRetentionDays = 2});
  const QString temp = downloads + "/Kestrin/Temp";
  DownloadItem::Fields oldTemp{.destinationPath = temp + "/old.bin", .isTemporary = true};
  DownloadItem::Fields youngTemp{.destinationPath = temp + "/young.bin", .isTemporary = true};
  seed({storedItem("old", DownloadStatus::completed, 3 * 24 * 60 + 1, oldTemp),
        storedItem("young", DownloadStatus::completed, 24 * 60, youngTemp),
        storedItem("kept", DownloadStatus::completed, 10 * 24 * 60)});
  for (const char* name :
       {"old.bin", "young.bin", "young.bin.kestrin.part.3.part", "orphan.bin", "fresh.bin"})
    writeFile(temp + "/" + name);
  const auto age = [&](const QString& name, int days) {
    const auto when = clock.now().addDays(-days).toSecsSinceEpoch();
    utimbuf times{when, when};
    ASSERT_EQ(utime(QFile::encodeName(temp + "/" + name).constData(), &times), 0);
  };
  age("young.bin.kestrin.part.3.part", 30);
  age("orphan.bin", 3);
  age("fresh.bin", 1);
  finish(controller->load());
  settle();
  EXPECT_FALSE(item("old"));
  EXPECT_FALSE(QFile::exists(temp + "/old.bin"));
  EXPECT_TRUE(item("young"));
  EXPECT_TRUE(item("kept")) << "not temporary";
  EXPECT_TRUE(QFile::exists(temp + "/young.bin"));
  EXPECT_TRUE(QFile::exists(temp + "/young.bin.kestrin.part.3.part")) << "a tracked path followed by a dot";
  EXPECT_FALSE(QFile::exists(temp + "/orphan.bin"));
  EXPECT_TRUE(QFile::exists(temp + "/fresh.bin"));
}

}  // namespace
}  // namespace kestrin::controller_test
