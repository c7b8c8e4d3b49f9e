/*
 * Tests the desktop services from both ends of one in-process messenger: the services sit on the
 * app end and a fake host on the other. Commands and snapshots go from service to host, where they
 * are recorded and answered, while menu commands and close requests travel the other way to
 * handlers set by the test. Answers arrive through the event loop, so each test first waits for
 * its futures to settle and then inspects the result or the stored exception.
 */
#include "app/services/desktop_services.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPromise>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kestrin;
using channels::ChannelError;
using channels::MethodCall;
using channels::MethodChannel;
using channels::MethodReply;
using channels::MissingPluginError;
using channels::Value;

namespace {

// The condition is tested before the deadline, so one that already holds returns true without
// processing events. Otherwise the loop handles events in slices of about 20 ms and gives up with
// false after 30 seconds, so a lost reply fails the test instead of hanging it.
bool processUntil(const std::function<bool()>& done) {
  QDeadlineTimer deadline(30000);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

template <class T>
bool settled(const QFuture<T>& future) {
  return processUntil([&] { return future.isFinished(); });
}

// Waiting on a failed future rethrows its exception, which is caught and returned; null means
// success. Settle the future first: this wait blocks the thread without running the test's own
// event loop, so a pending reply might not arrive.
template <class T>
std::exception_ptr failureOf(QFuture<T> future) {
  try {
    future.waitForFinished();
    return nullptr;
  } catch (...) {
    return std::current_exception();
  }
}

// Gives a copy of the failure if it has the wanted type. Success and a failure of another type
// both come back empty, so a test that must tell them apart also looks at failureOf.
template <class Error, class T>
std::optional<Error> failureAs(const QFuture<T>& future) {
  const auto failure = failureOf(future);
  if (!failure) return std::nullopt;
  try {
    std::rethrow_exception(failure);
  } catch (const Error& e) {
    return e;
  } catch (...) {
  }
  return std::nullopt;
}

DownloadItem downloading(qint64 received, qint64 total, qint64 speed) {
  // The counter gives each item its own id, so several active downloads in one list stay distinct.
  static int serial = 0;
  return DownloadItem({.id = QString("d-%1").arg(++serial),
                       .url = "https://files.example.test/x.iso",
                       .fileName = "x.iso",
                       .totalBytes = total,
                       .receivedBytes = received,
                       .status = DownloadStatus::downloading,
                       .bytesPerSecond = speed});
}

// The id is the same for each item made here, and size and speed keep their defaults. These items
// matter for their status alone.
DownloadItem withStatus(DownloadStatus status) {
  return DownloadItem({.id = "s", .url = "https://files.example.test/y.bin", .status = status});
}

// The host side of the channels: records every call and answers as the test tells it.
class FakeHost {
 public:
  using Answer = std::function<void(const MethodCall&, MethodReply)>;

  explicit FakeHost(channels::Messenger& messenger) : _messenger(messenger) {}

  // Installs a recording handler on channel that answers with answer (success by default).
  void serve(const std::string& channel, Answer answer = nullptr) {
    MethodChannel(_messenger.host(), channel)
        .setMethodCallHandler([this, channel, answer](const MethodCall& call, MethodReply reply) {
          // Recorded before the answer is given, so a call stays in the list even if the answer
          // throws.
          calls.push_back({channel, call});
          if (answer) {
            answer(call, std::move(reply));
          } else {
            reply.success();
          }
        });
  }

  // Sends from the host end to the app, the reverse of the calls recorded above, and returns the
  // app's reply.
  QFuture<Value> send(const std::string& channel, const std::string& method, Value arguments = nullptr) {
    return MethodChannel(_messenger.host(), channel).invokeMethod(method, std::move(arguments));
  }

  struct Call {
    std::string channel;
    MethodCall call;
  };
  std::vector<Call> calls;

 private:
  channels::Messenger& _messenger;
};

class DesktopServicesTest : public ::testing::Test {
 protected:
  // The messenger comes first because the host and the services are built on it and must be
  // destroyed before it.
  channels::Messenger messenger;
  FakeHost host{messenger};
  DesktopServices services{messenger.app()};
};

std::vector<std::string> methodsOf(const std::vector<FakeHost::Call>& calls) {
  std::vector<std::string> methods;
  for (const auto& c : calls) methods.push_back(c.call.method);
  return methods;
}

}  // namespace

TEST_F(DesktopServicesTest, WindowCommandsReachTheHostWithTheirArguments) {
  host.serve(WindowControlService::kChannelName);
  auto& window = services.windowControlService;
  // The six commands are issued without waiting in between, so the method list below also proves
  // that they arrive in call order.
  const QFuture<void> futures[] = {window.showAndFocus(),     window.minimizeWindow(),
                                   window.toggleFullScreen(), window.hideToTray(true),
                                   window.hideToTray(false),  window.exitApp()};
  for (const auto& f : futures) ASSERT_TRUE(settled(f));
  for (const auto& f : futures) EXPECT_FALSE(failureOf(f));
  EXPECT_EQ(methodsOf(host.calls),
            (std::vector<std::string>{"showAndFocus", "minimizeWindow", "toggleFullScreen", "hideToTray",
                                      "hideToTray", "exitApp"}));
  // A command without arguments sends null rather than an empty object. The two tray calls at
  // indexes 3 and 4 differ in their trim flag.
  EXPECT_TRUE(host.calls[0].call.arguments.is_null());
  EXPECT_EQ(host.calls[3].call.arguments, (Value{{"trim", true}}));
  EXPECT_EQ(host.calls[4].call.arguments, (Value{{"trim", false}}));
}

TEST_F(DesktopServicesTest, AHostWithoutTheChannelIsNotAFailure) {
  // No handler at all on the host side, and a handler that answers not-implemented.
  host.serve(MenuBarService::kChannelName,
             [](const MethodCall&, MethodReply reply) { reply.notImplemented(); });
  // The two menu bar calls get the not-implemented answer, while the window, taskbar and layout
  // calls find no handler. Both must finish without an exception, so callers need no special case
  // for a host that lacks these features.
  const QFuture<void> futures[] = {
      services.windowControlService.showAndFocus(),
      services.menuBarService.sync({downloading(1, 2, 3)}),
      services.menuBarService.clear(),
      services.taskbarProgressService.sync({downloading(1, 2, 3)}),
      services.taskbarProgressService.clear(),
      services.downloadWindowLayoutService.applyDownloadLayout(true),
  };
  for (const auto& f : futures) {
    ASSERT_TRUE(settled(f));
    EXPECT_FALSE(failureOf(f));
  }
}

TEST_F(DesktopServicesTest, EveryOtherHostFailureReachesTheCaller) {
  host.serve(WindowControlService::kChannelName, [](const MethodCall& call, MethodReply reply) {
    // An exception thrown in the host handler must come back to the caller as a channel error
    // carrying its text, just as an explicit error reply does.
    if (call.method == "exitApp") throw std::runtime_error("the host fell over");
    reply.error("busy", "The window is animating", Value{{"retryInMs", 200}});
  });
  host.serve(TaskbarProgressService::kChannelName,
             [](const MethodCall&, MethodReply reply) { reply.error("dock_unavailable"); });

  auto refused = services.windowControlService.minimizeWindow();
  auto crashed = services.windowControlService.exitApp();
  auto dock = services.taskbarProgressService.clear();
  ASSERT_TRUE(settled(refused) && settled(crashed) && settled(dock));

  // Code, message and details must all survive the trip, because a caller may need the details,
  // here a delay of 200, to react.
  const auto error = failureAs<ChannelError>(refused);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), "busy");
  EXPECT_EQ(error->message(), "The window is animating");
  EXPECT_EQ(error->details(), (Value{{"retryInMs", 200}}));
  const auto thrown = failureAs<ChannelError>(crashed);
  ASSERT_TRUE(thrown);
  EXPECT_EQ(thrown->message(), "the host fell over");
  ASSERT_TRUE(failureAs<ChannelError>(dock));
  EXPECT_EQ(failureAs<ChannelError>(dock)->code(), "dock_unavailable");
}

TEST_F(DesktopServicesTest, MenuBarSendsItsSnapshotAndClearsInCallOrder) {
  host.serve(MenuBarService::kChannelName);
  // 50 of 100 bytes give a progress of 0.5 and the label 50%, and 2 * 1024 * 1024 is the 2097152
  // shown as 2.0 MB/s. The paused item adds to the resumable count but not to the active one.
  auto first = services.menuBarService.sync(
      {downloading(50, 100, 2 * 1024 * 1024), withStatus(DownloadStatus::paused)});
  auto second = services.menuBarService.sync(std::vector<DownloadItem>{});
  auto cleared = services.menuBarService.clear();
  ASSERT_TRUE(settled(first) && settled(second) && settled(cleared));
  ASSERT_EQ(methodsOf(host.calls), (std::vector<std::string>{"update", "update", "clear"}));

  const Value& update = host.calls[0].call.arguments;
  // Comparing the whole text fixes the key names, their order and the number format together, so a
  // renamed or added key fails here.
  EXPECT_EQ(update.dump(),
            R"({"hasActive":true,"activeCount":1,"pausableCount":1,"resumableCount":1,"canPauseAll":true,)"
            R"("canResumeAll":true,"speedBytesPerSecond":2097152,"speedLabel":"2.0 MB/s","progress":0.5,)"
            R"("progressLabel":"50%","buttonTitle":"50%","statusLabel":"1 active - 50% - 2.0 MB/s"})");
  // An empty list still sends an update with an idle label; removing the menu bar's content takes
  // the separate clear call.
  EXPECT_EQ(host.calls[1].call.arguments["statusLabel"], "No active downloads");
  EXPECT_TRUE(host.calls[2].call.arguments.is_null());
}

TEST_F(DesktopServicesTest, TheDockIsUpdatedWhileSomethingDownloadsAndClearedOtherwise) {
  host.serve(TaskbarProgressService::kChannelName);
  // One of four bytes gives 0.25, shown as 25%, and 1024 bytes per second are shown as 1.0 KB/s.
  auto active = services.taskbarProgressService.sync({downloading(1, 4, 1024)});
  // With no item downloading, sync itself turns into a clear without arguments, unlike the menu
  // bar, which sends an idle snapshot.
  auto idle = services.taskbarProgressService.sync(
      {withStatus(DownloadStatus::paused), withStatus(DownloadStatus::failed)});
  ASSERT_TRUE(settled(active) && settled(idle));
  ASSERT_EQ(methodsOf(host.calls), (std::vector<std::string>{"update", "clear"}));
  EXPECT_EQ(host.calls[0].call.arguments.dump(),
            R"({"hasActive":true,"activeCount":1,"progress":0.25,"speedBytesPerSecond":1024,)"
            R"("speedLabel":"1.0 KB/s","progressLabel":"25%","titleLabel":"25% - 1.0 KB/s"})");
  EXPECT_TRUE(host.calls[1].call.arguments.is_null());
}

TEST_F(DesktopServicesTest, LayoutRequestsCarryTheSizeOfTheLayout) {
  host.serve(DownloadWindowLayoutService::kChannelName);
  auto compact = services.downloadWindowLayoutService.applyDownloadLayout(true);
  auto full = services.downloadWindowLayoutService.applyDownloadLayout(false);
  ASSERT_TRUE(settled(compact) && settled(full));
  ASSERT_EQ(host.calls.size(), 2u);
  EXPECT_EQ(host.calls[0].call.method, "applyDownloadLayout");
  // The compact layout is smaller and locked, at 1120 by 560; the full one is 1280 by 720 and
  // unlocked. The size travels with the request, so the host need not know the layouts.
  EXPECT_EQ(host.calls[0].call.arguments.dump(),
            R"({"compact":true,"width":1120,"height":560,"locked":true})");
  EXPECT_EQ(host.calls[1].call.arguments.dump(),
            R"({"compact":false,"width":1280,"height":720,"locked":false})");
}

TEST_F(DesktopServicesTest, OpenPreferencesIsTrueOnlyWhenTheHostSaysSo) {
  struct Case {
    const char* name;
    std::function<void(MethodReply&)> answer;  // none: no handler on the host
    bool expected;
  } cases[] = {
      {"true", [](MethodReply& r) { r.success(true); }, true},
      {"false", [](MethodReply& r) { r.success(false); }, false},
      {"null", [](MethodReply& r) { r.success(); }, false},
      {"not a truth value", [](MethodReply& r) { r.success("yes"); }, false},
      {"open_failed", [](MethodReply& r) { r.error("open_failed", "Safari is not installed"); }, false},
      {"not implemented", [](MethodReply& r) { r.notImplemented(); }, false},
      {"no handler", nullptr, false},
  };
  // The messenger is shared by all rows, so each row must set or remove the handler itself, or the
  // previous row's answer would remain.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MethodChannel channel(messenger.host(), SafariExtensionService::kChannelName);
    if (c.answer) {
      channel.setMethodCallHandler([answer = c.answer](const MethodCall& call, MethodReply reply) {
        EXPECT_EQ(call.method, "openPreferences");
        answer(reply);
      });
    } else {
      channel.setMethodCallHandler({});
    }
    auto opened = services.safariExtensionService.openPreferences();
    ASSERT_TRUE(settled(opened));
    // Errors and a missing handler become a plain false here, whereas window commands pass an
    // error reply on to the caller. A value of another type, such as the text yes, also counts as
    // false.
    EXPECT_FALSE(failureOf(opened));
    EXPECT_EQ(opened.result(), c.expected);
  }
}

TEST_F(DesktopServicesTest, MenuCommandsAreAnsweredWhenTheirHandlerCompletes) {
  std::vector<MenuBarCommand> received;
  // The gate holds back the quit command until the test finishes it; the other commands get a
  // future that is already done.
  auto gate = std::make_shared<QPromise<void>>();
  services.menuBarService.setCommandHandler([&](MenuBarCommand command) {
    received.push_back(command);
    if (command == MenuBarCommand::quit) {
      gate->start();
      return gate->future();
    }
    return QtFuture::makeReadyFuture();
  });

  std::vector<QFuture<Value>> answers;
  for (const char* method : {"addLink", "addFromClipboard", "pauseAll", "resumeAll", "showWindow"}) {
    answers.push_back(host.send(MenuBarService::kChannelName, method));
  }
  for (const auto& a : answers) {
    ASSERT_TRUE(settled(a));
    EXPECT_FALSE(failureOf(a));
  }
  EXPECT_EQ(received, (std::vector<MenuBarCommand>{MenuBarCommand::addLink, MenuBarCommand::addFromClipboard,
                                                   MenuBarCommand::pauseAll, MenuBarCommand::resumeAll,
                                                   MenuBarCommand::showWindow}));

  auto quit = host.send(MenuBarService::kChannelName, "quit");
  // Five commands came before, so a size of 6 means that the quit handler has been entered and its
  // gate started.
  ASSERT_TRUE(processUntil([&] { return received.size() == 6; }));
  // Gives an answer sent too early the chance to arrive, as otherwise the check below could pass
  // merely because the reply was still queued.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(quit.isFinished()) << "answered before the handler completed";
  gate->finish();
  ASSERT_TRUE(settled(quit));
  EXPECT_FALSE(failureOf(quit));
}

TEST_F(DesktopServicesTest, UnknownMenuMethodsAndFailingHandlersAreRefused) {
  services.menuBarService.setCommandHandler([](MenuBarCommand command) -> QFuture<void> {
    // The two failure paths differ: pauseAll throws before there is a future, while resumeAll
    // returns a future that has already failed. Both must reach the host as errors.
    if (command == MenuBarCommand::pauseAll) throw std::runtime_error("no controller yet");
    return QtFuture::makeExceptionalFuture(
        std::make_exception_ptr(ChannelError("resume_failed", "Disk full")));
  });
  // The name is valid from app to host, but it is no menu command in this direction, so it must be
  // refused by name.
  auto unknown = host.send(MenuBarService::kChannelName, "update");
  auto thrown = host.send(MenuBarService::kChannelName, "pauseAll");
  auto failed = host.send(MenuBarService::kChannelName, "resumeAll");
  ASSERT_TRUE(settled(unknown) && settled(thrown) && settled(failed));

  const auto refused = failureAs<MissingPluginError>(unknown);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->reason(), "Unknown method update");
  ASSERT_TRUE(failureAs<ChannelError>(thrown));
  // A plain exception has no code of its own, so it gets the general code error and keeps its
  // text. A ChannelError keeps its own code and message.
  EXPECT_EQ(failureAs<ChannelError>(thrown)->code(), "error");
  EXPECT_EQ(failureAs<ChannelError>(thrown)->message(), "no controller yet");
  ASSERT_TRUE(failureAs<ChannelError>(failed));
  EXPECT_EQ(failureAs<ChannelError>(failed)->code(), "resume_failed");
  EXPECT_EQ(failureAs<ChannelError>(failed)->message(), "Disk full");

  services.menuBarService.setCommandHandler({});
  auto removed = host.send(MenuBarService::kChannelName, "addLink");
  ASSERT_TRUE(settled(removed));
  ASSERT_TRUE(failureAs<MissingPluginError>(removed));
  // With the handler removed, even a known command is refused, and the empty reason tells this
  // apart from an unknown method.
  EXPECT_TRUE(failureAs<MissingPluginError>(removed)->reason().empty());
}

TEST_F(DesktopServicesTest, CloseRequestsAwaitTheirHandlerAndOtherMethodsAreUnknown) {
  int closes = 0;
  auto gate = std::make_shared<QPromise<void>>();
  gate->start();
  services.windowControlService.setCloseRequestHandler([&] {
    ++closes;
    return gate->future();
  });

  auto close = host.send(WindowControlService::kChannelName, "closeRequested");
  // Sent while the close request is still open, to show that a waiting handler does not hold up
  // later calls on the same channel.
  auto other = host.send(WindowControlService::kChannelName, "showAndFocus");
  ASSERT_TRUE(settled(other));
  const auto refused = failureAs<MissingPluginError>(other);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->reason(), "Unknown method showAndFocus");
  EXPECT_EQ(closes, 1);
  // The close handler has run once, but its gate is shut, so the host must still be waiting for
  // the app's decision.
  EXPECT_FALSE(close.isFinished());
  gate->finish();
  ASSERT_TRUE(settled(close));
  EXPECT_FALSE(failureOf(close));
  // A completed close request is answered with null: the reply says that the handler is done and
  // carries no choice.
  EXPECT_TRUE(close.result().is_null());

  services.windowControlService.setCloseRequestHandler({});
  auto unhandled = host.send(WindowControlService::kChannelName, "closeRequested");
  ASSERT_TRUE(settled(unhandled));
  EXPECT_TRUE(failureAs<MissingPluginError>(unhandled));
  // The count is unchanged, so the removed handler was not called for the last request.
  EXPECT_EQ(closes, 1);
}
