// Plain-file downloads through ForgeDownloadEngine, the bridge and the real libforgecore,
// inside the Qt event loop, against the project's HTTP test server.
#include "download/data/forge_download_engine.h"
#include "forge/wyr_generated.h"
#include "test_http_server.h"

#include "../forge/qt_await.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kestrin {
namespace {

using testing_support::awaitFinished;
using testing_support::failureOf;
using testing_support::messageOf;
using testing_support::processUntil;

constexpr const char* kNotInThisBuild = "not available in this build";

// Gives an empty result when the file cannot be opened. A real hash is 64 hex digits, so a missing
// download fails the comparison.
QByteArray sha256OfFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash h(QCryptographicHash::Sha256);
  h.addData(&f);
  return h.result().toHex();
}

QByteArray sha256Of(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                  QCryptographicHash::Sha256)
      .toHex();
}

// The Range header's first byte, or -1 without one.
long long rangeStart(const kestrin::testing::RecordedRequest& r) {
  // For "bytes=1048576-2097151" the text after the equals sign is read up to the dash, which gives
  // 1048576. The result of -1 keeps a request for the whole file apart from a range that starts at
  // 0.
  const auto range = r.header("Range");
  if (!range) return -1;
  const auto eq = range->find('=');
  return std::stoll(range->substr(eq + 1));
}

class ForgeEngineAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library object is shared by the whole process, so the first test loads it and later ones
    // find it ready.
    if (!ForgeLib::instance().isInitialized()) ForgeLib::instance().init(openEngineLibrary());
    ASSERT_TRUE(dir.isValid());
  }

  // The last piece of the path names the file: "/files/movie.bin" becomes movie.bin in the
  // temporary directory, with the id dl-movie.bin. Resume is on, so the adapter may probe and
  // split.
  DownloadItem fileItem(const std::string& path, qint64 size, qint64 preferred = 0) {
    const QString url = QString::fromStdString(server.url(path));
    const QString name = QString::fromStdString(path).section(QLatin1Char('/'), -1);
    return DownloadItem(DownloadItem::Fields{.id = QStringLiteral("dl-") + name,
                                             .url = url,
                                             .finalUrl = url,
                                             .fileName = name,
                                             .totalBytes = size,
                                             .status = DownloadStatus::queued,
                                             .destinationPath = dir.filePath(name),
                                             .supportsResume = true,
                                             .kind = DownloadKind::file,
                                             .preferredConnectionCount = preferred});
  }

  struct Started {
    QFuture<void> future;
    // Shared with the callback given to the engine, so the list stays valid when this struct is
    // returned or moved while updates still arrive.
    std::shared_ptr<std::vector<DownloadItem>> updates = std::make_shared<std::vector<DownloadItem>>();
  };

  Started start(ForgeDownloadEngine& engine, const DownloadItem& item,
                std::function<void(const DownloadItem&)> also = {}) {
    Started s;
    auto updates = s.updates;
    s.future = engine.start(item, [updates, also](const DownloadItem& u) {
      updates->push_back(u);
      // Runs after the update is stored, so a pause or cancel sent from here finds its trigger
      // already in the list.
      if (also) also(u);
    });
    return s;
  }

  // Skips while the engine of this build has no HTTP transfers.
  void skipIfEngineLacksHttp(const Started& s) {
    // Reads the recorded updates, so it is called once the run has ended and its error, if it had
    // one, is in the list.
    for (const auto& u : *s.updates) {
      if (u.errorMessage() && u.errorMessage()->contains(QLatin1String(kNotInThisBuild))) {
        GTEST_SKIP() << "waiting for the HTTP engine: " << u.errorMessage()->toStdString();
      }
    }
  }

  kestrin::testing::TestHttpServer server;
  QTemporaryDir dir;
};

TEST_F(ForgeEngineAdapter, DownloadsAFileWhoseHashMatchesTheSourceAndReportsProgress) {
  constexpr qint64 kSize = 10 * 1024 * 1024;
  kestrin::testing::Resource resource;
  resource.content = kestrin::testing::Content::generated(kSize, 7);
  resource.throttle_bytes_per_second = 4 * 1024 * 1024;  // long enough for several progress ticks
  server.add("/files/movie.bin", resource);

  ForgeDownloadEngine engine;
  const DownloadItem item = fileItem("/files/movie.bin", kSize);
  Started s = start(engine, item);
  ASSERT_TRUE(awaitFinished(s.future));
  skipIfEngineLacksHttp(s);
  ASSERT_FALSE(failureOf(s.future)) << messageOf(failureOf(s.future));

  ASSERT_FALSE(s.updates->empty());
  const DownloadItem& last = s.updates->back();
  EXPECT_EQ(last.status(), DownloadStatus::completed);
  EXPECT_EQ(last.receivedBytes(), kSize);
  // Two connections write different halves of the file, so the hash also shows that the pieces
  // landed at the right offsets.
  EXPECT_EQ(sha256OfFile(item.destinationPath()), sha256Of(resource.content.all()));
  // The temporary file has to be gone after success, with the data under the final name.
  EXPECT_FALSE(QFile::exists(item.destinationPath() + QStringLiteral(".kestrin.part")));

  // The first update is the plan; progress, speed and the parts move while data flows.
  EXPECT_EQ(s.updates->front().status(), DownloadStatus::downloading);
  EXPECT_EQ(s.updates->front().connectionParts().size(), 2u);  // 10 MiB, automatic: two parts
  qint64 previous = 0;
  bool sawSpeed = false, sawPartProgress = false, sawIntermediate = false;
  for (const auto& u : *s.updates) {
    // Received bytes may stand still between updates but must not fall, or the progress shown
    // would jump back.
    EXPECT_GE(u.receivedBytes(), previous);
    previous = u.receivedBytes();
    // The plan with 0 bytes and the finished file do not count; a size strictly between them
    // proves that progress was reported on the way.
    if (u.status() == DownloadStatus::downloading && u.receivedBytes() > 0 && u.receivedBytes() < kSize) {
      sawIntermediate = true;
    }
    if (u.bytesPerSecond() > 0) sawSpeed = true;
    for (const auto& p : u.connectionParts()) {
      if (p.downloadedBytes > 0 && p.downloadedBytes < p.totalBytes()) sawPartProgress = true;
    }
  }
  EXPECT_TRUE(sawIntermediate);
  EXPECT_TRUE(sawSpeed);
  EXPECT_TRUE(sawPartProgress);
}

TEST_F(ForgeEngineAdapter, PauseThenStartResumesFromTheKeptParts) {
  constexpr qint64 kSize = 8 * 1024 * 1024;
  kestrin::testing::Resource resource;
  resource.content = kestrin::testing::Content::generated(kSize, 11);
  resource.throttle_bytes_per_second = 1024 * 1024;
  server.add("/files/pause.bin", resource);

  ForgeDownloadEngine engine;
  const DownloadItem item = fileItem("/files/pause.bin", kSize, 2);
  bool pauseSent = false;
  Started first = start(engine, item, [&](const DownloadItem& u) {
    // The flag keeps later updates from sending the pause again. At 512 KiB most of the 8 MiB is
    // still to come, so the second start has real work left.
    if (!pauseSent && u.receivedBytes() >= 512 * 1024) {
      pauseSent = true;
      // The returned future is not needed here, because the end of the pause shows in the future
      // of the run itself.
      engine.pause(u.id());
    }
  });
  ASSERT_TRUE(awaitFinished(first.future));
  skipIfEngineLacksHttp(first);
  ASSERT_FALSE(failureOf(first.future)) << messageOf(failureOf(first.future));
  // This copy is handed to the second start. It carries the parts and their progress, which is all
  // the new run knows about the first.
  const DownloadItem paused = first.updates->back();
  ASSERT_EQ(paused.status(), DownloadStatus::paused);
  ASSERT_GT(paused.receivedBytes(), 0);
  ASSERT_LT(paused.receivedBytes(), kSize);
  ASSERT_FALSE(paused.connectionParts().empty());

  // Counts all requests to the server, and below it serves as an index into those for this one
  // path. That works because the test asks for no other path.
  const size_t before = server.request_count();
  Started second = start(engine, paused);
  ASSERT_TRUE(awaitFinished(second.future));
  ASSERT_FALSE(failureOf(second.future)) << messageOf(failureOf(second.future));
  EXPECT_EQ(second.updates->back().status(), DownloadStatus::completed);
  EXPECT_EQ(sha256OfFile(item.destinationPath()), sha256Of(resource.content.all()));

  // After the one-byte probe, every request continues a part where it stopped.
  const auto all = server.requests_for("/files/pause.bin");
  ASSERT_GT(all.size(), before);
  int transfers = 0;
  for (size_t i = before; i < all.size(); ++i) {
    const auto& r = all[i];
    // The probe starts at 0 by design and says nothing about where the transfers continue, so it
    // is left out.
    if (r.method != "GET" || r.header("Range") == std::optional<std::string>("bytes=0-0")) continue;
    ++transfers;
    // A request without a Range gives -1 and fails here as well, so a silent download of the whole
    // file is caught too.
    EXPECT_GT(rangeStart(r), 0) << "restarted from zero: " << r.header("Range").value_or("(no Range)");
  }
  // Without this the loop could pass by finding no transfer at all.
  EXPECT_GT(transfers, 0);
}

TEST_F(ForgeEngineAdapter, CancelEndsTheRunAndRemovesTheTemporaryFiles) {
  constexpr qint64 kSize = 8 * 1024 * 1024;
  kestrin::testing::Resource resource;
  resource.content = kestrin::testing::Content::generated(kSize, 3);
  // Slow enough for the cancel to arrive while most of the 8 MiB is still missing.
  resource.throttle_bytes_per_second = 512 * 1024;
  server.add("/files/cancel.bin", resource);

  ForgeDownloadEngine engine;
  const DownloadItem item = fileItem("/files/cancel.bin", kSize);
  bool cancelSent = false;
  Started s = start(engine, item, [&](const DownloadItem& u) {
    if (!cancelSent && u.receivedBytes() > 0) {
      cancelSent = true;
      engine.cancel(u.id());
    }
  });
  ASSERT_TRUE(awaitFinished(s.future));
  skipIfEngineLacksHttp(s);
  EXPECT_FALSE(failureOf(s.future)) << messageOf(failureOf(s.future));
  // If the cancel had not been sent, the checks below would say nothing about cancelling.
  ASSERT_TRUE(cancelSent);
  EXPECT_EQ(s.updates->back().status(), DownloadStatus::cancelled);
  // Hidden files are listed too, and nothing may remain: neither the temporary file nor one under
  // the final name.
  const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
  EXPECT_TRUE(left.isEmpty()) << left.join(QStringLiteral(", ")).toStdString();
}

TEST_F(ForgeEngineAdapter, ServerThatDropsConnectionsStillYieldsTheRightFile) {
  // The extra 123 bytes make the size odd, so the parts cannot all be equally long.
  constexpr qint64 kSize = 5 * 1024 * 1024 + 123;
  kestrin::testing::Resource resource;
  resource.content = kestrin::testing::Content::generated(kSize, 5);
  kestrin::testing::Fault drop;
  // Four cut answers of 256 KiB bring at most 1 MiB of the 5, so the file can be complete only if
  // the engine carries on after the breaks.
  drop.first_requests = 4;
  drop.close_after_body_bytes = 256 * 1024;
  resource.faults.push_back(drop);
  server.add("/files/flaky.bin", resource);

  ForgeDownloadEngine engine;
  const DownloadItem item = fileItem("/files/flaky.bin", kSize);
  Started s = start(engine, item);
  ASSERT_TRUE(awaitFinished(s.future));
  skipIfEngineLacksHttp(s);
  ASSERT_FALSE(failureOf(s.future)) << messageOf(failureOf(s.future));
  EXPECT_EQ(s.updates->back().status(), DownloadStatus::completed);
  // The length alone would not show a piece written twice or at the wrong offset after a
  // reconnect; the hash does.
  EXPECT_EQ(sha256OfFile(item.destinationPath()), sha256Of(resource.content.all()));
}

}  // namespace
}  // namespace kestrin
