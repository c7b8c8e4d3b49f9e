/*
 * Drives the real shell widget and app services with a held download engine, a clock moved by hand
 * and a host that records channel calls. Tests press keys, click buttons, write shared values or
 * send host calls, then check the selected page, the widgets and what reached the host. Preloaded
 * rows and preset preferences have to be set before startApp(), which writes them ahead of the
 * first load. Channel calls are posted, so settle() comes before they are counted.
 */
#include "app/views/shell/app_shell_view.h"
#include "app/app_services.h"
#include "app/shell/app_shell_state.h"
#include "app/shell/shell_layout.h"
#include "app/views/shell/navigation_rail.h"
#include "app/views/shell/shell_pages.h"
#include "app/views/shell/sidebar_buttons.h"
#include "app/views/shell/window_frame.h"
#include "kit/views/kestrin_theme.h"
#include "l10n/locale_controller.h"

#include "../torrent_controller/fake_torrent_engine.h"
#include "fake_debrid_server.h"

#include "../forge/qt_await.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPromise>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace kestrin;
using channels::MethodCall;
using channels::MethodChannel;
using channels::MethodReply;
using channels::Value;
using testing_support::processUntil;

namespace {

// An engine whose transfers run until the test ends them, reporting what the test tells it.
class HeldEngine final : public DownloadEngine {
 public:
  // The future stays unfinished until complete() ends its promise, so the app sees a transfer in
  // progress for as long as the test likes. Starting the same id again replaces the earlier run.
  QFuture<void> start(const DownloadItem& item, UpdateFn onUpdate) override {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    runs.insert_or_assign(item.id(), Run{item, std::move(onUpdate), promise});
    return promise->future();
  }
  // Pausing answers at once but leaves the run and its promise in the map; cancelling does nothing
  // here either.
  QFuture<void> pause(const QString&) override { return done(); }
  void cancel(const QString&) override {}

  // Changes are merged into the last reported item, so fields left out keep their earlier values.
  // The id must have been started, since at() throws for an unknown one; tests wait for it to
  // appear in runs first.
  void report(const QString& id, const DownloadItem::Changes& changes) {
    Run& run = runs.at(id);
    run.last = run.last.copyWith(changes);
    run.onUpdate(run.last);
  }
  void complete(const QString& id) {
    // The completed item goes out before the future finishes, so the app already holds the final
    // state when the run ends. Received bytes are set to the total, for example 1000 of 1000.
    report(id, {.receivedBytes = runs.at(id).last.totalBytes(), .status = DownloadStatus::completed});
    runs.at(id).promise->finish();
  }

  struct Run {
    DownloadItem last;
    UpdateFn onUpdate;
    // A QPromise cannot be copied; sharing it lets start() take the future after the run has been
    // stored.
    std::shared_ptr<QPromise<void>> promise;
  };
  std::map<QString, Run> runs;

 private:
  static QFuture<void> done() {
    QPromise<void> p;
    p.start();
    p.finish();
    return p.future();
  }
};

// The host's side of the desktop channels: records every call in arrival order.
class RecordingHost {
 public:
  // The handlers capture this object, so it must stay where it is while calls can arrive. They
  // answer success at once, so the app is not left waiting for a reply.
  explicit RecordingHost(channels::Messenger& messenger) : _messenger(messenger) {
    for (const char* channel : {"pellmoor/window_control", "pellmoor/menu_bar", "pellmoor/taskbar_progress",
                                "pellmoor/window_layout"}) {
      const std::string name = channel;
      MethodChannel(_messenger.host(), name)
          .setMethodCallHandler([this, name](const MethodCall& call, MethodReply reply) {
            calls.push_back({name, call});
            reply.success();
          });
    }
  }

  // Calls in the other direction, from the host to the handlers the app has set.
  QFuture<Value> send(const std::string& channel, const std::string& method) {
    return MethodChannel(_messenger.host(), channel).invokeMethod(method);
  }

  QStringList methodsOn(const std::string& channel) const {
    QStringList methods;
    for (const auto& c : calls)
      if (c.channel == channel) methods << QString::fromStdString(c.call.method);
    return methods;
  }
  // Searches from the newest call back and gives null when there is none. The pointer leads into
  // calls, so recording another call or clearing the list makes it invalid.
  const MethodCall* last(const std::string& channel, const std::string& method) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->channel == channel && it->call.method == method) return &it->call;
    return nullptr;
  }

  struct Call {
    std::string channel;
    MethodCall call;
  };
  std::vector<Call> calls;

 private:
  channels::Messenger& _messenger;
};

// A text field that remembers every key it was given.
class KeyRecordingField final : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;
  std::vector<int> keys;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // Noted before the line edit handles the event, so keys that it ignores are listed too.
    keys.push_back(event->key());
    QLineEdit::keyPressEvent(event);
  }
};

// Keys other than the modifiers themselves.
std::vector<int> plainKeys(const std::vector<int>& keys) {
  // QTest sends a held modifier as a key press of its own, which would otherwise appear beside the
  // key under test.
  std::vector<int> plain;
  for (int key : keys)
    if (key != Qt::Key_Control && key != Qt::Key_Meta) plain.push_back(key);
  return plain;
}

// Keeps the files in the order they were handed over and returns a finished future, so the next
// one need not wait.
class RecordingTorrentIntake final : public TorrentFileIntake {
 public:
  QFuture<void> addTorrentFile(const QByteArray& contents) override {
    added.push_back(contents);
    return QtFuture::makeReadyFuture();
  }
  std::vector<QByteArray> added;
};

// The default total of 1000 bytes keeps percentages easy to follow: 400 received is 40%.
DownloadItem stored(const QString& id, DownloadStatus status, qint64 total = 1000, qint64 received = 0) {
  return DownloadItem({.id = id,
                       .url = "https://files.example.test/" + id + ".bin",
                       .finalUrl = "https://files.example.test/" + id + ".bin",
                       .fileName = id + ".bin",
                       .totalBytes = total,
                       .receivedBytes = received,
                       .status = status,
                       .createdAt = QDateTime(QDate(2026, 1, 10), QTime(8, 0)),
                       .updatedAt = QDateTime(QDate(2026, 1, 10), QTime(8, 0))});
}

// The app's services over a temporary folder, the real shell in a 1280 by 800 window, and a
// host that records what reaches it.
class AppShellTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }

  // The shell was built on a reference to the services, so it has to be gone before they are.
  void TearDown() override {
    shell.reset();
    services.reset();
  }

  // Puts rows in the history before the app starts, so the first load brings them in.
  void storeBeforeStart(const std::vector<DownloadItem>& rows) { preload = rows; }

  // The order matters: preferences are written before the services are made, rows are stored
  // before start() loads them, and the shell is shown before that load so that it sees the list
  // arrive.
  void startApp(ShellCollaborators collaborators = {}) {
    Platform platform;
    platform.folders = AppFolders::under(dir.path());
    auto manual = std::make_unique<ManualClock>();
    // Ownership moves to the platform on the next line; this pointer is how tests move the time,
    // and it is good only while the platform's clock lives.
    clock = manual.get();
    platform.clock = std::move(manual);
    platform.preferences = std::make_unique<JsonFilePreferencesStore>(platform.folders.preferencesFile());
    // Five places are more than the pending rows of the tests, so those rows can run side by side.
    platform.preferences->setInt("max_concurrent_downloads", 5);
    for (const auto& [key, value] : presetStrings) platform.preferences->setString(key, value);
    platform.secureStore = std::make_unique<InMemorySecureStore>();
    platform.startup = std::make_unique<WindowsStartupService>();
    // The same engine is returned whatever the proxy settings, so the runs a test inspects are the
    // ones the app started.
    platform.engineFactory = [this](const std::optional<ProxyConfig>&) { return engine; };
    platform.messenger = &messenger;
    // The torrent page starts its session when shown; no shell test needs the real one.
    platform.torrentEngine = std::make_shared<torrent::testing::FakeTorrentEngine>();
    services = std::make_unique<AppServices>(std::move(platform));
    for (const auto& row : preload)
      ASSERT_TRUE(testing_support::awaitFinished(services->downloadStore().upsert(row)));

    shell = std::make_unique<AppShellView>(*services, locale, std::move(collaborators));
    shell->resize(1280, 800);
    shell->show();
    services->start();
    // Loading is asynchronous; the list is ready when it has as many rows as were stored. With no
    // preload this holds at once.
    ASSERT_TRUE(processUntil([&] { return services->downloads().state().size() == preload.size(); }));
  }

  void settle() {
    // Channel calls are posted; let every queued one arrive.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  // Looks up by object name and by class. The wide and compact sidebars reuse the same names for
  // different classes, so T also tells which form is on screen. Null when there is no match.
  template <class T>
  T* find(const QString& name) const {
    return shell->findChild<T*>(name);
  }

  int selected() const { return shell->state().state().selectedIndex; }

  QTemporaryDir dir;
  channels::Messenger messenger;
  // Declared after the messenger, which its constructor already uses to set the handlers.
  RecordingHost host{messenger};
  std::shared_ptr<HeldEngine> engine = std::make_shared<HeldEngine>();
  ManualClock* clock = nullptr;
  LocaleController locale{QStringLiteral("en")};
  std::vector<DownloadItem> preload;
  // Preferences in the file before the app starts.
  std::map<QString, QString> presetStrings;
  std::unique_ptr<AppServices> services;
  // Last, so that it is also destroyed first, ahead of the services and the locale it was built
  // on.
  std::unique_ptr<AppShellView> shell;
};

}  // namespace

TEST_F(AppShellTest, ShortcutsSwitchDestinationsBeforeAFocusedFieldSeesThem) {
  startApp();
  // The shell is the parent and deletes the field.
  auto* field = new KeyRecordingField(shell.get());
  field->show();
  field->setFocus();

  // The event is aimed straight at the field, so an empty key list shows that the shell took the
  // key on the way.
  QTest::keyClick(field, Qt::Key_3, Qt::ControlModifier);
  EXPECT_EQ(selected(), kTorrentDestination);
  EXPECT_EQ(plainKeys(field->keys), std::vector<int>{}) << "the field gets no key";
  QTest::keyClick(field, Qt::Key_2, Qt::MetaModifier);
  EXPECT_EQ(selected(), kVideoDestination) << "the command key works like Control";
  QTest::keyClick(field, Qt::Key_Comma, Qt::ControlModifier);
  EXPECT_EQ(selected(), kSettingsDestination);
  QTest::keyClick(field, Qt::Key_4, Qt::ControlModifier);
  EXPECT_EQ(selected(), kLinkGrabberDestination);
  QTest::keyClick(field, Qt::Key_1, Qt::MetaModifier);
  EXPECT_EQ(selected(), kDownloadsDestination);
  // Digits 1 to 4 stand for downloads, video, torrent and link grabber, and settings has the
  // comma. 5 matches nothing, so it goes on to the field.
  QTest::keyClick(field, Qt::Key_5, Qt::ControlModifier);
  EXPECT_EQ(selected(), kDownloadsDestination) << "there is no fifth shortcut";

  EXPECT_EQ(plainKeys(field->keys), std::vector<int>{Qt::Key_5}) << "only the key that selected nothing";
  QTest::keyClicks(field, "a3,");
  EXPECT_EQ(field->text(), "a3,") << "without a modifier the keys are the field's";
  EXPECT_EQ(selected(), kDownloadsDestination);
}

TEST_F(AppShellTest, ShortcutsThroughTheWindowSelectOnce) {
  startApp();
  auto* field = new KeyRecordingField(shell.get());
  field->show();
  QApplication::setActiveWindow(shell.get());
  field->setFocus();
  ASSERT_TRUE(shell->windowHandle());
  std::vector<int> selections;
  // Records each change of the shared index; the subscription lasts as long as sub.
  auto sub = services->shell().appShellIndex().listen([&](int index) { selections.push_back(index); });

  // A key sent to the window is passed on to the focused widget, so a shortcut could be noticed
  // twice on its way. One entry in selections shows that it acted once.
  QTest::keyClick(shell->windowHandle(), Qt::Key_3, Qt::ControlModifier);
  EXPECT_EQ(selections, std::vector<int>{kTorrentDestination});
  EXPECT_EQ(plainKeys(field->keys), std::vector<int>{});
  // A key without a shortcut does arrive, which proves that the empty list above was not due to a
  // missing focus.
  QTest::keyClick(shell->windowHandle(), Qt::Key_7);
  EXPECT_EQ(plainKeys(field->keys), std::vector<int>{Qt::Key_7}) << "the field has the focus";
}

TEST_F(AppShellTest, ForgetsHeldModifiersWhenTheAppGoesToTheBackground) {
  startApp();
  auto& state = shell->state();
  // Control alone selects nothing and is not consumed, but the shell now counts it as held.
  EXPECT_FALSE(state.handleShellKeyboardEvent({ShellKeyEvent::Phase::down, Qt::Key_Control, true}));
  // The release may happen in another application and never arrive here. If the modifier were
  // still held, the plain 2 below would open the video page.
  state.setAppActive(false);
  EXPECT_FALSE(state.state().appActive);
  EXPECT_FALSE(state.handleShellKeyboardEvent({ShellKeyEvent::Phase::down, Qt::Key_2, false}));
  EXPECT_EQ(selected(), kDownloadsDestination);
  state.setAppActive(true);
  EXPECT_TRUE(state.state().appActive);
}

TEST_F(AppShellTest, BuildsEachPageOnItsFirstVisitAndKeepsIt) {
  startApp();
  auto* content = shell->content();
  ASSERT_NE(content->page(kDownloadsDestination), nullptr) << "the first page is there from the start";
  // Index 0 is the downloads page, so the loop starts behind it.
  for (int i = 1; i < kAppDestinationCount; ++i) EXPECT_EQ(content->page(i), nullptr) << i;

  auto* torrentButton = find<SidebarDestinationButton>("desktop-nav-torrent");
  ASSERT_TRUE(torrentButton);
  QTest::mouseClick(torrentButton, Qt::LeftButton);
  EXPECT_EQ(selected(), kTorrentDestination);
  QWidget* torrentPage = content->page(kTorrentDestination);
  ASSERT_NE(torrentPage, nullptr);
  EXPECT_EQ(content->currentWidget(), torrentPage);
  EXPECT_EQ(torrentPage->objectName(), "torrent-screen");
  // Turns null if the page is deleted, which tells a kept page from one that was thrown away and
  // built again.
  QPointer<QWidget> kept(torrentPage);

  QTest::mouseClick(find<SidebarDestinationButton>("desktop-nav-downloads"), Qt::LeftButton);
  EXPECT_EQ(selected(), kDownloadsDestination);
  EXPECT_EQ(content->currentWidget(), content->page(kDownloadsDestination));
  EXPECT_EQ(content->page(kTorrentDestination), kept.data()) << "the visited page stays built";
  EXPECT_FALSE(kept.isNull());
  EXPECT_EQ(content->page(kVideoDestination), nullptr);
  EXPECT_TRUE(find<SidebarDestinationButton>("desktop-nav-downloads")->selected());
  EXPECT_FALSE(find<SidebarDestinationButton>("desktop-nav-torrent")->selected());
}

TEST_F(AppShellTest, FollowsDestinationsWrittenByOthersAndIgnoresUnknownOnes) {
  startApp();
  // The shared index is written directly, as other parts of the app would do, without a click or a
  // key.
  services->shell().appShellIndex().set(kSettingsDestination);
  EXPECT_EQ(selected(), kSettingsDestination);
  EXPECT_EQ(shell->content()->currentWidget()->objectName(), "settings-screen");
  services->shell().appShellIndex().set(6);
  EXPECT_EQ(selected(), kSettingsDestination) << "an index without a page leaves the page on screen";
  EXPECT_EQ(shell->content()->currentWidget()->objectName(), "settings-screen");
}

TEST_F(AppShellTest, FeedsEveryListChangeToTheSpeedHistoryDockAndMenuBar) {
  // Only the pending row starts. The paused one stays in the list but must not count in the
  // numbers below.
  storeBeforeStart({stored("a", DownloadStatus::pending, 1000, 0), stored("b", DownloadStatus::paused)});
  startApp();
  ASSERT_TRUE(processUntil([&] { return engine->runs.count("a") == 1; }));
  settle();
  const MethodCall* startUpMenu = nullptr;
  ASSERT_FALSE(host.calls.empty());
  // Searched from the front, because last() would give a later update instead of the first
  // snapshot.
  for (const auto& c : host.calls)
    if (c.channel == "pellmoor/menu_bar") {
      startUpMenu = &c.call;
      break;
    }
  ASSERT_TRUE(startUpMenu) << "one snapshot at set-up";
  EXPECT_EQ(startUpMenu->method, "update");
  EXPECT_EQ(startUpMenu->arguments["statusLabel"], "No active downloads") << "sent before the list loaded";

  host.calls.clear();
  // The clock stands still unless moved by hand, so this puts 1.5 seconds between the start and
  // the report.
  clock->advance(std::chrono::milliseconds(1500));
  // 400 of 1000 bytes gives "40%", and 2048 bytes a second at 1024 to the KB gives "2.0 KB/s".
  engine->report("a", {.receivedBytes = 400, .bytesPerSecond = 2048});
  settle();
  // One report makes exactly one call on each channel.
  EXPECT_EQ(host.methodsOn("pellmoor/taskbar_progress"), QStringList{"update"});
  EXPECT_EQ(host.methodsOn("pellmoor/menu_bar"), QStringList{"update"});
  ASSERT_TRUE(host.last("pellmoor/taskbar_progress", "update"));
  EXPECT_EQ(host.last("pellmoor/taskbar_progress", "update")->arguments["progressLabel"], "40%");
  EXPECT_EQ(host.last("pellmoor/menu_bar", "update")->arguments["statusLabel"], "1 active - 40% - 2.0 KB/s");
  EXPECT_TRUE(services->speedHistory().state().contains("a")) << "the speed history took the list";
  // Counts the running row alone; the paused one is left out.
  EXPECT_EQ(find<SidebarDestinationButton>("desktop-nav-downloads")->badge(), 1);

  host.calls.clear();
  engine->complete("a");
  // The end of a run travels through its future and the event loop, so the test waits for a first
  // call and then lets the rest arrive before reading the last one.
  ASSERT_TRUE(processUntil([&] { return !host.methodsOn("pellmoor/taskbar_progress").isEmpty(); }));
  settle();
  EXPECT_EQ(host.methodsOn("pellmoor/taskbar_progress").last(), "clear") << "nothing downloads any more";
  // With nothing running the badge is absent rather than a zero.
  EXPECT_EQ(find<SidebarDestinationButton>("desktop-nav-downloads")->badge(), std::nullopt);
  EXPECT_FALSE(services->speedHistory().state().contains("a"));
}

TEST_F(AppShellTest, RunsTheAfterDownloadsActionWhenTheQueueFinishes) {
  // Notes the action instead of carrying it out, so the test can ask for a shutdown without one
  // happening.
  class Runner final : public AfterDownloadsRunner {
   public:
    void runAfterDownloads(AfterDownloadsAction action) override { runs.push_back(action); }
    std::vector<AfterDownloadsAction> runs;
  };
  auto runner = std::make_shared<Runner>();
  storeBeforeStart({stored("a", DownloadStatus::pending)});
  startApp({.afterDownloads = runner});
  // Set after the start and before the queue ends, so the action chosen at that later moment is
  // the one that must run.
  services->settings().setAfterDownloadsAction(AfterDownloadsAction::shutdown);
  ASSERT_TRUE(processUntil([&] { return engine->runs.count("a") == 1; }));
  EXPECT_TRUE(runner->runs.empty());
  engine->complete("a");
  ASSERT_TRUE(processUntil([&] { return !runner->runs.empty(); }));
  // One entry: the end of the only row finishes the queue once.
  EXPECT_EQ(runner->runs, std::vector{AfterDownloadsAction::shutdown});
}

TEST_F(AppShellTest, LayoutToggleSwitchesTheSidebarAndResizesTheWindow) {
  startApp();
  auto* rail = shell->rail();
  EXPECT_EQ(rail->width(), 256);
  settle();
  ASSERT_TRUE(host.last("pellmoor/window_layout", "applyDownloadLayout"))
      << "the first build sends the layout";
  EXPECT_EQ(host.last("pellmoor/window_layout", "applyDownloadLayout")->arguments["compact"], false);

  auto* toggle = find<SidebarLayoutToggle>("desktop-compact-layout-toggle");
  ASSERT_TRUE(toggle);
  EXPECT_EQ(toggle->label(), "Use compact layout");
  EXPECT_EQ(toggle->toolTip(), "Use compact layout");
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_TRUE(services->settings().state().compactDownloadsUi());
  EXPECT_EQ(rail->width(), 64);
  // Same object name as the wide toggle but another class, so the lookup finds the compact form's
  // button. The old pointer is not used again after the switch.
  auto* back = find<RailIconButton>("desktop-compact-layout-toggle");
  ASSERT_TRUE(back) << "the compact form has its own toggle";
  EXPECT_EQ(back->label(), "Return to full layout");
  EXPECT_FALSE(back->selected());
  auto* downloads = find<RailIconButton>("desktop-nav-downloads");
  ASSERT_TRUE(downloads);
  EXPECT_TRUE(downloads->selected());
  EXPECT_EQ(downloads->toolTip(), "Downloads");
  settle();
  const MethodCall* layout = host.last("pellmoor/window_layout", "applyDownloadLayout");
  ASSERT_TRUE(layout);
  // The whole argument object is compared, so an extra or missing field would fail too.
  EXPECT_EQ(layout->arguments,
            (Value{{"compact", true}, {"width", 1120}, {"height", 560}, {"locked", true}}));

  QTest::mouseClick(find<RailIconButton>("desktop-nav-video"), Qt::LeftButton);
  EXPECT_EQ(selected(), kVideoDestination) << "the compact squares select too";

  QTest::mouseClick(back, Qt::LeftButton);
  EXPECT_FALSE(services->settings().state().compactDownloadsUi());
  EXPECT_EQ(rail->width(), 256);
  settle();
  EXPECT_EQ(host.last("pellmoor/window_layout", "applyDownloadLayout")->arguments["compact"], false);
  // The first build sent false, the first toggle true and the second false. Choosing the video
  // page in between sent nothing.
  EXPECT_EQ(host.methodsOn("pellmoor/window_layout").size(), 3) << "one call per change of the setting";
}

TEST_F(AppShellTest, WindowDotsRunTheCloseFlowMinimiseAndFullScreen) {
  startApp();
  int closeFlows = 0;
  int closeSignals = 0;
  // Replaces what closing does, so the test can count the requests without the app ending.
  shell->setCloseFlow([&] { ++closeFlows; });
  QObject::connect(shell.get(), &AppShellView::closeRequested, [&] { ++closeSignals; });
  auto* dots = shell->frame()->titleBar()->dots();
  EXPECT_EQ(dots->dot(WindowDotAction::close)->toolTip(), "Quit app");
  EXPECT_EQ(dots->dot(WindowDotAction::minimize)->accessibleName(), "Minimize window");
  EXPECT_EQ(dots->dot(WindowDotAction::fullScreen)->accessibleName(), "Toggle fullscreen");

  QTest::mouseClick(dots->dot(WindowDotAction::close), Qt::LeftButton);
  // One click both runs the flow and emits the signal.
  EXPECT_EQ(closeFlows, 1);
  EXPECT_EQ(closeSignals, 1);
  QTest::mouseClick(dots->dot(WindowDotAction::minimize), Qt::LeftButton);
  QTest::mouseClick(dots->dot(WindowDotAction::fullScreen), Qt::LeftButton);
  settle();
  // Only these two dots speak to the host directly. The close dot leaves no call on the channel,
  // since the close flow decides what happens.
  EXPECT_EQ(host.methodsOn("pellmoor/window_control"), (QStringList{"minimizeWindow", "toggleFullScreen"}))
      << "the red dot never quits by itself";

  // The host's own close request takes the same flow.
  auto answer = host.send("pellmoor/window_control", "closeRequested");
  ASSERT_TRUE(testing_support::awaitFinished(answer));
  // The call did not fail, so the shell has a handler for it, and the count below rises from one
  // to two.
  EXPECT_FALSE(testing_support::failureOf(answer));
  EXPECT_EQ(closeFlows, 2);
}

TEST_F(AppShellTest, ShowsTheTitleBarOnlyInALargeEnoughWindow) {
  startApp();
  auto* titleBar = shell->frame()->titleBar();
  EXPECT_TRUE(titleBar->isVisible());
  EXPECT_EQ(titleBar->height(), kTitleBarHeight);
  EXPECT_EQ(titleBar->productName(), "Kestrin");
  EXPECT_EQ(titleBar->buildLabel(), "BUILD 1.0.3+29");
  // The limits are 1100 by 700 and both are inclusive: one pixel less in either direction hides
  // the bar, and exactly that size shows it again.
  shell->resize(1099, 800);
  EXPECT_FALSE(titleBar->isVisible());
  shell->resize(1280, 699);
  EXPECT_FALSE(titleBar->isVisible());
  shell->resize(1100, 700);
  EXPECT_TRUE(titleBar->isVisible());
}

TEST_F(AppShellTest, TakesHandedOverVideoLinksAndTorrentFiles) {
  auto intake = std::make_shared<RecordingTorrentIntake>();
  startApp({.torrentFiles = intake});
  // Writing the value switches the page within the same call, so nothing has to be awaited. Unlike
  // the torrent files below, the link stays set after the switch.
  services->shell().videoScreenIncomingUrl().set(QStringLiteral("https://video.example.test/watch?v=1"));
  EXPECT_EQ(selected(), kVideoDestination);
  EXPECT_TRUE(services->shell().videoScreenIncomingUrl().state().has_value()) << "the video page takes it";

  // Goes back first, so that the torrent page can only come from the files.
  services->shell().appShellIndex().set(kDownloadsDestination);
  services->shell().pendingTorrentFiles().set(std::vector<QByteArray>{"first torrent", "second torrent"});
  EXPECT_EQ(selected(), kTorrentDestination);
  EXPECT_EQ(intake->added, (std::vector<QByteArray>{"first torrent", "second torrent"})) << "in drop order";
  EXPECT_FALSE(services->shell().pendingTorrentFiles().state().has_value()) << "taken once";
}

TEST_F(AppShellTest, TakesAnIncomingTorrentLinkOnceOnTheTorrentPage) {
  QStringList links;
  startApp({.incomingTorrent = [&links](const QString& link) { links << link; }});
  const QString magnet = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
  // The value is emptied after the link is handed on, so setting the same magnet later is a change
  // again and not a repeat of what is already there.
  services->shell().torrentIncomingLink().set(magnet);
  EXPECT_EQ(selected(), kTorrentDestination);
  EXPECT_EQ(links, QStringList{magnet});
  EXPECT_FALSE(services->shell().torrentIncomingLink().state().has_value()) << "taken once";

  // The same link handed in again later is a new hand-over.
  services->shell().appShellIndex().set(kDownloadsDestination);
  services->shell().torrentIncomingLink().set(magnet);
  EXPECT_EQ(selected(), kTorrentDestination);
  EXPECT_EQ(links.size(), 2);
}

TEST_F(AppShellTest, ClearsTheDockAndMenuBarAndLetsGoOfTheHostWhenItGoes) {
  startApp();
  settle();
  // Drops the calls made during the start, leaving only what the shell sends as it is destroyed.
  host.calls.clear();
  // The services and the messenger live on, so calls can still be sent and received after the
  // shell is gone.
  shell.reset();
  settle();
  EXPECT_EQ(host.methodsOn("pellmoor/taskbar_progress"), QStringList{"clear"});
  EXPECT_EQ(host.methodsOn("pellmoor/menu_bar"), QStringList{"clear"});
  // With the handler removed the host gets a failure; a handler left behind would run on a
  // destroyed shell.
  auto close = host.send("pellmoor/window_control", "closeRequested");
  ASSERT_TRUE(testing_support::awaitFinished(close));
  EXPECT_TRUE(testing_support::failureOf(close)) << "no close handler is left behind";
  auto command = host.send("pellmoor/menu_bar", "quit");
  ASSERT_TRUE(testing_support::awaitFinished(command));
  EXPECT_TRUE(testing_support::failureOf(command));
}

TEST_F(AppShellTest, FollowsTheLanguage) {
  startApp();
  // The language changes while the shell is on screen, so widgets that already exist have to take
  // the new texts.
  locale.setLanguageCode(QStringLiteral("es"));
  auto* settingsButton = find<SidebarDestinationButton>("desktop-nav-settings");
  ASSERT_TRUE(settingsButton);
  EXPECT_EQ(settingsButton->destination().label, AppL10n(L10nLanguage::es).settings());
  // This label reads the same in Spanish, so it is compared with the plain word.
  EXPECT_EQ(find<SidebarDestinationButton>("desktop-nav-torrent")->destination().label, "Torrent");
  EXPECT_EQ(shell->frame()->titleBar()->dots()->dot(WindowDotAction::close)->toolTip(),
            AppL10n(L10nLanguage::es).quitApp());
  // The downloads screen is the first page; it rebuilds its bars in the new language.
  const QString hint = AppL10n(L10nLanguage::es).searchDownloadsHint();
  // The fields are looked up afresh in each round, because a rebuild can replace them and an old
  // one may still be waiting for deletion. One with the new hint is enough.
  EXPECT_TRUE(processUntil([&] {
    const auto fields = shell->findChildren<QLineEdit*>(QStringLiteral("desktop-search-field"));
    return std::any_of(fields.begin(), fields.end(),
                       [&](QLineEdit* f) { return f->placeholderText() == hint; });
  }));
}

TEST_F(AppShellTest, TheEmptyDownloadsViewInvitesADebridAccountOnlyWhileNoneIsConnected) {
  kestrin::testing::FakeDebridServer service;
  // Has to come before startApp(), which writes the presets to the file, so that the account calls
  // go to the fake server.
  presetStrings[QStringLiteral("debrid_real_debrid_base_url")] = QString::fromStdString(service.base_url());
  startApp();
  // The saved accounts are read first, so the hint is judged on a known state with none connected.
  ASSERT_TRUE(testing_support::awaitFinished(services->debrid().restore()));
  // Finds the label again on each call, as the view may have been rebuilt. A missing label counts
  // as not shown.
  auto hintShown = [this] {
    auto* hint = find<QLabel>(QStringLiteral("downloads-debrid-hint"));
    return hint && hint->isVisibleTo(shell.get());
  };
  // Pictures of the empty view to look at, when the run asks for them.
  auto picture = [this](const char* name) {
    const QString folder = qEnvironmentVariable("KESTRIN_PNG_DIR");
    // Without the folder no picture is made, and the checks around it run all the same.
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    for (const bool dark : {false, true}) {
      applyTheme(*qApp, dark);
      settle();
      EXPECT_TRUE(shell->grab().save(
          QDir(folder).filePath(QStringLiteral("%1_%2.png").arg(name, dark ? "dark" : "light"))));
    }
    // The theme belongs to the whole application, so it goes back to light before the test
    // continues.
    applyTheme(*qApp, false);
  };
  EXPECT_TRUE(hintShown());
  picture("empty_downloads_no_debrid");

  auto connecting =
      services->debrid().accounts().connect(DebridProviderId::realDebrid, QStringLiteral("rd-token"));
  ASSERT_TRUE(testing_support::awaitFinished(connecting));
  ASSERT_TRUE(services->debrid().accounts().state().isConnected(DebridProviderId::realDebrid));
  // The account state is already updated at this point; this gives the view its turn to follow.
  settle();
  EXPECT_FALSE(hintShown()) << "a connected account needs no invitation";
  // Only the invitation goes. The list is still empty, so the view around it stays.
  EXPECT_TRUE(find<QWidget>(QStringLiteral("downloads-empty-view"))->isVisibleTo(shell.get()));
  picture("empty_downloads_with_debrid");

  auto leaving = services->debrid().accounts().disconnect(DebridProviderId::realDebrid);
  ASSERT_TRUE(testing_support::awaitFinished(leaving));
  settle();
  EXPECT_TRUE(hintShown()) << "the last account gone, the invitation is back";
}

// Not a check: pictures of the whole shell to look at, in the build folder.
TEST_F(AppShellTest, SavesPicturesOfTheShellInBothModes) {
  // The two pending rows start and the completed one does not, hence the wait for two runs.
  storeBeforeStart({stored("a", DownloadStatus::pending), stored("b", DownloadStatus::pending),
                    stored("c", DownloadStatus::completed, 1000, 1000)});
  startApp();
  ASSERT_TRUE(processUntil([&] { return engine->runs.size() == 2; }));
  // Falls back to the temporary folder when the variable is not set.
  const QString folder = qEnvironmentVariable("KESTRIN_BUILD_DIR", QDir::tempPath());
  for (const bool dark : {false, true}) {
    applyTheme(*qApp, dark);
    for (const bool compact : {false, true}) {
      services->settings().setCompactDownloadsUi(compact);
      // Sets the size again after each switch of the layout, so the pictures can be compared, and
      // then lets the layout catch up before the grab.
      shell->resize(1280, 800);
      QCoreApplication::processEvents();
      const QImage picture = shell->grab().toImage();
      // The picture is measured in device pixels: at a ratio of 2 it is 2560 by 1600.
      EXPECT_EQ(picture.size(), QSize(1280, 800) * picture.devicePixelRatio());
      const QString name =
          QString("app_shell_%1%2.png").arg(dark ? "dark" : "light", compact ? "_compact" : "");
      EXPECT_TRUE(picture.save(QDir(folder).filePath(name)));
    }
  }
  services->settings().setCompactDownloadsUi(false);
  // Later tests share this application object, so the light theme is put back.
  applyTheme(*qApp, false);
}
