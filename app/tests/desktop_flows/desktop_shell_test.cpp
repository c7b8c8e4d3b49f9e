#include "app/app_services.h"
#include "app/views/desktop/after_downloads_countdown_dialog.h"
#include "app/views/shell/app_shell_view.h"
#include "l10n/locale_controller.h"

#include "desktop_support.h"

#include "../forge/qt_await.h"
#include "../torrent_controller/fake_torrent_engine.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPromise>
#include <QPushButton>
#include <QTemporaryDir>

#include <map>
#include <memory>

using namespace kestrin;
using namespace kestrin::desktop_testing;
using testing_support::processUntil;

namespace {

// Transfers that run until the test completes them.
class HeldEngine final : public DownloadEngine {
 public:
  QFuture<void> start(const DownloadItem& item, UpdateFn onUpdate) override {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // A second start of the same id replaces the earlier run, so completing an id acts on its
    // latest start. The promise is shared because QPromise cannot be copied and is still needed
    // here for its future.
    runs.insert_or_assign(item.id(), Run{item, std::move(onUpdate), promise});
    return promise->future();
  }
  QFuture<void> pause(const QString&) override { return readyFuture(); }
  void cancel(const QString&) override {}

  // The id must have been started, since the map lookup throws otherwise.
  void complete(const QString& id) {
    Run& run = runs.at(id);
    run.item =
        run.item.copyWith({.receivedBytes = run.item.totalBytes(), .status = DownloadStatus::completed});
    // The completed state is reported before the future finishes, so the caller has the final item
    // when it sees the transfer end.
    run.onUpdate(run.item);
    run.promise->finish();
  }

  struct Run {
    DownloadItem item;
    UpdateFn onUpdate;
    std::shared_ptr<QPromise<void>> promise;
  };
  std::map<QString, Run> runs;
};

}  // namespace

// The shell as the app builds it: a download that finishes while quitting after the queue is
// chosen opens the countdown in the window, and "Do it now" asks the host to end the app.
TEST(DesktopShell, AFinishedQueueCountsDownInTheWindowAndQuits) {
  QTemporaryDir dir;
  channels::Messenger messenger;
  RecordingWindowHost host(messenger);
  auto engine = std::make_shared<HeldEngine>();
  Platform platform;
  platform.folders = AppFolders::under(dir.path());
  platform.clock = std::make_unique<ManualClock>();
  platform.preferences = std::make_unique<JsonFilePreferencesStore>(platform.folders.preferencesFile());
  // Marks the welcome as already shown, so that the first-start dialog does not open over the
  // shell.
  platform.preferences->setBool("has_shown_welcome_onboarding", true);
  platform.secureStore = std::make_unique<InMemorySecureStore>();
  platform.startup = std::make_unique<WindowsStartupService>();
  // Every proxy setting yields the same engine, which the test also holds so that it can complete
  // the run later.
  platform.engineFactory = [engine](const std::optional<ProxyConfig>&) { return engine; };
  platform.messenger = &messenger;
  platform.torrentEngine = std::make_shared<torrent::testing::FakeTorrentEngine>();
  AppServices services(std::move(platform));
  // Stored before the services start, so the download is found by their first load.
  ASSERT_TRUE(testing_support::awaitFinished(
      services.downloadStore().upsert(download("a", DownloadStatus::pending))));

  LocaleController locale{QStringLiteral("en")};
  AppShellView shell(services, locale);
  shell.resize(1200, 760);
  shell.show();
  services.start();
  // The stored settings are in place once the list they limit has loaded.
  ASSERT_TRUE(processUntil([&] { return services.downloads().state().size() == 1; }));
  // The action is in place before the queue can end, because the transfer finishes only when the
  // test says so.
  services.settings().setAfterDownloadsAction(AfterDownloadsAction::quitApp);
  ASSERT_TRUE(processUntil([&] { return engine->runs.count("a") == 1; }));
  EXPECT_EQ(shell.findChild<AfterDownloadsCountdownDialog*>(), nullptr);

  engine->complete("a");
  ASSERT_TRUE(processUntil([&] { return shell.findChild<AfterDownloadsCountdownDialog*>() != nullptr; }));
  auto* countdown = shell.findChild<AfterDownloadsCountdownDialog*>();
  EXPECT_EQ(countdown->titleLabel()->text(), "Quit Kestrin in 30s");
  // The open countdown alone must not quit; the command is expected after the click.
  EXPECT_EQ(host.methods().count("exitApp"), 0);
  countdown->doNowButton()->click();
  ASSERT_TRUE(processUntil([&] { return host.methods().contains("exitApp"); }));
}
