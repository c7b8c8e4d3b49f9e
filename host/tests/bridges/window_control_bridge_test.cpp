// "pellmoor/window_control" against the real main window on the offscreen platform.
#include "window_control_bridge.h"
#include "main_window.h"
#include "qt_wait.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QUrl>

#include <memory>
#include <string>
#include <vector>

using namespace kestrin;
using namespace kestrin::host;
using host_testing::awaitFinished;
using host_testing::failsWith;
using host_testing::processUntil;

// Takes every URL that QDesktopServices would hand to the desktop, so nothing leaves the test.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  std::vector<QUrl> opened;
 public slots:
  // QDesktopServices finds this slot by the name given to setUrlHandler, so renaming it means
  // changing the string "open" in SetUp too. The lookup needs Q_OBJECT and the moc include at the
  // end.
  void open(const QUrl& url) { opened.push_back(url); }
};

namespace {

// Every scheme a case uses has a handler here, so a wrong decision shows as a recorded URL
// instead of starting the desktop's handler.
const std::vector<QString> kRecordedSchemes{"http", "https", "mailto", "file", "javascript", "ftp"};

// Joins the real main window and a bridge through one messenger: tests call methods from the app's
// end and then look at the window, the recorded URLs or the quit counter. Each test creates its
// own bridge, because the tray setting differs between them.
class WindowControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // URL handlers are registered for the whole process, so TearDown has to remove them before the
    // recorder is destroyed with the fixture.
    for (const QString& scheme : kRecordedSchemes) QDesktopServices::setUrlHandler(scheme, &recorder, "open");
    window.show();
    ASSERT_TRUE(processUntil([this] { return window.isVisible(); }));
  }
  void TearDown() override {
    for (const QString& scheme : kRecordedSchemes) QDesktopServices::unsetUrlHandler(scheme);
  }

  // The lambdas capture the fixture, so the bridge must not outlive it; tests hold it in a local,
  // which goes first. Quitting only counts, which keeps the test process running and lets a test
  // see how often it was asked for.
  std::unique_ptr<WindowControlBridge> bridge(bool trayAvailable = false) {
    WindowControlBridge::Environment environment;
    environment.window = [this]() -> QWidget* { return &window; };
    environment.systemTrayAvailable = [trayAvailable] { return trayAvailable; };
    environment.quit = [this] { ++quits; };
    return std::make_unique<WindowControlBridge>(messenger.host(), std::move(environment));
  }

  // Calls the host as the app does and waits for the answer.
  QFuture<channels::Value> call(const std::string& method, channels::Value arguments = nullptr) {
    QFuture<channels::Value> answer = app.invokeMethod(method, std::move(arguments));
    EXPECT_TRUE(awaitFinished(answer));
    return answer;
  }

  // The messenger comes before the channel because members are initialised in declaration order
  // and the channel is built from messenger.app().
  channels::Messenger messenger;
  channels::MethodChannel app{messenger.app(), WindowControlBridge::kChannelName};
  MainPlythWindow window;
  UrlRecorder recorder;
  int quits = 0;
};

struct UrlCase {
  const char* name;
  channels::Value arguments;
  bool opens;
};

class OpenExternalUrl : public WindowControlTest, public ::testing::WithParamInterface<UrlCase> {};

// The reply is null whether or not the address was opened, so only the recorder can tell an
// accepted URL from a refused one.
TEST_P(OpenExternalUrl, OpensOnlyWebAddressesAndAlwaysRepliesNull) {
  auto host = bridge();
  const auto answer = call("openExternalUrl", GetParam().arguments);

  EXPECT_TRUE(answer.result().is_null());
  // This must be an ASSERT, since front() below needs an element.
  ASSERT_EQ(recorder.opened.size(), GetParam().opens ? 1u : 0u);
  if (GetParam().opens) {
    EXPECT_EQ(recorder.opened.front().toString().toStdString(),
              GetParam().arguments["url"].get<std::string>());
  }
}

// The refused rows cover both unwanted addresses and arguments of the wrong shape.
// "https:relative/path" has an accepted scheme but an empty host, so a check of the scheme alone
// would let it through.
INSTANTIATE_TEST_SUITE_P(
    WindowControl, OpenExternalUrl,
    ::testing::Values(UrlCase{"Https", {{"url", "https://kestrin.example/ext/chrome"}}, true},
                      UrlCase{"Http", {{"url", "http://kestrin.example/ext/firefox?from=app"}}, true},
                      UrlCase{"Mailto", {{"url", "mailto:support@kestrin.example"}}, false},
                      UrlCase{"File", {{"url", "file:///etc/passwd"}}, false},
                      UrlCase{"Javascript", {{"url", "javascript:alert(1)"}}, false},
                      UrlCase{"Ftp", {{"url", "ftp://kestrin.example/file"}}, false},
                      UrlCase{"WebSchemeWithoutHost", {{"url", "https:relative/path"}}, false},
                      UrlCase{"NotAnAddress", {{"url", "kestrin example"}}, false},
                      UrlCase{"NumberAsUrl", {{"url", 42}}, false},
                      UrlCase{"NoUrlKey", {{"link", "https://kestrin.example/"}}, false},
                      UrlCase{"NoMap", nullptr, false},
                      UrlCase{"TextInsteadOfMap", "https://kestrin.example/", false}),
    [](const auto& info) { return std::string(info.param.name); });

// With a tray the window is really hidden, and showAndFocus has to make it visible again, not
// merely restore it from a minimised state.
TEST_F(WindowControlTest, HideToTrayHidesWhenATrayCanBringTheWindowBack) {
  auto host = bridge(/*trayAvailable=*/true);
  call("hideToTray", {{"trim", true}});
  EXPECT_FALSE(window.isVisible());

  call("showAndFocus");
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMinimized());
}

TEST_F(WindowControlTest, HideToTrayMinimisesWhenThereIsNoTray) {
  auto host = bridge(/*trayAvailable=*/false);
  // The command must work both with a map and with null arguments. The showAndFocus at the end of
  // each round restores the window, so the second round has to minimise it anew to pass.
  for (const channels::Value& arguments : {channels::Value{{"trim", false}}, channels::Value()}) {
    const auto answer = call("hideToTray", arguments);
    EXPECT_TRUE(answer.result().is_null());
    // Qt still counts a minimised window as visible, so this line rules out hiding while the next
    // one proves the minimising.
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isMinimized());
    call("showAndFocus");
    EXPECT_FALSE(window.isMinimized());
  }
}

TEST_F(WindowControlTest, MinimizeToTaskbarActsLikeHideToTray) {
  auto host = bridge(/*trayAvailable=*/true);
  call("minimizeToTaskbar");
  EXPECT_FALSE(window.isVisible());
}

TEST_F(WindowControlTest, MinimizeAndShowAndFocusRestoreTheWindow) {
  auto host = bridge();
  call("minimizeWindow");
  EXPECT_TRUE(window.isMinimized());

  call("showAndFocus");
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMinimized());
}

TEST_F(WindowControlTest, ToggleFullScreenSwitchesBackAndForth) {
  auto host = bridge();
  call("toggleFullScreen");
  EXPECT_TRUE(window.isFullScreen());
  call("toggleFullScreen");
  EXPECT_FALSE(window.isFullScreen());
  EXPECT_TRUE(window.isVisible());
}

TEST_F(WindowControlTest, ExitAppTakesTheNormalQuitOnceAndReplies) {
  auto host = bridge();
  const auto answer = call("exitApp");
  EXPECT_TRUE(answer.result().is_null());
  EXPECT_EQ(quits, 1);
}

// The bridge is given no window although the fixture's own one is showing. The checks at the end
// would therefore catch a command that reached it by another way than the environment.
TEST_F(WindowControlTest, WindowCommandsWithoutAWindowDoNothing) {
  WindowControlBridge::Environment environment;
  environment.window = []() -> QWidget* { return nullptr; };
  environment.quit = [this] { ++quits; };
  WindowControlBridge host(messenger.host(), std::move(environment));
  for (const char* method : {"minimizeWindow", "toggleFullScreen", "showAndFocus", "hideToTray"}) {
    EXPECT_TRUE(call(method).result().is_null()) << method;
  }
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMinimized());
  EXPECT_FALSE(window.isFullScreen());
}

TEST_F(WindowControlTest, UnknownMethodsAreNotImplemented) {
  auto host = bridge();
  // "closeRequested" is a call the host makes to the app, not one it accepts, and "ShowAndFocus"
  // differs from a real method only in its first letter, so names must match by case.
  for (const char* method : {"closeRequested", "ShowAndFocus", "maximizeWindow"}) {
    EXPECT_TRUE(failsWith<channels::MissingPluginError>(call(method))) << method;
  }
  EXPECT_EQ(quits, 0);
}

// Closing the window runs the close handler, which sends closeRequested to the app. Because the
// app answers with success, the decision is left to it: the window stays visible and nothing
// quits.
TEST_F(WindowControlTest, AClosedWindowAsksTheAppAndStaysOpen) {
  auto host = bridge();
  int closeRequests = 0;
  app.setMethodCallHandler([&](const channels::MethodCall& c, channels::MethodReply reply) {
    if (c.method == "closeRequested") ++closeRequests;
    reply.success();
  });
  window.setCloseRequestHandler([&host] { host->sendCloseRequested(); });

  window.close();

  ASSERT_TRUE(processUntil([&] { return closeRequests == 1; }));
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(quits, 0);
}

// Here the app sets no method handler, so closeRequested comes back without an answer and the
// bridge quits by itself; otherwise the window could not be closed at all. It remains visible
// because the fixture's quit only counts.
TEST_F(WindowControlTest, AClosedWindowQuitsWhenTheAppHasNoAnswerForIt) {
  auto host = bridge();
  window.setCloseRequestHandler([&host] { host->sendCloseRequested(); });

  window.close();

  ASSERT_TRUE(processUntil([&] { return quits == 1; }));
  EXPECT_TRUE(window.isVisible());
}

}  // namespace

#include "window_control_bridge_test.moc"
