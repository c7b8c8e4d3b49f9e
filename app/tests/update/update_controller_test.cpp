/*
 * Drives the update controller through checks, downloads and installs, with a service whose
 * futures stay open until the test completes them. That allows a look at the state in between:
 * call the controller, check the passing state, answer the newest service call, await the
 * controller's future, then check the outcome. offer() brings a test to an available release, and
 * record() called after it leaves those first states out of the list. Time moves only by the
 * manual clock, and quitting is recorded as an exit code.
 */
#include "update/app_update_controller.h"

#include "update_test_support.h"

#include <kestrin/testing/qt_await.h>

#include <gtest/gtest.h>

#include <QPromise>

#include <algorithm>
#include <deque>

namespace kestrin {
namespace {

using testing_support::awaitFinished;
using testing_support::processUntil;
using S = AppUpdateStatus;

// A service whose every call waits until the test answers it.
class ScriptedUpdateService final : public AppUpdateService {
 public:
  // Each call adds one promise, so the size of the deque is also the number of calls made; tests
  // use it to prove that a check was refused.
  QFuture<std::optional<AppUpdateManifest>> fetchLatestUpdate() override {
    fetches.emplace_back();
    fetches.back().start();
    return fetches.back().future();
  }
  QFuture<QString> downloadInstaller(const AppUpdateManifest&, ProgressFn onProgress) override {
    // Kept so that a test can report progress itself. A later download replaces it.
    progress = std::move(onProgress);
    downloads.emplace_back();
    downloads.back().start();
    return downloads.back().future();
  }
  QFuture<void> installAndRelaunch(const QString& archive, const QString& sha256) override {
    installed.emplace_back(archive, sha256);
    installs.emplace_back();
    installs.back().start();
    return installs.back().future();
  }

  template <class T>
  static void answer(std::deque<QPromise<T>>& calls, T value) {
    // The deque must not be empty, so the controller has to have made its call first. Void
    // installs have no value to add and are finished directly by the tests.
    calls.back().addResult(std::move(value));
    calls.back().finish();
  }
  template <class T>
  static void failLast(std::deque<QPromise<T>>& calls, const char* message) {
    // The exception has to be set before finish(). This also works for void promises, which is how
    // a failed install is scripted.
    calls.back().setException(std::make_exception_ptr(AppUpdateException(message)));
    calls.back().finish();
  }

  std::deque<QPromise<std::optional<AppUpdateManifest>>> fetches;
  std::deque<QPromise<QString>> downloads;
  std::deque<QPromise<void>> installs;
  std::vector<std::pair<QString, QString>> installed;
  ProgressFn progress;
};

class UpdateControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { update_testing::ensureApp(); }

  AppUpdateManifest manifest(bool mandatory = false, qint64 size = 1000) {
    AppUpdateManifest m = AppUpdateManifest::fromJson(update_testing::validManifest());
    // The shared valid manifest is changed only where these tests differ: whether the release is
    // mandatory, and its size.
    m.mandatory = mandatory;
    m.sizeBytes = size;
    return m;
  }

  // Runs a check that finds the manifest.
  void offer(const AppUpdateManifest& m) {
    // A quiet check, answered at once. The assertions end this helper only, not the test that
    // called it.
    auto done = controller.checkForUpdates(true);
    ScriptedUpdateService::answer(service.fetches, std::optional<AppUpdateManifest>(m));
    ASSERT_TRUE(awaitFinished(done));
    ASSERT_EQ(controller.state().status, S::available);
  }

  void record() {
    // States reached before this call are not in the list.
    sub = controller.listen([this](const AppUpdateState& s) { statuses.push_back(s.status); });
  }

  ScriptedUpdateService service;
  ManualClock clock;
  // Read each time the controller asks for its settings, so flipping it takes effect without a new
  // controller.
  bool autoUpdate = true;
  std::vector<int> quits;
  // Declared after the service, clock, setting and quit list it refers to, so it is destroyed
  // before them. The subscription comes last and goes first, before the list its callback writes
  // to.
  AppUpdateController controller{{
      .service = service,
      .settings = [this] { return AppSettings(AppSettings::Fields{.autoUpdateEnabled = autoUpdate}); },
      .clock = clock,
      .quit = [this](int code) { quits.push_back(code); },
  }};
  std::vector<S> statuses;
  Subscription sub;
};

TEST(UpdateControllerWithoutService, NoCheckRunsAndNothingIsReported) {
  update_testing::ensureApp();
  ScriptedUpdateService service;
  ManualClock clock;
  AppUpdateController controller{{
      .service = service,
      .settings = [] { return AppSettings(); },
      .clock = clock,
      .quit = {},
      .configured = [] { return false; },
  }};
  EXPECT_FALSE(controller.configured());
  ASSERT_TRUE(awaitFinished(controller.checkOnStartup()));
  ASSERT_TRUE(awaitFinished(controller.checkForUpdates()));
  // A whole interval passes to show that the periodic check stays silent too, not just the two
  // direct calls.
  clock.advance(kUpdateCheckInterval);
  EXPECT_TRUE(service.fetches.empty());
  EXPECT_EQ(controller.state().status, S::idle);
  EXPECT_FALSE(controller.state().errorMessage.has_value());
}

TEST_F(UpdateControllerTest, CheckOutcomes) {
  record();
  // Quiet without a newer release: idle; a manual check says up to date.
  auto quiet = controller.checkForUpdates(true);
  EXPECT_EQ(controller.state().status, S::checking);
  ScriptedUpdateService::answer(service.fetches, std::optional<AppUpdateManifest>());
  ASSERT_TRUE(awaitFinished(quiet));
  EXPECT_EQ(controller.state().status, S::idle);
  auto manual = controller.checkForUpdates();
  ScriptedUpdateService::answer(service.fetches, std::optional<AppUpdateManifest>());
  ASSERT_TRUE(awaitFinished(manual));
  EXPECT_EQ(controller.state().status, S::upToDate);
  offer(manifest());
  EXPECT_EQ(controller.state().manifest->version, "1.0.4");
  // A failure clears the manifest and carries the failure's text.
  auto failing = controller.checkForUpdates();
  ScriptedUpdateService::failLast(service.fetches, "Could not reach the update service: refused");
  ASSERT_TRUE(awaitFinished(failing));
  EXPECT_EQ(controller.state().status, S::error);
  EXPECT_EQ(controller.state().errorMessage, "Could not reach the update service: refused");
  EXPECT_FALSE(controller.state().manifest);
  // Four checks with two states each: quiet, manual, the one inside offer(), and the failing one.
  EXPECT_EQ(statuses, (std::vector<S>{S::checking, S::idle, S::checking, S::upToDate, S::checking,
                                      S::available, S::checking, S::error}));
}

TEST_F(UpdateControllerTest, StartupCheckRunsOnceWhateverTheSetting) {
  // Turned off to show that the startup check does not depend on it; only the periodic one does.
  autoUpdate = false;
  auto first = controller.checkOnStartup();
  ScriptedUpdateService::answer(service.fetches, std::optional<AppUpdateManifest>());
  ASSERT_TRUE(awaitFinished(first));
  auto second = controller.checkOnStartup();
  ASSERT_TRUE(awaitFinished(second));
  // The second call finishes without asking the service, so the count stays at one.
  EXPECT_EQ(service.fetches.size(), 1u);
  EXPECT_EQ(controller.state().status, S::idle);
}

TEST_F(UpdateControllerTest, PeriodicCheckFollowsAutoUpdate) {
  autoUpdate = false;
  // A full interval with the setting off starts no fetch, yet the timer keeps running for the next
  // one.
  clock.advance(kUpdateCheckInterval);
  EXPECT_EQ(service.fetches.size(), 0u);
  autoUpdate = true;
  // One second short of the second interval. The remaining second then triggers exactly one fetch,
  // which pins the period down from both sides.
  clock.advance(kUpdateCheckInterval - std::chrono::seconds(1));
  EXPECT_EQ(service.fetches.size(), 0u);
  clock.advance(std::chrono::seconds(1));
  ASSERT_EQ(service.fetches.size(), 1u);
  ScriptedUpdateService::answer(service.fetches, std::optional<AppUpdateManifest>());
  // The timer started this check, so there is no future to await and the state is polled instead.
  ASSERT_TRUE(processUntil([&] { return controller.state().status == S::idle; }));
}

TEST_F(UpdateControllerTest, DownloadReportsProgressThenOffersTheInstall) {
  offer(manifest());
  record();
  auto done = controller.downloadAvailableUpdate();
  EXPECT_EQ(controller.state().status, S::downloading);
  // The total comes from the manifest until the first progress report.
  EXPECT_EQ(controller.state().totalBytes, 1000);
  EXPECT_EQ(controller.state().downloadProgress(), 0);
  // Refused while downloading: a second download, and a check.
  auto again = controller.downloadAvailableUpdate();
  auto check = controller.checkForUpdates();
  // A refused call returns a future that is already finished. The counts stay at one download and
  // one fetch, the fetch being the one from offer().
  EXPECT_TRUE(again.isFinished());
  EXPECT_TRUE(check.isFinished());
  EXPECT_EQ(service.downloads.size(), 1u);
  EXPECT_EQ(service.fetches.size(), 1u);
  // 250 of 1000 bytes is 0.25.
  service.progress({250, 1000});
  EXPECT_DOUBLE_EQ(controller.state().downloadProgress(), 0.25);
  // Without a total the progress falls back to 0. The manifest's 1000 is not used in its place,
  // which would give 0.3.
  service.progress({300, std::nullopt});
  EXPECT_EQ(controller.state().downloadProgress(), 0);
  ScriptedUpdateService::answer(service.downloads, QString("/tmp/k.tar.gz"));
  ASSERT_TRUE(awaitFinished(done));
  EXPECT_EQ(controller.state().status, S::downloaded);
  EXPECT_EQ(controller.state().downloadedInstaller, "/tmp/k.tar.gz");
  EXPECT_TRUE(controller.state().hasOptionalUpdate());
  // A check is refused once downloaded.
  auto refused = controller.checkForUpdates();
  EXPECT_TRUE(refused.isFinished());
  EXPECT_EQ(service.fetches.size(), 1u);

  auto install = controller.installDownloadedUpdate();
  EXPECT_EQ(controller.state().status, S::installing);
  // Finishing this future means the script was started; the countdown to quitting begins after it.
  service.installs.back().finish();
  ASSERT_TRUE(awaitFinished(install));
  ASSERT_EQ(service.installed.size(), 1u);
  // The path is the download's answer. The hash was not passed in by the test, so it must come
  // from the manifest.
  EXPECT_EQ(service.installed[0], std::make_pair(QString("/tmp/k.tar.gz"), QString(64, 'a')));
  // The app ends through the quit path, 500 ms after the script started.
  clock.advance(kQuitAfterInstallDelay - std::chrono::milliseconds(1));
  EXPECT_TRUE(quits.empty());
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(quits, std::vector<int>{0});
}

TEST_F(UpdateControllerTest, FailuresKeepTheManifestAndAllowARetry) {
  // A size of 0 counts as unknown, so the download starts without a total.
  offer(manifest(false, 0));
  auto done = controller.downloadAvailableUpdate();
  EXPECT_FALSE(controller.state().totalBytes);
  ScriptedUpdateService::failLast(service.downloads, "Update checksum did not match");
  ASSERT_TRUE(awaitFinished(done));
  EXPECT_EQ(controller.state().status, S::error);
  EXPECT_EQ(controller.state().errorMessage, "Update checksum did not match");
  // Unlike a failed check, a failed download keeps the release, and that is what makes the retry
  // possible without a new check.
  ASSERT_TRUE(controller.state().manifest);
  EXPECT_TRUE(controller.state().hasOptionalUpdate());

  auto retry = controller.downloadAvailableUpdate();
  EXPECT_EQ(controller.state().status, S::downloading);
  // The old error text must be gone as soon as the retry starts.
  EXPECT_FALSE(controller.state().errorMessage);
  ScriptedUpdateService::answer(service.downloads, QString("/tmp/k.tar.gz"));
  ASSERT_TRUE(awaitFinished(retry));
  auto install = controller.installDownloadedUpdate();
  ScriptedUpdateService::failLast(service.installs, update_texts::kNoInstallRoot);
  ASSERT_TRUE(awaitFinished(install));
  EXPECT_EQ(controller.state().status, S::error);
  EXPECT_EQ(controller.state().errorMessage, update_texts::kNoInstallRoot);
  // Ten times the quit delay, so a quit that had been scheduled would have happened by now.
  clock.advance(std::chrono::seconds(5));
  EXPECT_TRUE(quits.empty()) << "a failed install leaves the app running";
}

TEST_F(UpdateControllerTest, MandatoryInstallGoesFromDownloadingStraightToInstalling) {
  offer(manifest(true));
  EXPECT_TRUE(controller.state().isLockRequired());
  // Called after offer(), so the first recorded state is the download's.
  record();
  auto done = controller.installAvailableUpdate();
  ScriptedUpdateService::answer(service.downloads, QString("/tmp/k.tar.gz"));
  // The controller moves on to the install only when the download's result is handled in the event
  // loop. Without this wait, installs.back() could be read on an empty deque.
  ASSERT_TRUE(processUntil([&] { return !service.installs.empty(); }));
  service.installs.back().finish();
  ASSERT_TRUE(awaitFinished(done));
  EXPECT_EQ(statuses.front(), S::downloading);
  EXPECT_EQ(statuses.back(), S::installing);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), S::downloaded), 0)
      << "no prompt for a mandatory release";
  // The lock lasts through the install, right up to the quit.
  EXPECT_TRUE(controller.state().isLockRequired());
  clock.advance(kQuitAfterInstallDelay);
  EXPECT_EQ(quits, std::vector<int>{0});
}

TEST_F(UpdateControllerTest, ActionsWithoutAReleaseDoNothing) {
  auto a = controller.downloadAvailableUpdate();
  auto b = controller.installAvailableUpdate();
  auto c = controller.installDownloadedUpdate();
  // Checked without awaiting: with no release offered, all three must come back already finished.
  EXPECT_TRUE(a.isFinished() && b.isFinished() && c.isFinished());
  EXPECT_TRUE(service.downloads.empty());
  EXPECT_TRUE(service.installs.empty());
  EXPECT_EQ(controller.state().status, S::idle);
}

}  // namespace
}  // namespace kestrin
