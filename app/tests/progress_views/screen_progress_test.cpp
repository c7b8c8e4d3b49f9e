// The downloads screen's own uses of the progress views: the workbench's speed line and the
// dashboard's Smart Auto emblem, over a real controller on fake time with a scripted engine.
#include "../download_controller/controller_fixture.h"

#include "core/preferences_store.h"
#include "core/secure_store.h"
#include "download/application/speed_history.h"
#include "download/presentation/downloads_screen/downloads_screen.h"
#include "download/presentation/progress/smart_auto_emblem_widget.h"
#include "download/presentation/progress/speed_sparkline_widget.h"
#include "download/presentation/widgets/kit_controls.h"
#include "kit/views/kestrin_theme.h"
#include "settings/settings_controller.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>

namespace kestrin::controller_test {
namespace {

using std::chrono::milliseconds;

// Adds nothing to its base: the settings controller just needs an object of this type to be built
// on.
class NoStartup final : public WindowsStartupService {};

// Ties the parts to one fake clock: each list the controller publishes goes into the speed history
// with that clock's time, and the screen gets the same history and clock. A test therefore moves
// samples and animations on by advancing the clock, and must call showScreen() before find().
class ScreenProgressTest : public ControllerTest {
 protected:
  // The base fixture comes first, since the lines below use its directory, controller and clock.
  void SetUp() override {
    ControllerTest::SetUp();
    preferences = std::make_unique<JsonFilePreferencesStore>(dir.filePath("preferences.json"));
    settingsController = std::make_unique<SettingsController>(*preferences, secure, startup);
    feed = controller->listen([this](const std::vector<DownloadItem>& all) {
      history.onDownloadsChanged(all, clock.now().toMSecsSinceEpoch());
    });
  }
  void showScreen() {
    window = std::make_unique<QWidget>();
    window->resize(1280, 820);
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    // Made without a parent; addWidget() below gives it to the window, which then deletes it.
    screen = new DownloadsScreen({
        .downloads = *controller,
        .settings = *settingsController,
        .clock = clock,
        .l10n = [] { return AppL10n(L10nLanguage::en); },
        .speedHistory = &history,
    });
    column->addWidget(screen, 1);
    window->show();
    QApplication::setActiveWindow(window.get());
    settle();
  }
  void TearDown() override {
    // The window, and the screen with it, goes while the controller it was built on is still
    // there. The subscription follows, as its callback uses this fixture, and the base comes last.
    window.reset();
    feed = {};
    ControllerTest::TearDown();
  }
  // A part of the screen as a PNG under <build>/progress_pngs, for a person to look at.
  void savePicture(QWidget& part, const QString& name) {
    savePictureAs(part, name + "_light");
    // The theme belongs to the whole application, so it is put back to light for the checks that
    // follow.
    applyTheme(*qApp, true);
    settle();
    savePictureAs(part, name + "_dark");
    applyTheme(*qApp, false);
    settle();
  }
  void savePictureAs(QWidget& part, const QString& name) {
    // With the variable unset or empty, the pictures go under the system's temporary directory.
    const QByteArray build = qgetenv("KESTRIN_BUILD_DIR");
    const QString dir =
        QDir(build.isEmpty() ? QDir::tempPath() : QString::fromUtf8(build)).filePath("progress_pngs");
    QDir().mkpath(dir);
    // A failed save fails the test but ends only this helper; the caller goes on.
    ASSERT_TRUE(part.grab().save(QDir(dir).filePath(name + ".png")));
  }
  template <class T = QWidget>
  T* find(const QString& name) const {
    // Null when no child has both this name and this type, so the tests assert the result before
    // they use it.
    return window->findChild<T*>(name);
  }
  // A download the queue started, that the engine reports as running.
  void startRunning(const QString& id) {
    // Stored as pending, so the check below proves that the queue started it and not that it was
    // seeded so.
    seedAndLoad({storedItem(id, DownloadStatus::pending, 0, {.totalBytes = 10'000'000})});
    ASSERT_EQ(statusOf(id), DownloadStatus::downloading);
  }
  void reportBytes(const QString& id, qint64 bytes) {
    // bytes is the running total, not what arrived since the last report.
    engine->report(id,
                   {.receivedBytes = bytes, .status = DownloadStatus::downloading, .bytesPerSecond = 1000});
    settle();
  }

  // Members die in reverse order: the settings controller goes before the stores it was built on,
  // and the subscription before the history its callback writes to.
  InMemorySecureStore secure;
  NoStartup startup;
  std::unique_ptr<JsonFilePreferencesStore> preferences;
  std::unique_ptr<SettingsController> settingsController;
  SpeedHistoryNotifier history;
  Subscription feed;
  std::unique_ptr<QWidget> window;
  // Owned by the window; it dangles once TearDown() has reset that.
  DownloadsScreen* screen = nullptr;
};

TEST_F(ScreenProgressTest, TheWorkbenchSpeedLineFollowsTheSpeedHistory) {
  settingsController->setCompactDownloadsUi(true);
  startRunning("r1");
  showScreen();
  auto* line = find<SpeedSparklineWidget>("desktop-compact-speed-line");
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->isVisible());
  EXPECT_EQ(line->height(), 20);
  EXPECT_EQ(line->width(), 80);
  EXPECT_TRUE(line->samples().empty());

  // There is one sample fewer than reports: the second report, a second later on the fake clock,
  // leaves one sample and the third leaves two, which is the first time the line has something to
  // draw.
  reportBytes("r1", 1000);
  clock.advance(milliseconds(1000));
  reportBytes("r1", 3000);
  ASSERT_EQ(history.state().value("r1").samples().size(), 1u);
  EXPECT_TRUE(line->samples().empty());  // one sample draws no line yet
  clock.advance(milliseconds(1000));
  reportBytes("r1", 4000);
  ASSERT_EQ(history.state().value("r1").samples().size(), 2u);
  EXPECT_EQ(line->samples(), history.state().value("r1").samples());
  // The last second brought 4000 - 3000 = 1000 bytes, the same as the speed the engine reports.
  EXPECT_EQ(line->samples().back(), 1000);
  EXPECT_EQ(line->lineColor(), QColor::fromRgba(0xFF10B981));
  clock.advance(milliseconds(1000));
  reportBytes("r1", 7000);
  savePicture(*line->parentWidget(), "workbench_speed_strip");

  // Not downloading any more: the strip and its line go.
  finish(controller->pause("r1"));
  EXPECT_FALSE(line->isVisible());
}

TEST_F(ScreenProgressTest, TheThreadsButtonShowsTheEmblemForSmartAutoOnly) {
  settingsController->setMaxConnectionsPerDownload(8);
  showScreen();
  auto* button = find<KitControlButton>("desktop-toolbar-threads-metric");
  ASSERT_TRUE(button);
  auto* emblem = button->findChild<SmartAutoEmblemWidget*>();
  ASSERT_TRUE(emblem);
  EXPECT_FALSE(emblem->isVisible());
  EXPECT_EQ(button->label(), "8");

  // Choosing Smart Auto from the menu stores 0 and shows the emblem, which pulses once.
  button->click();
  settle();
  auto* menu = find<QMenu>("desktop-threads-menu");
  ASSERT_TRUE(menu);
  // value(0) gives null for an empty menu, where at(0) would be out of range.
  QAction* smart = menu->actions().value(0);
  ASSERT_TRUE(smart);
  EXPECT_EQ(smart->text(), "Smart Auto");
  smart->trigger();
  settle();
  EXPECT_EQ(settingsController->state().maxConnectionsPerDownload(), 0);
  EXPECT_TRUE(emblem->isVisible());
  EXPECT_EQ(emblem->mood(), SmartAutoVornMood::active);
  EXPECT_TRUE(emblem->isAnimating());
  EXPECT_EQ(button->label(), "");
  // Kept as a base to compare with, so the later check counts only the pulse that the next change
  // to 0 starts.
  const int pulses = emblem->pulsesStarted();
  // A pulse lasts 1200 ms, so 1300 ms is past its end.
  clock.advance(milliseconds(1300));
  EXPECT_FALSE(emblem->isAnimating());
  // Relative to the emblem's parent, so the button's place in the window does not change these
  // numbers.
  EXPECT_EQ(emblem->geometry(), QRect(10, 5, 20, 20));
  savePicture(*button->parentWidget(), "dashboard_threads_button");

  // Set without the menu, to show that the button follows the settings. The non-zero value in
  // between is what lets the next 0 count as a new start and pulse again.
  settingsController->setMaxConnectionsPerDownload(4);
  settle();
  EXPECT_FALSE(emblem->isVisible());
  EXPECT_EQ(button->label(), "4");
  settingsController->setMaxConnectionsPerDownload(0);
  settle();
  EXPECT_EQ(emblem->pulsesStarted(), pulses + 1);

  // The page hidden: the emblem stops.
  screen->hide();
  // The clock has not moved since the last pulse began, so it is hiding the page that stops it and
  // not the end of its time.
  EXPECT_FALSE(emblem->isAnimating());
}

}  // namespace
}  // namespace kestrin::controller_test
