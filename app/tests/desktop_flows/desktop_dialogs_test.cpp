/*
 * Opens the desktop dialogs over a plain window and answers them as a user would, by clicks, keys
 * or the passing of time. Each dialog hands back a future that finishes with the answer, so a test
 * finds a button by its object name, clicks it and awaits the future. The close-flow tests add the
 * step around the dialog: from the close request, through the real dialog, to the command that the
 * recording host receives. A closed sheet stays a child of the window until its deferred deletion,
 * so lookups by name have to allow for old sheets.
 */
#include "app/desktop/close_app_flow.h"
#include "app/views/desktop/after_downloads_countdown_dialog.h"
#include "app/views/desktop/close_app_dialog.h"
#include "app/views/desktop/welcome_onboarding_dialog.h"
#include "download/presentation/widgets/overlay_sheet.h"
#include "kit/views/kestrin_theme.h"
#include "shell_api/window_control_service.h"

#include "desktop_support.h"

#include "../forge/qt_await.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace kestrin;
using namespace kestrin::desktop_testing;
using channels::Value;
using testing_support::awaitFinished;
using testing_support::processUntil;
using S = DownloadStatus;

namespace {

// Fixed to English because the tests compare whole texts.
const AppL10n en(L10nLanguage::en);

// The main window stand-in the overlays open over.
class DialogWindowTest : public ::testing::Test {
 protected:
  // The window is shown at a fixed size, so a click at (5, 5) lands outside the centred card of a
  // sheet.
  void SetUp() override {
    window.setObjectName(QStringLiteral("desktop-dialog-window"));
    window.setAutoFillBackground(true);
    window.resize(900, 620);
    window.show();
  }

  // Gives the first match or null, and does not skip a sheet that is closing. A test that opens
  // the same dialog twice has to flush the deferred deletions before it looks up a button this
  // way.
  template <class T>
  T* find(const QString& name) const {
    return window.findChild<T*>(name);
  }
  // Sheets by name that are still open.
  int openSheets(const QString& name) const {
    // Closing sheets are still children of the window, so counting all matches would give too
    // many.
    int count = 0;
    for (auto* sheet : window.findChildren<OverlaySheet*>(name))
      if (!sheet->isClosing()) ++count;
    return count;
  }
  // Saves what the window shows, when the run asks for pictures.
  void grab(const QString& file) {
    const QString folder = qEnvironmentVariable("KESTRIN_PNG_DIR");
    // Without the variable the helper does nothing, so a normal run writes no pictures.
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    settle();
    EXPECT_TRUE(window.grab().save(QDir(folder).filePath(file)));
  }

  QWidget window;
};

// Runs the close flow with lists that the test fills and a host that records the window commands,
// so the checks are on what the flow decides.
class CloseFlowTest : public DialogWindowTest {
 protected:
  // The flow gets the real dialog and not a scripted answer, so a button click is the input to
  // each test. Releasing the image cache is reduced to a counter.
  CloseAppFlow flow{{
      .downloads = list,
      .torrents = &torrents,
      .window = windowControl,
      .showDialog =
          [this](const CloseAppSummary& summary) { return showCloseAppDialog(&window, en, summary); },
      .releaseCachedImages = [this] { ++released; },
  }};

  // A button of the close dialog that is open now (a closed one waits for its deletion).
  QPushButton* button(const char* name) const {
    for (auto* sheet : window.findChildren<OverlaySheet*>("close-app-dialog"))
      if (!sheet->isClosing()) return sheet->findChild<QPushButton*>(QString::fromLatin1(name));
    return nullptr;
  }

  channels::Messenger messenger;
  RecordingWindowHost host{messenger};
  WindowControlService windowControl{messenger.app()};
  TestDownloadList list;
  TestTorrentList torrents;
  int released = 0;
};

}  // namespace

TEST_F(DialogWindowTest, CloseDialogNamesTheActiveDownloadsAndTheirSpeed) {
  // Three active transfers at 1536 bytes per second: 1536 / 1024 gives the 1.5 KB/s in the status.
  auto answer = showCloseAppDialog(&window, en, {3, 1536});
  ASSERT_TRUE(find<QLabel>("close-app-dialog-status"));
  EXPECT_EQ(find<QLabel>("close-app-dialog-status")->text(), "3 active downloads · 1.5 KB/s");
  EXPECT_EQ(find<QLabel>("close-app-dialog-body")->text(),
            "Kestrin can keep downloading from the system tray.");
  ASSERT_TRUE(find<QLabel>("close-app-dialog-warning"));
  EXPECT_EQ(find<QLabel>("close-app-dialog-warning")->text(),
            "Exiting completely will stop active download sessions.");
  EXPECT_EQ(find<QPushButton>("close-app-dialog-hide")->text(), "Hide to tray");
  EXPECT_EQ(find<QPushButton>("close-app-dialog-exit")->text(), "Exit app");
  EXPECT_EQ(find<QPushButton>("close-app-dialog-cancel")->text(), "Cancel");
  grab("close_app_dialog_active.png");
  find<QPushButton>("close-app-dialog-cancel")->click();
  ASSERT_TRUE(awaitFinished(answer));
  // Cancelling finishes the future with no value, which keeps it apart from the choices to hide or
  // to exit.
  EXPECT_EQ(answer.result(), std::nullopt);
}

TEST_F(DialogWindowTest, CloseDialogWithoutTransfersShowsTheIdleTextsAndNoWarning) {
  auto answer = showCloseAppDialog(&window, en, {0, 0});
  EXPECT_EQ(find<QLabel>("close-app-dialog-status")->text(), "No active download sessions");
  EXPECT_EQ(find<QLabel>("close-app-dialog-body")->text(),
            "No downloads are active. You can hide to tray or exit completely.");
  // With nothing active the warning label is not created at all, so the lookup gives null and not
  // a hidden label.
  EXPECT_EQ(find<QLabel>("close-app-dialog-warning"), nullptr);
  grab("close_app_dialog_idle.png");
  // A click outside the card is no choice.
  QTest::mouseClick(find<OverlaySheet>("close-app-dialog"), Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_TRUE(awaitFinished(answer));
  EXPECT_EQ(answer.result(), std::nullopt);
}

// The first request stays pending until its dialog is answered. A second one in the meantime
// finishes at once without opening anything, and after the answer the flow takes requests again.
TEST_F(CloseFlowTest, TwoQuickCloseRequestsShowOneDialog) {
  auto first = flow.handleNativeCloseRequest();
  auto second = flow.handleNativeCloseRequest();
  EXPECT_TRUE(second.isFinished()) << "the second request does nothing";
  EXPECT_EQ(openSheets("close-app-dialog"), 1);
  EXPECT_TRUE(flow.closeDialogOpen());

  button("close-app-dialog-cancel")->click();
  ASSERT_TRUE(awaitFinished(first));
  settle();
  EXPECT_FALSE(flow.closeDialogOpen());
  // Cancelling sends nothing to the host, neither a hide nor an exit.
  EXPECT_EQ(host.methods(), QStringList{}) << "dismissing leaves the window as it was";

  auto again = flow.handleNativeCloseRequest();
  EXPECT_EQ(openSheets("close-app-dialog"), 1) << "the next request asks again";
  button("close-app-dialog-exit")->click();
  ASSERT_TRUE(awaitFinished(again));
  EXPECT_EQ(host.methods(), QStringList{"exitApp"});
}

// Hiding to the tray carries a trim flag, which is true only while nothing transfers. A running
// download, an extraction or a downloading torrent holds it back; a seeding torrent, a paused
// download and a finished one do not.
TEST_F(CloseFlowTest, KeepRunningTrimsOnlyWhenNothingTransfers) {
  struct Case {
    const char* name;
    std::vector<DownloadItem> list;
    std::vector<torrent::TorrentItem> torrents;
    bool trim;
  };
  const auto torrentIn = [](torrent::TorrentState state) {
    // Starts from a placeholder and changes only its state, the one thing that differs between the
    // torrent cases.
    torrent::TorrentItem item = torrent::TorrentItem::placeholder(QStringLiteral("t"), QStringLiteral("t"));
    item.state = state;
    return std::vector<torrent::TorrentItem>{item};
  };
  const std::vector<Case> cases = {
      {"a download running", {download("a", S::downloading, 100), download("b", S::completed)}, {}, false},
      {"an archive extracting", {download("a", S::extracting)}, {}, false},
      {"a torrent downloading",
       {download("a", S::completed)},
       torrentIn(torrent::TorrentState::downloading),
       false},
      {"a torrent seeding", {}, torrentIn(torrent::TorrentState::seeding), true},
      {"nothing active", {download("a", S::completed), download("b", S::paused)}, {}, true},
  };
  for (const auto& c : cases) {
    // One flow serves the whole table, so the recorded calls and the release counter start from
    // zero in each round.
    host.calls.clear();
    released = 0;
    list.set(c.list);
    torrents.set(c.torrents);
    auto handled = flow.handleNativeCloseRequest();
    ASSERT_TRUE(button("close-app-dialog-hide")) << c.name;
    button("close-app-dialog-hide")->click();
    ASSERT_TRUE(awaitFinished(handled)) << c.name;
    ASSERT_EQ(host.methods(), QStringList{"hideToTray"}) << c.name;
    // Compares the whole argument value, so an extra or differently named argument would fail too.
    EXPECT_EQ(host.last("hideToTray")->arguments, (Value{{"trim", c.trim}})) << c.name;
    EXPECT_EQ(released, c.trim ? 1 : 0) << c.name << ": the image cache goes only when trimming";
    EXPECT_FALSE(flow.closeDialogOpen());
    settle();
  }
}

// The countdown starts at 30 and drops by one per second. After 29 steps it reads 1s and is still
// open; the thirtieth answers true without any click.
TEST_F(DialogWindowTest, CountdownAnswersTrueByItselfAfterThirtyTicks) {
  ManualClock clock;
  // Built directly, not through the show function, because the test needs the dialog itself to
  // read its title. The window is its parent and owns it.
  auto* dialog = new AfterDownloadsCountdownDialog(&window, en, clock, en.afterActionSleep());
  auto answer = dialog->answer();
  EXPECT_EQ(dialog->titleLabel()->text(), "Sleep computer in 30s");
  grab("after_downloads_countdown.png");
  // Neither a click outside nor Escape closes it.
  QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
  // A click outside ends the close dialog, but here neither that nor Escape may count as an
  // answer; the title reaching 1s below shows that the countdown went on.
  QTest::keyClick(dialog, Qt::Key_Escape);
  for (int i = 0; i < 29; ++i) clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(dialog->titleLabel()->text(), "Sleep computer in 1s");
  EXPECT_FALSE(answer.isFinished());
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(awaitFinished(answer));
  EXPECT_TRUE(answer.result());
  // A timer left on the clock would go on ticking for a dialog that has already answered.
  EXPECT_EQ(clock.pendingTimers(), 0u) << "the timer stops with the answer";
  settle();
  EXPECT_EQ(openSheets("after-downloads-countdown"), 0);
}

// Both buttons answer with time still on the clock: three seconds in, the title reads 30 - 3 =
// 27s. Doing it now gives true and cancelling gives false.
TEST_F(DialogWindowTest, CountdownButtonsAnswerAtOnce) {
  struct Case {
    const char* button;
    bool run;
  };
  for (const Case& c :
       {Case{"after-downloads-countdown-do-now", true}, Case{"after-downloads-countdown-cancel", false}}) {
    ManualClock clock;
    auto answer = showAfterDownloadsCountdown(&window, en, clock, en.afterActionShutdown());
    clock.advance(std::chrono::seconds(3));
    auto* sheet = window.findChild<AfterDownloadsCountdownDialog*>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->titleLabel()->text(), "Shut down computer in 27s");
    find<QPushButton>(c.button)->click();
    ASSERT_TRUE(awaitFinished(answer)) << c.button;
    EXPECT_EQ(answer.result(), c.run) << c.button;
    EXPECT_EQ(clock.pendingTimers(), 0u);
    settle();
    // Deferred deletions have to be sent explicitly here. Otherwise the next round could find this
    // round's closed dialog and its buttons first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Installing the extension does two things, calling the callback and closing the dialog; getting
// started only closes it, so the count stays at 1.
TEST_F(DialogWindowTest, WelcomeDialogOpensTheExtensionPageAndCloses) {
  int opened = 0;
  auto closed = showWelcomeOnboardingDialog(&window, en, [&] { ++opened; });
  ASSERT_TRUE(find<QLabel>("welcome-onboarding-title"));
  EXPECT_EQ(find<QLabel>("welcome-onboarding-title")->text(), "Welcome to Kestrin");
  EXPECT_EQ(find<QPushButton>("welcome-onboarding-install-extension")->text(), "Install extension");
  EXPECT_EQ(find<QLabel>("welcome-onboarding-footer")->text(),
            "You can reopen this anytime from Link Grabber.");
  grab("welcome_onboarding_dialog.png");
  find<QPushButton>("welcome-onboarding-install-extension")->click();
  ASSERT_TRUE(awaitFinished(closed));
  EXPECT_EQ(opened, 1);

  auto again = showWelcomeOnboardingDialog(&window, en, [&] { ++opened; });
  // Removes the first, already closed dialog, so that the button found next belongs to the one
  // just opened.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  window.findChild<QPushButton*>("welcome-onboarding-get-started")->click();
  ASSERT_TRUE(awaitFinished(again));
  EXPECT_EQ(opened, 1) << "Get started only closes";
}

TEST_F(DialogWindowTest, DialogsFollowTheDarkPalette) {
  // The theme belongs to the whole application, so the test puts the light one back at its end.
  applyTheme(*qApp, true);
  // The window was created under the light theme and is given the new palette by hand.
  window.setPalette(QApplication::palette());
  // 3 * 1024 * 1024 bytes per second is shown as 3.0 MB/s: the unit moves up and one decimal is
  // kept.
  auto closeAnswer = showCloseAppDialog(&window, en, {2, 3 * 1024 * 1024});
  EXPECT_EQ(find<QLabel>("close-app-dialog-status")->text(), "2 active downloads · 3.0 MB/s");
  const QImage picture = window.grab().toImage();
  const QRect card = find<OverlaySheet>("close-app-dialog")->card()->geometry();
  // Sampled 6 pixels below the card's top edge; a lightness under 80 on the scale to 255 counts as
  // dark.
  EXPECT_LT(picture.pixelColor(card.center().x(), card.top() + 6).lightness(), 80) << "a dark card";
  grab("close_app_dialog_dark.png");
  find<QPushButton>("close-app-dialog-cancel")->click();
  ASSERT_TRUE(awaitFinished(closeAnswer));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  ManualClock clock;
  auto countdown = showAfterDownloadsCountdown(&window, en, clock, en.afterActionQuit());
  grab("after_downloads_countdown_dark.png");
  find<QPushButton>("after-downloads-countdown-cancel")->click();
  ASSERT_TRUE(awaitFinished(countdown));
  EXPECT_FALSE(countdown.result());
  applyTheme(*qApp, false);
}
