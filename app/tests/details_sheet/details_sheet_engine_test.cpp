// The details sheet over the real engine library and the project's HTTP test server: what a user
// watches in it while a file comes in over eight connections.
#include "../download_controller_e2e/controller_rig.h"

#include "core/preferences_store.h"
#include "core/secure_store.h"
#include "download/application/speed_history.h"
#include "download/data/download_engine_factory.h"
#include "download/presentation/details/download_details_sheet.h"
#include "download/presentation/downloads_screen/downloads_screen.h"
#include "download/presentation/progress/speed_sparkline_widget.h"
#include "download/presentation/progress/thread_segment_map_widget.h"
#include "download/presentation/spotlight/spotlight_card.h"
#include "download/presentation/widgets/overlay_sheet.h"
#include "download/screen/downloads_screen_actions.h"
#include "settings/settings_controller.h"
#include "test_http_server.h"

#include <kestrin/testing/qt_await.h>

#include <QAbstractButton>
#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace kestrin {
namespace {

class NoStartup final : public WindowsStartupService {};

qint64 partBytes(const std::vector<DownloadPartProgress>& parts) {
  qint64 sum = 0;
  for (const auto& p : parts) sum += p.downloadedBytes;
  return sum;
}

TEST(DetailsSheetWithTheEngine, SegmentsFillAndTheSpeedLineMovesWhileEightConnectionsRun) {
  e2e::initEngineLibrary();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString downloads = dir.filePath("Downloads");
  QDir().mkpath(downloads);
  kestrin::testing::TestHttpServer server;
  // Large enough for eight ranges of at least 4 MiB; eight connections at 640 KiB/s each take
  // about six seconds, long enough for several speed samples.
  const std::uint64_t size = 32 * 1024 * 1024;
  kestrin::testing::Resource file{.content = kestrin::testing::Content::generated(size, 11),
                                  .throttle_bytes_per_second = 640 * 1024};
  server.add("/files/disk.img", file);

  e2e::ControllerRig rig(dir.filePath("db"), downloads, createDownloadEngine(std::nullopt));
  rig.settings = rig.settings.copyWith({.maxConnectionsPerDownload = 8});
  JsonFilePreferencesStore preferences(dir.filePath("preferences.json"));
  InMemorySecureStore secure;
  NoStartup startup;
  SettingsController settings(preferences, secure, startup);
  // Fed as the shell feeds it, on the real clock.
  SpeedHistoryNotifier history;
  auto feed = rig.controller->listen([&history](const std::vector<DownloadItem>& items) {
    history.onDownloadsChanged(items, QDateTime::currentMSecsSinceEpoch());
  });
  QWidget window;
  window.resize(1280, 800);
  auto* screen = new DownloadsScreen(
      {
          .downloads = *rig.controller,
          .settings = settings,
          .clock = rig.clock,
          .l10n = [] { return AppL10n(L10nLanguage::en); },
          .speedHistory = &history,
      },
      &window);
  screen->resize(1280, 800);
  window.show();
  auto loading = rig.controller->load();
  ASSERT_TRUE(testing_support::awaitFinished(loading));
  auto adding = rig.controller->addUrl(QString::fromStdString(server.url("/files/disk.img")));
  ASSERT_TRUE(testing_support::awaitFinished(adding));
  ASSERT_FALSE(testing_support::failureOf(adding));
  ASSERT_EQ(rig.controller->state().size(), 1u);
  const QString id = rig.controller->state().front().id();

  auto closed = screen->actions().showDetails(id);
  OverlaySheet* sheet = window.findChild<OverlaySheet*>(QStringLiteral("download-details-sheet"));
  ASSERT_TRUE(sheet);
  auto* content = dynamic_cast<DownloadDetailsSheet*>(sheet->findChild<QWidget*>("download-details-content"));
  ASSERT_TRUE(content);
  ThreadSegmentMapWidget* map = content->segmentMap();
  SpeedSparklineWidget* line = content->sparkline();
  auto* card = dynamic_cast<SpotlightCard*>(screen->findChild<QWidget*>("prism-orbit-spotlight-card"));
  ASSERT_TRUE(card);

  std::set<qint64> filled;
  std::set<std::vector<double>> lines;
  std::size_t mostSegments = 0;
  bool cardFollowed = false;
  const bool completed = testing_support::processUntil(
      [&] {
        const auto item = content->model().item();
        if (!item) return false;
        if (item->status() == DownloadStatus::downloading) {
          const auto& parts = map->shownParts();
          mostSegments = std::max(mostSegments, parts.size());
          if (parts.size() >= 2) filled.insert(partBytes(parts));
          if (line->samples().size() >= 2 && line->isVisibleTo(sheet)) lines.insert(line->samples());
          cardFollowed =
              cardFollowed || (card->view() && card->view()->item.id() == id && card->view()->anyActive);
        }
        return item->status() == DownloadStatus::completed;
      },
      std::chrono::milliseconds(60000));
  ASSERT_TRUE(completed) << "the sheet never showed the download completed";
  EXPECT_EQ(mostSegments, 8u) << "the map showed one segment per connection";
  EXPECT_GE(filled.size(), 3u) << "the segments filled as bytes came in";
  EXPECT_GE(lines.size(), 2u) << "the speed line moved with new samples";
  EXPECT_TRUE(cardFollowed) << "the spotlight card put the running download in focus";
  EXPECT_FALSE(line->isVisibleTo(sheet)) << "a finished download shows no speed line";
  EXPECT_TRUE(window.findChild<QAbstractButton*>("details-action-open"))
      << "the sheet turned into a finished one";
  sheet->dismiss();
  EXPECT_TRUE(closed.isFinished());
}

}  // namespace
}  // namespace kestrin
