// The dashboard with its spotlight card and the details sheet of a running download, wired as
// the app wires them: the card's controls and the details entry reach the real controller.
// Also saves pictures of both in each mode to look at.
#include "details_sheet_fixture.h"

#include "download/presentation/spotlight/spotlight_card.h"
#include "kit/views/kestrin_theme.h"

#include <QDir>
#include <QMenu>

namespace kestrin::controller_test {
namespace {

using S = DownloadStatus;

class DashboardTest : public DetailsSheetTest {
 protected:
  void SetUp() override {
    DetailsSheetTest::SetUp();
    // The screen as the shell builds it: its own overlays and the speed history.
    delete screen;
    screen = new DownloadsScreen({
        .downloads = *controller,
        .settings = *settingsController,
        .clock = clock,
        .l10n = [] { return AppL10n(L10nLanguage::en); },
        .speedHistory = &history,
        .shell = nullptr,
        .onOpenSettings = {},
        .desktop = &desktop,
        .dialogs = nullptr,
    });
    window->layout()->addWidget(screen);
    outside->hide();
    window->resize(1280, 800);
    settle();
  }
  SpotlightCard* card() const { return dynamic_cast<SpotlightCard*>(find("prism-orbit-spotlight-card")); }

  // A running download in eight parts, one resumable paused and a finished one, with a few
  // seconds of speed history.
  void seedBusyList() {
    seedAndLoad(
        {storedItem("done", S::completed, 30,
                    {.fileName = "report-final.docx", .totalBytes = 2400000, .receivedBytes = 2400000}),
         storedItem("paused", S::paused, 20,
                    {.fileName = "dataset.tar.gz",
                     .totalBytes = 900000000,
                     .receivedBytes = 310000000,
                     .preferredConnectionCount = 8}),
         storedItem("iso", S::pending, 0,
                    {.url = "https://ann:s3cret@mirror.files.test/releases/ubuntu-24.04-desktop-amd64.iso",
                     .fileName = "ubuntu-24.04-desktop-amd64.iso",
                     .mimeType = "application/x-iso9660-image",
                     .totalBytes = 6000000000,
                     .receivedBytes = 3727500000,
                     .preferredConnectionCount = 8,
                     .tag = QString("Work")})});
    const qint64 part = 750000000;
    const qint64 speeds[] = {3100000, 4200000, 3900000, 5200000, 4800000, 6100000};
    // Two parts done, the others part of the way; the bytes of every second go to the third.
    const double shares[] = {1.0, 1.0, 0.62, 0.48, 0.71, 0.35, 0.54, 0.27};
    qint64 arrived = 0;
    for (int step = 0; step < 6; ++step) {
      clock.advance(std::chrono::milliseconds(1000));
      arrived += speeds[step];
      std::vector<DownloadPartProgress> parts;
      qint64 received = 0;
      for (int i = 0; i < 8; ++i) {
        const qint64 done = static_cast<qint64>(part * shares[i]) + (i == 2 ? arrived : 0);
        received += done;
        parts.push_back(
            {.index = i, .startByte = i * part, .endByte = (i + 1) * part - 1, .downloadedBytes = done});
      }
      engine->report("iso", {.receivedBytes = received,
                             .bytesPerSecond = speeds[step],
                             .connectionCount = 8,
                             .connectionParts = parts});
      settle();
    }
  }
  void save(const QString& name) {
    settle();
    const QString folder =
        qEnvironmentVariable("KESTRIN_BUILD_DIR", QDir::tempPath()) + QStringLiteral("/details_pngs");
    QDir().mkpath(folder);
    ASSERT_TRUE(window->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
  }
};

TEST_F(DashboardTest, ShowsTheSpotlightCardOnlyWhileSomeDownloadIsListed) {
  ASSERT_TRUE(card());
  EXPECT_FALSE(card()->isVisible()) << "no download, no card";
  seedBusyList();
  ASSERT_TRUE(card()->isVisible());
  ASSERT_TRUE(card()->view());
  EXPECT_EQ(card()->view()->item.id(), "iso");
  EXPECT_EQ(card()->view()->detailLine, "8 threads");
  EXPECT_EQ(card()->view()->totalSpeed.unit, "MB/s");
  EXPECT_EQ(card()->sparkline()->samples().size(), 6u) << "the card follows the speed history";
  // It sits between the action and filter bar and the list.
  const QWidget* list = find("downloads-body");
  EXPECT_LT(card()->mapTo(window.get(), QPoint(0, card()->height())).y(),
            list->mapTo(window.get(), QPoint()).y());
  EXPECT_GT(card()->mapTo(window.get(), QPoint()).y(),
            find("desktop-search-field")->mapTo(window.get(), QPoint()).y());

  settingsController->setCompactDownloadsUi(true);
  settle();
  EXPECT_FALSE(card()->isVisible()) << "the workbench has no spotlight";
  settingsController->setCompactDownloadsUi(false);
  settle();
  screen->state().setQuery(QStringLiteral("nothing matches"));
  settle();
  ASSERT_TRUE(card()->isVisible()) << "with every download filtered out, the first of all";
  EXPECT_EQ(card()->view()->item.id(), "iso");
}

TEST_F(DashboardTest, TheCardsControlsReachTheController) {
  seedBusyList();
  auto* transfer = card()->findChild<QAbstractButton*>(QStringLiteral("spotlight-transfer"));
  ASSERT_TRUE(transfer && transfer->isEnabled());
  EXPECT_EQ(transfer->text(), "Pause all");
  transfer->click();
  settle();
  EXPECT_EQ(statusOf("iso"), S::paused);
  EXPECT_EQ(transfer->text(), "Resume all");
  transfer->click();
  settle();
  EXPECT_EQ(statusOf("iso"), S::downloading);
  EXPECT_EQ(statusOf("paused"), S::downloading);

  QMenu* menu = card()->openSpeedLimitMenu();
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->actions().size(), 6);
  EXPECT_TRUE(menu->actions()[0]->isChecked());
  menu->actions()[2]->trigger();
  settle();
  EXPECT_EQ(settingsController->state().speedLimitBytesPerSecond(), 1048576);
  EXPECT_EQ(card()->view()->speedLimitChip, "1.0 MB/s");
}

TEST_F(DashboardTest, TheDetailsEntryOpensTheSheetOfThatDownload) {
  seedBusyList();
  auto closed = screen->actions().showDetails("iso");
  settle();
  ASSERT_TRUE(detailsSheet());
  EXPECT_EQ(content()->model().id(), "iso");
  EXPECT_EQ(content()->segmentMap()->shownParts().size(), 8u);
  EXPECT_EQ(content()->sparkline()->samples().size(), 6u);
  type(Qt::Key_Escape);
  EXPECT_TRUE(closed.isFinished());
}

TEST_F(DashboardTest, SavesTheDashboardAndTheDetailsSheetInBothModes) {
  seedBusyList();
  for (bool dark : {false, true}) {
    applyTheme(*qApp, dark);
    const QString mode = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
    save(QStringLiteral("dashboard-spotlight") + mode);
    window->resize(700, 800);
    save(QStringLiteral("dashboard-spotlight-narrow") + mode);
    window->resize(1280, 800);
    settingsController->setSpeedLimitBytesPerSecond(2097152);
    settle();
    card()->openSpeedLimitMenu();
    save(QStringLiteral("dashboard-spotlight-limited") + mode);
    if (auto* menu = card()->findChild<QMenu*>()) menu->close();
    settingsController->setSpeedLimitBytesPerSecond(0);
    window->resize(1280, 800);
    auto closed = screen->actions().showDetails("iso");
    settle();
    ASSERT_TRUE(content());
    save(QStringLiteral("details-running") + mode);
    content()->setTechnicalOpen(true);
    detailsSheet()->setHeightFraction(0.95);
    save(QStringLiteral("details-running-tall") + mode);
    detailsSheet()->dismiss();
    settle();
    auto paused = screen->actions().showDetails("paused");
    settle();
    save(QStringLiteral("details-paused") + mode);
    detailsSheet()->dismiss();
    settle();
  }
  applyTheme(*qApp, false);
}

}  // namespace
}  // namespace kestrin::controller_test
