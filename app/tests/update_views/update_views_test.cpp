/*
 * Drives the update widgets through a real AppUpdateController, whose service is scripted and
 * leaves each call pending until the test answers it. A test triggers a call, answers its promise,
 * lets the event loop run, and then compares the controller's status with what the widgets show.
 * This makes states that usually pass quickly, such as checking or downloading, stand still long
 * enough to be examined. The pictures saved along the way are for viewing and are not compared
 * with anything.
 */
#include "app/shell/app_destinations.h"
#include "app/shell/sidebar_model.h"
#include "app/views/shell/navigation_rail.h"
#include "core/preferences_store.h"
#include "core/secure_store.h"
#include "download/presentation/widgets/overlay_sheet.h"
#include "kit/notice_center.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/notice_overlay.h"
#include "settings/diagnostic_log_controller.h"
#include "settings/presentation/settings_screen.h"
#include "settings/settings_controller.h"
#include "update/app_update_controller.h"
#include "update/presentation/forced_update_gate.h"
#include "update/presentation/sidebar_update_card.h"
#include "update/presentation/update_shell_binding.h"
#include "update/presentation/update_widgets.h"

#include <kestrin/testing/qt_await.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPromise>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <deque>

namespace kestrin {
namespace {

using testing_support::processUntil;
using S = AppUpdateStatus;

// A service whose every call waits until the test answers it.
class ScriptedUpdateService final : public AppUpdateService {
 public:
  // The promise is started but not finished, so the controller stays in its checking state until
  // offer() is called.
  QFuture<std::optional<AppUpdateManifest>> fetchLatestUpdate() override {
    fetches.emplace_back();
    fetches.back().start();
    return fetches.back().future();
  }
  QFuture<QString> downloadInstaller(const AppUpdateManifest&, ProgressFn onProgress) override {
    // Kept so that a test can report progress itself; a later download replaces it.
    progress = std::move(onProgress);
    downloads.emplace_back();
    downloads.back().start();
    return downloads.back().future();
  }
  // No helper finishes these promises, so a test that starts an install ends with the status still
  // at installing.
  QFuture<void> installAndRelaunch(const QString&, const QString&) override {
    installs.emplace_back();
    installs.back().start();
    return installs.back().future();
  }
  // Answers the latest fetch, which has to have been started already, since back() on an empty
  // deque is undefined. An empty optional means that there is no update.
  void offer(std::optional<AppUpdateManifest> m) {
    fetches.back().addResult(std::move(m));
    fetches.back().finish();
  }
  void downloaded(const QString& file) {
    downloads.back().addResult(file);
    downloads.back().finish();
  }
  // The exception has to be stored before finish(), after which the future's outcome is settled.
  // Its message is the text that the card and the gate then show.
  void failDownload(const char* message) {
    downloads.back().setException(std::make_exception_ptr(AppUpdateException(message)));
    downloads.back().finish();
  }

  // One promise for each call, kept after it is answered, so the sizes count the calls made. A
  // QPromise destroyed unfinished cancels its future, another reason to keep them all until the
  // test ends.
  std::deque<QPromise<std::optional<AppUpdateManifest>>> fetches;
  std::deque<QPromise<QString>> downloads;
  std::deque<QPromise<void>> installs;
  ProgressFn progress;
};

// Every member has to pass the validity rules, because an invalid manifest would lose its version
// and address. The notes have three lines to give the widgets more text to lay out.
AppUpdateManifest manifest(bool mandatory) {
  AppUpdateManifest m = AppUpdateManifest::fromJson(Json{
      {"version", "1.0.4"},
      {"buildNumber", 31},
      {"installerUrl", "https://downloads.example.test/Kestrin-1.0.4-linux-x86_64.tar.gz"},
      {"sha256", std::string(64, 'a')},
      {"sizeBytes", 1000},
      {"enabled", true},
      {"releaseNotes",
       "Faster segmented downloads.\nA sidebar card for optional releases.\nFixes for resuming "
       "paused torrents."},
      {"mandatory", mandatory},
  });
  return m;
}

// Several passes, because handling one event can post others, such as layout requests and
// repaints. It does not wait for anything that takes time; where a status has to change first, the
// tests use processUntil.
void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Writes to the update folder below KESTRIN_PNG_DIR, or below the temporary directory when that is
// unset. The folder is created first because saving does not create it. A failed save is reported
// without ending the test.
void savePng(QWidget& widget, const QString& name) {
  const QString folder =
      qEnvironmentVariable("KESTRIN_PNG_DIR", QDir::tempPath() + QStringLiteral("/kestrin-png")) +
      QStringLiteral("/update");
  QDir().mkpath(folder);
  EXPECT_TRUE(widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")))
      << name.toStdString();
}

// Sets up a shown window with its notice overlay and a controller on the scripted service, with no
// network, installer or real exit involved.
class UpdateViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(1100, 720);
    // Owned by the window as its child, so the plain pointer below is not deleted here.
    overlay = new NoticeOverlay(&window, notices);
    window.show();
    settle();
  }

  // The order matters: checkForUpdates has to start the fetch before the service has a promise to
  // answer. The future is then awaited, so the controller has taken in the manifest when this
  // returns.
  void offer(bool mandatory) {
    auto done = controller.checkForUpdates(true);
    service.offer(manifest(mandatory));
    ASSERT_TRUE(testing_support::awaitFinished(done));
    settle();
  }

  AppL10n l10n() const { return AppL10n(L10nLanguage::en); }

  // Declared before the controller that uses it, and so destroyed after it.
  ScriptedUpdateService service;
  ManualClock clock;
  // Exit codes are recorded here instead of ending the test process.
  std::vector<int> quits;
  AppUpdateController controller{{
      .service = service,
      .settings = [] { return AppSettings(); },
      .clock = clock,
      .quit = [this](int code) { quits.push_back(code); },
  }};
  // Declared before the window, so the window and the overlay inside it are gone before the
  // notices they show.
  NoticeCenter notices{clock};
  QWidget window;
  NoticeOverlay* overlay = nullptr;
};

// A sidebar-like column that holds both forms of the card.
struct CardBench {
  // Both cards follow the same controller, so a test can act on one and watch the other. The frame
  // owns them through its layout, and the bench has to be destroyed before the controller.
  explicit CardBench(AppUpdateController& controller, Clock& clock) {
    frame.setObjectName("bench");
    frame.resize(420, 250);
    auto* row = new QHBoxLayout(&frame);
    auto* fullColumn = new QWidget;
    // Keeps the full card at a fixed width, whatever the width of the frame.
    fullColumn->setFixedWidth(232);
    auto* fullLayout = new QVBoxLayout(fullColumn);
    full = makeSidebarUpdateCard(
        controller, false, [] { return AppL10n(L10nLanguage::en); }, &clock);
    fullLayout->addWidget(full);
    fullLayout->addStretch(1);
    compact = makeSidebarUpdateCard(
        controller, true, [] { return AppL10n(L10nLanguage::en); }, &clock);
    row->addWidget(fullColumn, 0, Qt::AlignTop);
    row->addWidget(compact, 0, Qt::AlignTop);
    row->addStretch(1);
    // isVisible() is false for a child of a hidden parent, so without this the visibility checks
    // would fail even when a card wants to be shown.
    frame.show();
  }
  QWidget frame;
  SidebarUpdateCard* full = nullptr;
  SidebarUpdateCard* compact = nullptr;
};

// Searches the whole tree below parent by object name and gives null when nothing matches, so
// renaming a widget shows up here as a failure.
template <class T>
T* child(QWidget* parent, const char* name) {
  return parent->findChild<T*>(QString::fromLatin1(name));
}

// Walks one release from no offer through available, downloading and downloaded to installing. The
// full card is used for the first step and the compact one for the last, which shows that both
// lead to the same controller actions.
TEST_F(UpdateViewsTest, SidebarCardFollowsAnOptionalReleaseThroughItsDownload) {
  CardBench bench(controller, clock);
  settle();
  EXPECT_FALSE(bench.full->isVisible()) << "nothing on offer";
  EXPECT_FALSE(bench.compact->isVisible());

  offer(false);
  ASSERT_TRUE(bench.full->isVisible());
  auto* title = child<QLabel>(bench.full, "sidebar-update-title");
  auto* action = child<QPushButton>(bench.full, "sidebar-update-action");
  auto* bar = child<UpdateProgressBar>(bench.full, "sidebar-update-progress");
  ASSERT_TRUE(title && action && bar);
  EXPECT_EQ(title->text(), "Update available 1.0.4");
  EXPECT_EQ(action->text(), "Update");
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(bench.compact->toolTip(), "Update available 1.0.4");
  savePng(bench.frame, "sidebar-card-available");

  action->click();
  settle();
  EXPECT_EQ(controller.state().status, S::downloading);
  EXPECT_FALSE(action->isVisible()) << "no action while downloading";
  EXPECT_TRUE(bar->isVisible());
  // No progress has been reported yet, so the bar has no value to show.
  EXPECT_TRUE(bar->indeterminate());
  // A press on the compact tile does nothing while downloading.
  QTest::mouseClick(bench.compact, Qt::LeftButton);
  // Still the one download started by the action button.
  EXPECT_EQ(service.downloads.size(), 1u);
  // 620 of 1000 bytes gives the 0.62 checked below.
  service.progress({620, 1000});
  settle();
  ASSERT_TRUE(bar->value());
  EXPECT_DOUBLE_EQ(*bar->value(), 0.62);
  savePng(bench.frame, "sidebar-card-downloading");

  service.downloaded("/tmp/Kestrin-1.0.4-linux-x86_64.tar.gz");
  // The answer reaches the controller through the event loop, so the status is waited for, not
  // read at once.
  ASSERT_TRUE(processUntil([&] { return controller.state().status == S::downloaded; }));
  settle();
  EXPECT_EQ(action->text(), "Install");
  savePng(bench.frame, "sidebar-card-downloaded");
  // The same press that was ignored during the download now starts the install.
  QTest::mouseClick(bench.compact, Qt::LeftButton);
  EXPECT_EQ(controller.state().status, S::installing);
  EXPECT_EQ(service.installs.size(), 1u);
}

// A failed download keeps the offer, so the card stays, shows the service's message and turns its
// action into a retry.
TEST_F(UpdateViewsTest, SidebarCardShowsAFailureAndRetries) {
  CardBench bench(controller, clock);
  offer(false);
  (void)controller.downloadAvailableUpdate();
  service.failDownload("Update checksum did not match");
  ASSERT_TRUE(processUntil([&] { return controller.state().status == S::error; }));
  settle();
  auto* error = child<QLabel>(bench.full, "sidebar-update-error");
  auto* action = child<QPushButton>(bench.full, "sidebar-update-action");
  ASSERT_TRUE(error && action);
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->text(), "Update checksum did not match");
  EXPECT_EQ(action->text(), "Retry");
  EXPECT_EQ(bench.compact->toolTip(), "Update checksum did not match");
  savePng(bench.frame, "sidebar-card-error");
  // The compact tile has no button of its own in this test; pressing it retries, and the second
  // entry in downloads shows that the download really began again.
  QTest::mouseClick(bench.compact, Qt::LeftButton);
  EXPECT_EQ(controller.state().status, S::downloading);
  EXPECT_EQ(service.downloads.size(), 2u);
}

TEST_F(UpdateViewsTest, MandatoryReleaseLocksTheWindowAndHidesTheCard) {
  // The binding's quit handler records 7, which tells a quit through the gate apart from the exit
  // codes that the controller reports.
  UpdateShellBinding binding({
      .updates = controller,
      .window = &window,
      .l10n = [this] { return l10n(); },
      .quit = [this] { quits.push_back(7); },
      .clock = &clock,
  });
  CardBench bench(controller, clock);
  offer(true);
  // The card serves optional releases, so a mandatory one is left to the gate alone.
  EXPECT_FALSE(bench.full->isVisible());
  EXPECT_FALSE(bench.compact->isVisible());
  ForcedUpdateGate* gate = binding.gate();
  ASSERT_TRUE(gate);
  EXPECT_TRUE(gate->isVisible());
  // The gate covers the whole of the window, leaving nothing beneath it within reach of the mouse.
  EXPECT_EQ(gate->geometry(), window.rect());
  EXPECT_EQ(child<QLabel>(gate, "forced-update-title")->text(), "Update required");
  EXPECT_EQ(child<QLabel>(gate, "forced-update-body")->text(),
            "Version 1.0.4 is required. Please update to keep using Kestrin.");
  auto* now = child<QPushButton>(gate, "forced-update-now");
  auto* quit = child<QPushButton>(gate, "forced-update-quit");
  auto* bar = child<UpdateProgressBar>(gate, "forced-update-progress");
  EXPECT_EQ(now->text(), "Update now");
  EXPECT_FALSE(bar->isVisible());
  savePng(window, "forced-update-gate");

  // The gate follows the window's size.
  window.resize(900, 640);
  settle();
  EXPECT_EQ(gate->geometry(), window.rect());

  // The download is left pending, so the disabled buttons and the changed label can be checked
  // before any progress arrives.
  now->click();
  settle();
  EXPECT_EQ(controller.state().status, S::downloading);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_TRUE(bar->indeterminate()) << "until the first bytes arrive with a known total";
  EXPECT_FALSE(now->isEnabled());
  EXPECT_FALSE(quit->isEnabled());
  EXPECT_EQ(now->text(), "Downloading update...");
  // 400 of 1000 bytes turns the bar from indeterminate to 0.4.
  service.progress({400, 1000});
  settle();
  ASSERT_TRUE(bar->value());
  EXPECT_DOUBLE_EQ(*bar->value(), 0.4);
  savePng(window, "forced-update-gate-downloading");

  service.failDownload("Could not download update installer");
  ASSERT_TRUE(processUntil([&] { return controller.state().status == S::error; }));
  settle();
  EXPECT_TRUE(binding.gate()) << "the lock stays in error";
  // Read through the gate pointer taken earlier, which relies on the same gate being kept when the
  // download fails.
  EXPECT_EQ(child<QLabel>(gate, "forced-update-error")->text(), "Could not download update installer");
  // The failure is shown twice: in the gate and as an error notice in the window.
  ASSERT_TRUE(overlay->notice());
  EXPECT_EQ(overlay->notice()->message, "Could not download update installer");
  EXPECT_EQ(overlay->notice()->type, KestrinNoticeType::error);
  // click() does nothing on a disabled button, so the recorded 7 also shows that the failure
  // enabled it again.
  quit->click();
  EXPECT_EQ(quits, std::vector<int>{7});
  EXPECT_EQ(service.installs.size(), 0u);
}

// The prompt belongs to the step from downloading to downloaded: it is absent while the transfer
// is pending and appears once the file is reported.
TEST_F(UpdateViewsTest, DownloadedOptionalReleaseOpensThePromptOnce) {
  UpdateShellBinding binding({
      .updates = controller,
      .window = &window,
      .l10n = [this] { return l10n(); },
      .quit = {},
      .clock = &clock,
  });
  offer(false);
  EXPECT_FALSE(binding.gate()) << "an optional release never locks the window";
  (void)controller.downloadAvailableUpdate();
  settle();
  EXPECT_FALSE(window.findChild<OverlaySheet*>("update-downloaded-prompt"));
  service.downloaded("/tmp/Kestrin-1.0.4-linux-x86_64.tar.gz");
  ASSERT_TRUE(processUntil([&] { return binding.downloadedPromptOpen(); }));
  settle();
  auto sheets = window.findChildren<OverlaySheet*>("update-downloaded-prompt");
  // Exactly one sheet, even though further events have been processed since it opened.
  ASSERT_EQ(sheets.size(), 1);
  EXPECT_EQ(child<QLabel>(sheets[0], "update-downloaded-title")->text(), "Update downloaded");
  EXPECT_EQ(child<QLabel>(sheets[0], "update-downloaded-body")->text(),
            "Version 1.0.4 has been downloaded. Install now? The app will restart.");
  savePng(window, "update-downloaded-prompt");

  // Closing the prompt and starting the install both follow from this one click.
  child<QPushButton>(sheets[0], "update-install-now")->click();
  ASSERT_TRUE(processUntil([&] { return !binding.downloadedPromptOpen(); }));
  EXPECT_EQ(controller.state().status, S::installing);
  EXPECT_EQ(service.installs.size(), 1u);
}

// Declining leaves the release in the downloaded state, so the file is not thrown away and the
// install can still be started from elsewhere.
TEST_F(UpdateViewsTest, LaterClosesThePromptWithoutInstalling) {
  UpdateShellBinding binding({.updates = controller,
                              .window = &window,
                              .l10n = [this] { return l10n(); },
                              .quit = {},
                              .clock = &clock});
  offer(false);
  (void)controller.downloadAvailableUpdate();
  // The file need not exist, since the scripted service and these checks do not open it.
  service.downloaded("/tmp/k.tar.gz");
  ASSERT_TRUE(processUntil([&] { return binding.downloadedPromptOpen(); }));
  settle();
  auto* sheet = window.findChild<OverlaySheet*>("update-downloaded-prompt");
  ASSERT_TRUE(sheet);
  child<QPushButton>(sheet, "update-install-later")->click();
  ASSERT_TRUE(processUntil([&] { return !binding.downloadedPromptOpen(); }));
  EXPECT_EQ(controller.state().status, S::downloaded);
  EXPECT_TRUE(service.installs.empty());
}

// The rail creates the card through a factory that is told which form is wanted, so the rail
// itself need not know the controller.
TEST_F(UpdateViewsTest, SidebarHostsTheCardInItsLowerBlock) {
  const AppL10n texts = l10n();
  AdaptiveNavigationRail rail({}, {});
  // Set before the first apply(), so the card is there when the rail is first laid out.
  rail.setUpdateCardFactory([this](bool compact) -> QWidget* {
    return makeSidebarUpdateCard(
        controller, compact, [] { return AppL10n(L10nLanguage::en); }, &clock);
  });
  // Captures texts by reference, which works because texts lives as long as the test.
  const auto model = [&](bool compact) {
    return RailModel{.destinations = appDestinations(texts),
                     .selectedIndex = 0,
                     .badgeCount = 2,
                     .compact = compact,
                     .sectionLabel = texts.overviewTab(),
                     .layoutToggleLabel = layoutToggleLabel(compact, texts)};
  };
  rail.resize(rail.width(), 640);
  rail.apply(model(false));
  rail.show();
  settle();
  auto* card = rail.findChild<SidebarUpdateCard*>("sidebar-update-card");
  ASSERT_TRUE(card);
  EXPECT_FALSE(card->isVisible()) << "nothing on offer";
  offer(false);
  EXPECT_TRUE(card->isVisible());
  EXPECT_FALSE(card->model().compact);
  savePng(rail, "sidebar-full-with-card");

  rail.apply(model(true));
  // Comes after apply(), so that rail.width() is read once the compact model is in place; just the
  // height is set.
  rail.resize(rail.width(), 640);
  settle();
  // Looked up again, because the pointer from the full layout may not refer to the card now shown.
  card = rail.findChild<SidebarUpdateCard*>("sidebar-update-card");
  ASSERT_TRUE(card);
  EXPECT_TRUE(card->isVisible());
  EXPECT_TRUE(card->model().compact);
  EXPECT_EQ(card->size(), QSize(44, 44));
  savePng(rail, "sidebar-compact-with-card");
}

// Adds nothing to the base class; it is there because SettingsController needs a startup service.
class NoStartup final : public WindowsStartupService {};

// Presses the check button on the real settings screen and follows it to the controller's fetch
// and back to a notice in the window.
TEST_F(UpdateViewsTest, SettingsCheckRunsTheControllersManualCheck) {
  QTemporaryDir dir;
  JsonFilePreferencesStore preferences(dir.filePath("preferences.json"));
  InMemorySecureStore secure;
  NoStartup startup;
  DiagnosticLogController log(preferences, clock);
  SettingsController settings(preferences, secure, startup, &log);
  bool loaded = false;
  // Loading reports through a callback, so the screen is built only once the settings are there.
  settings.load([&] { loaded = true; });
  ASSERT_TRUE(processUntil([&] { return loaded; }));
  // The deleter does nothing because the fixture owns the controller; the default one would delete
  // a member object.
  auto shared = std::shared_ptr<AppUpdateChecks>(&controller, [](AppUpdateChecks*) {});
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* screen = new SettingsScreen({
      .settings = settings,
      .diagnosticLog = log,
      .l10n = [] { return AppL10n(L10nLanguage::en); },
      .folderPicker = nullptr,
      .updates = shared,
      .torrentLimits = nullptr,
      .urlOpener = nullptr,
      .proxyClients = {},
      .appInfo = AppInfo{"1.0.3", "29"},
  });
  layout->addWidget(screen);
  // The screen was added to the window after the overlay and would be stacked above it, hiding the
  // notice.
  overlay->raise();
  settle();
  auto* check = window.findChild<QPushButton*>("check-for-updates");
  ASSERT_TRUE(check);
  check->click();
  settle();
  ASSERT_EQ(service.fetches.size(), 1u);
  EXPECT_EQ(controller.state().status, S::checking);
  savePng(window, "settings-update-checking");
  // An empty answer means that no release is newer, which moves the status to upToDate.
  service.offer(std::nullopt);
  ASSERT_TRUE(processUntil([&] { return controller.state().status == S::upToDate; }));
  settle();
  ASSERT_TRUE(overlay->notice());
  EXPECT_EQ(overlay->notice()->message, "Kestrin is up to date");
  savePng(window, "settings-update-up-to-date");
  // The window outlives this test body, but the settings, log and preferences that the screen uses
  // are local to it. Deleting the screen here keeps it from outliving them.
  delete screen;
}

}  // namespace
}  // namespace kestrin
