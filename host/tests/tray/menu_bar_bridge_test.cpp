// "pellmoor/menu_bar": the tray item and its menu, read back and clicked on the offscreen
// platform, with the app's side of the channel recording the commands it receives.
#include "menu_bar_bridge.h"
#include "main_window.h"
#include "qt_wait.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QKeySequence>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTextDocument>

#include <memory>
#include <string>
#include <vector>

using namespace kestrin;
using namespace kestrin::host;
using host_testing::awaitFinished;
using host_testing::failsWith;
using host_testing::processUntil;

namespace {

// A messenger joins two ends in one process: the MenuBarBridge under test on the host's end and a
// plain method channel playing the app on the other. Calls from the app change the tray icon,
// tooltip and menu, which the cases read back. Clicks on menu items travel the other way and land
// in the fixture's list of received methods. A case creates the bridge first and then makes a
// call, because the tray item does not exist before one arrives.
const QString kScreenshotDir = QStringLiteral(KESTRIN_TRAY_SCREENSHOT_DIR);

channels::Value activeSnapshot() {
  return {{"hasActive", true},
          {"activeCount", 2},
          {"pausableCount", 3},
          {"resumableCount", 1},
          {"speedBytesPerSecond", 1572864},
          {"canPauseAll", true},
          {"canResumeAll", true},
          {"speedLabel", "1.5 MB/s"},
          {"progressLabel", "42%"},
          {"buttonTitle", "42%"},
          {"statusLabel", "2 active - 42% - 1.5 MB/s"},
          {"progress", 0.42}};
}

// The tooltip as the user reads it, markup or not.
std::string shownToolTip(const QSystemTrayIcon& icon) {
  QTextDocument document;
  // A tooltip is drawn as HTML or as plain text depending on this same guess. Following it gives
  // the visible text either way: tags vanish from rich text, and entities turn back into their
  // characters.
  if (Qt::mightBeRichText(icon.toolTip())) {
    document.setHtml(icon.toolTip());
  } else {
    document.setPlainText(icon.toolTip());
  }
  return document.toPlainText().toStdString();
}

class MenuBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler has to answer as well as record, so that the bridge's call is completed.
    app.setMethodCallHandler([this](const channels::MethodCall& call, channels::MethodReply reply) {
      received.push_back(call.method);
      reply.success();
    });
    window.show();
    ASSERT_TRUE(processUntil([this] { return window.isVisible(); }));
  }

  // The bridge gets the window through a callback and uses the fixture's messenger, so it has to
  // be destroyed before the fixture. A local in the test body is.
  std::unique_ptr<MenuBarBridge> bridge() {
    MenuBarBridge::Environment environment;
    environment.window = [this]() -> QWidget* { return &window; };
    return std::make_unique<MenuBarBridge>(messenger.host(), std::move(environment));
  }

  QFuture<channels::Value> call(const std::string& method, channels::Value arguments = nullptr) {
    QFuture<channels::Value> answer = app.invokeMethod(method, std::move(arguments));
    // This cannot be an ASSERT, which returns without a value and so works only in void functions.
    // The future may hold an error, and result() would then throw it, so callers that expect one
    // look at the future itself.
    EXPECT_TRUE(awaitFinished(answer));
    return answer;
  }

  static QAction* action(MenuBarBridge& host, const char* objectName) {
    QAction* found = host.menu()->findChild<QAction*>(QString::fromLatin1(objectName));
    // A missing name is reported here but still returned as null, so the name in the failure
    // message is what to look for if the caller then crashes.
    EXPECT_NE(found, nullptr) << objectName;
    return found;
  }

  // Opens the menu as the tray does and clicks the item as a user would.
  static void click(MenuBarBridge& host, QAction* item) {
    QMenu* menu = host.menu();
    menu->popup(QPoint(40, 40));
    // The menu is laid out when it is shown, so the item's position is read only after this wait.
    ASSERT_TRUE(processUntil([menu] { return menu->isVisible(); }));
    const QPoint centre = menu->actionGeometry(item).center();
    // Moving there first makes the item the current one, as a real pointer would before the press.
    QTest::mouseMove(menu, centre);
    QTest::mouseClick(menu, Qt::LeftButton, {}, centre);
    // A click on a disabled item leaves the menu open, and it would still be up for the next
    // click.
    menu->hide();
  }

  // Declared before the channel, which is built on its app end and is therefore destroyed before
  // it.
  channels::Messenger messenger;
  channels::MethodChannel app{messenger.app(), MenuBarBridge::kChannelName};
  MainPlythWindow window;
  std::vector<std::string> received;
};

// The parameter is the name of the first method the app calls.
class FirstCall : public MenuBarTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FirstCall, CreatesTheIdleItem) {
  auto host = bridge();
  EXPECT_EQ(host->trayIcon(), nullptr) << "no item before the app calls";

  const auto answer = call(GetParam());

  ASSERT_NE(host->trayIcon(), nullptr);
  EXPECT_TRUE(host->trayIcon()->isVisible());
  EXPECT_EQ(host->trayIcon()->contextMenu(), host->menu());
  EXPECT_FALSE(host->trayIcon()->icon().isNull());
  EXPECT_EQ(host->iconState(), TrayIconState::idle);
  EXPECT_EQ(shownToolTip(*host->trayIcon()), "Kestrin");
  // The unknown method is answered with an error, yet the checks above hold for it too: the item
  // appears on the first call of whatever name.
  if (std::string(GetParam()) == "showStatusItem") {
    EXPECT_TRUE(failsWith<channels::MissingPluginError>(answer));
  } else {
    EXPECT_TRUE(answer.result().is_null());
  }
}

INSTANTIATE_TEST_SUITE_P(MenuBar, FirstCall, ::testing::Values("update", "clear", "showStatusItem"));

TEST_F(MenuBarTest, TheMenuHasTheStatusLineAndTheSevenItemsInOrder) {
  auto host = bridge();
  // The cheapest call that brings up the item; it also puts the menu in its idle state.
  call("clear");

  std::vector<std::string> texts;
  std::vector<bool> enabled;
  // Separators are kept in both lists, so the indexes used below count them: 0 is the status line,
  // 1, 4 and 7 are separators, and 5 and 6 are the pause and resume items.
  for (QAction* item : host->menu()->actions()) {
    texts.push_back(item->isSeparator() ? "---" : item->text().toStdString());
    enabled.push_back(item->isEnabled());
    EXPECT_TRUE(item->shortcut().isEmpty()) << item->text().toStdString();
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"No active downloads", "---", "Add Link...",
                                             "Add from Clipboard", "---", "Pause All", "Resume All", "---",
                                             "Show Kestrin", "Quit Kestrin"}));
  EXPECT_FALSE(enabled[0]);
  EXPECT_TRUE(enabled[2] && enabled[3] && enabled[8] && enabled[9]);
  EXPECT_FALSE(enabled[5] || enabled[6]);
}

TEST_F(MenuBarTest, AnActiveUpdateFillsTheIconAndShowsTheStatus) {
  auto host = bridge();
  call("clear");
  // Taken after "clear", so this is the idle drawing. The active one is compared with it at the
  // same size, which leaves the state as the only difference.
  const QImage idleIcon = host->trayIcon()->icon().pixmap(22, 22).toImage();

  EXPECT_TRUE(call("update", activeSnapshot()).result().is_null());

  EXPECT_EQ(action(*host, "menu-bar-status")->text().toStdString(), "2 active - 42% - 1.5 MB/s");
  EXPECT_FALSE(action(*host, "menu-bar-status")->isEnabled());
  EXPECT_TRUE(action(*host, "menu-bar-pause-all")->isEnabled());
  EXPECT_TRUE(action(*host, "menu-bar-resume-all")->isEnabled());
  EXPECT_EQ(host->iconState(), TrayIconState::active);
  EXPECT_NE(host->trayIcon()->icon().pixmap(22, 22).toImage(), idleIcon);
  EXPECT_EQ(shownToolTip(*host->trayIcon()), "Kestrin 42%");
}

// What the menu, icon and tooltip must show after one update with these arguments.
struct UpdateCase {
  const char* name;
  channels::Value arguments;
  const char* status;
  bool canPause;
  bool canResume;
  TrayIconState icon;
  const char* toolTip;
};

class MenuUpdate : public MenuBarTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(MenuUpdate, ShowsWhatTheSnapshotSays) {
  auto host = bridge();
  // Starting from the full active state shows that an update replaces it instead of merging into
  // it. With EmptyMap the status goes from "2 active - 42% - 1.5 MB/s" back to "No active
  // downloads" and both commands are switched off.
  call("update", activeSnapshot());

  EXPECT_TRUE(call("update", GetParam().arguments).result().is_null());

  EXPECT_EQ(action(*host, "menu-bar-status")->text().toStdString(), GetParam().status);
  EXPECT_EQ(action(*host, "menu-bar-pause-all")->isEnabled(), GetParam().canPause);
  EXPECT_EQ(action(*host, "menu-bar-resume-all")->isEnabled(), GetParam().canResume);
  EXPECT_EQ(host->iconState(), GetParam().icon);
  EXPECT_EQ(shownToolTip(*host->trayIcon()), GetParam().toolTip);
  EXPECT_TRUE(host->trayIcon()->isVisible()) << "the item stays whatever the update says";
}

// The title reaches the tooltip only while hasActive is true, and an empty title adds no trailing
// space. Pausing follows its own flag, so IdleWithATitle can still pause. Values of the wrong type
// count as absent: the number 1 is not true, so WrongTypes is idle and its title is dropped.
// Arguments that are not a map act like an empty one.
INSTANTIATE_TEST_SUITE_P(
    MenuBar, MenuUpdate,
    ::testing::Values(UpdateCase{"IdleWithATitle",
                                 {{"hasActive", false},
                                  {"buttonTitle", "42%"},
                                  {"statusLabel", "1 queued"},
                                  {"canPauseAll", true}},
                                 "1 queued",
                                 true,
                                 false,
                                 TrayIconState::idle,
                                 "Kestrin"},
                      UpdateCase{"SpeedAsTitle",
                                 {{"hasActive", true},
                                  {"buttonTitle", "800.4 KB/s"},
                                  {"statusLabel", "1 active - 800.4 KB/s"}},
                                 "1 active - 800.4 KB/s",
                                 false,
                                 false,
                                 TrayIconState::active,
                                 "Kestrin 800.4 KB/s"},
                      UpdateCase{"ActiveWithoutTitle",
                                 {{"hasActive", true}, {"buttonTitle", ""}},
                                 "No active downloads",
                                 false,
                                 false,
                                 TrayIconState::active,
                                 "Kestrin"},
                      UpdateCase{"EmptyMap", channels::Value::object(), "No active downloads", false, false,
                                 TrayIconState::idle, "Kestrin"},
                      UpdateCase{"WrongTypes",
                                 {{"hasActive", 1},
                                  {"statusLabel", 3},
                                  {"canPauseAll", "true"},
                                  {"canResumeAll", 1},
                                  {"buttonTitle", "42%"}},
                                 "No active downloads",
                                 false,
                                 false,
                                 TrayIconState::idle,
                                 "Kestrin"},
                      UpdateCase{"NoArguments", nullptr, "No active downloads", false, false,
                                 TrayIconState::idle, "Kestrin"},
                      UpdateCase{"TextArguments", "42%", "No active downloads", false, false,
                                 TrayIconState::idle, "Kestrin"},
                      UpdateCase{"ListArguments", channels::Value::array({true}), "No active downloads",
                                 false, false, TrayIconState::idle, "Kestrin"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MenuBarTest, ClearTurnsTheItemIdleAndKeepsIt) {
  auto host = bridge();
  // The active state comes first, so that each idle value below is a change made by "clear".
  call("update", activeSnapshot());
  EXPECT_TRUE(call("clear").result().is_null());
  EXPECT_EQ(action(*host, "menu-bar-status")->text().toStdString(), "No active downloads");
  EXPECT_FALSE(action(*host, "menu-bar-pause-all")->isEnabled());
  EXPECT_FALSE(action(*host, "menu-bar-resume-all")->isEnabled());
  EXPECT_EQ(host->iconState(), TrayIconState::idle);
  EXPECT_EQ(shownToolTip(*host->trayIcon()), "Kestrin");
  EXPECT_TRUE(host->trayIcon()->isVisible());
}

// Texts from the app are shown as they are: "&" is no shortcut marker and markup is no markup.
TEST_F(MenuBarTest, AppTextsAreShownLiterally) {
  auto host = bridge();
  call(
      "update",
      {{"hasActive", true}, {"statusLabel", "1 active - Tom & Jerry"}, {"buttonTitle", "<b>42%</b> & more"}});

  QAction* status = action(*host, "menu-bar-status");
  // A single "&" in an action's text marks the next character as a shortcut, so it has to be
  // doubled to be shown. "Tom && Jerry" has no mnemonic.
  EXPECT_TRUE(QKeySequence::mnemonic(status->text()).isEmpty());
  // Unless it is set separately, iconText() is the text with its markers resolved, which turns
  // "&&" back into the "&" the user sees.
  EXPECT_EQ(status->iconText().toStdString(), "1 active - Tom & Jerry");
  // If the title went into the tooltip unescaped, it would be taken for HTML and read "Kestrin 42%
  // & more", without the tags.
  EXPECT_EQ(shownToolTip(*host->trayIcon()), "Kestrin <b>42%</b> & more");
}

// The object name of the item to click, the method the app must receive, and whether the click
// also has to bring the window back.
struct CommandCase {
  const char* item;
  const char* method;
  bool bringsWindowForward;
};

class MenuCommand : public MenuBarTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(MenuCommand, SendsItsMethodAndShowsTheWindowWhenItShould) {
  auto host = bridge();
  call("update", activeSnapshot());
  // A hidden window and a minimised one are different states in Qt and need different steps to
  // come back, so each command is tried from both.
  for (const bool minimised : {false, true}) {
    received.clear();
    if (minimised) {
      window.showMinimized();
    } else {
      window.hide();
    }

    click(*host, action(*host, GetParam().item));

    // The command reaches the app through the event loop, so it may not be there yet when click()
    // returns.
    ASSERT_TRUE(processUntil([this] { return !received.empty(); }));
    // Comparing the whole list also catches a command that is sent twice.
    EXPECT_EQ(received, std::vector<std::string>{GetParam().method});
    // A minimised window still counts as visible in Qt, so isVisible() alone would pass without
    // the window having come back.
    const bool forward = window.isVisible() && !window.isMinimized();
    EXPECT_EQ(forward, GetParam().bringsWindowForward) << "minimised: " << minimised;
    // Commands that leave the window alone would otherwise hand their hidden window on to the
    // minimised round.
    window.showNormal();
  }
}

// The cases are named after the method because the item names contain hyphens, which GoogleTest
// does not allow in a test name.
INSTANTIATE_TEST_SUITE_P(MenuBar, MenuCommand,
                         ::testing::Values(CommandCase{"menu-bar-add-link", "addLink", true},
                                           CommandCase{"menu-bar-add-from-clipboard", "addFromClipboard",
                                                       true},
                                           CommandCase{"menu-bar-pause-all", "pauseAll", false},
                                           CommandCase{"menu-bar-resume-all", "resumeAll", false},
                                           CommandCase{"menu-bar-show-window", "showWindow", true},
                                           CommandCase{"menu-bar-quit", "quit", false}),
                         [](const auto& info) { return std::string(info.param.method); });

TEST_F(MenuBarTest, DisabledItemsCannotBePicked) {
  auto host = bridge();
  call("update", {{"hasActive", false}, {"statusLabel", "No active downloads"}, {"canPauseAll", false}});

  for (const char* item : {"menu-bar-status", "menu-bar-pause-all", "menu-bar-resume-all"}) {
    click(*host, action(*host, item));
  }
  // A command picked afterwards is the first thing the app hears.
  click(*host, action(*host, "menu-bar-quit"));
  // That nothing was sent cannot be waited for directly. The quit command goes out last, so once
  // it arrives, a command from an earlier click would already stand before it in the list.
  ASSERT_TRUE(processUntil([this] { return !received.empty(); }));
  EXPECT_EQ(received, std::vector<std::string>{"quit"});
}

TEST_F(MenuBarTest, CallsAfterTheBridgeIsGoneAreAnsweredNull) {
  // The bridge is destroyed at once, before the app has made a call. From then on even an unknown
  // method is answered null, whereas a live bridge answers one with MissingPluginError.
  bridge().reset();
  EXPECT_TRUE(call("update", activeSnapshot()).result().is_null());
  EXPECT_TRUE(call("nonsense").result().is_null());
}

TEST_F(MenuBarTest, SavesTheMenuAndBothIcons) {
  auto host = bridge();
  call("update", activeSnapshot());
  QMenu* menu = host->menu();
  menu->popup(QPoint(40, 40));
  ASSERT_TRUE(processUntil([menu] { return menu->isVisible(); }));
  // Highlights one item, so that the picture shows the selected look as well.
  menu->setActiveAction(action(*host, "menu-bar-show-window"));
  QDir().mkpath(kScreenshotDir);
  // The picture has to be taken while the menu is open. It is saved only after hiding, so a failed
  // save does not leave the popup on screen.
  const QImage shot = menu->grab().toImage();
  menu->hide();
  ASSERT_TRUE(shot.save(QDir(kScreenshotDir).filePath("tray-menu.png")));
  ASSERT_TRUE(
      host->trayIcon()->icon().pixmap(64, 64).save(QDir(kScreenshotDir).filePath("tray-icon-active.png")));
  // The same icon object is reused: the active picture is already on disk, and this call switches
  // the drawing to idle for the second one.
  call("clear");
  ASSERT_TRUE(
      host->trayIcon()->icon().pixmap(64, 64).save(QDir(kScreenshotDir).filePath("tray-icon-idle.png")));
}

}  // namespace
