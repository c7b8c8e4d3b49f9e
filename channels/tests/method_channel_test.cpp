/*
 * Exercises the channels end to end in one process, with both endpoints on the test's thread, so
 * nothing is delivered until a test runs the event loop. Tests use that: they queue calls, change
 * or destroy something, and then let the loop run to see what the queued calls meet. They cover
 * the order and asynchrony of delivery, the mapping of refusals, errors and exceptions to the two
 * error types, replies that are kept, moved or dropped, and the destruction of the Messenger at
 * awkward moments. The last one calls and answers from other threads.
 */
#include "kestrin/channels/method_channel.h"

#include <kestrin/testing/qt_await.h>

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrin::channels {
namespace {

using testing_support::awaitFinished;
using testing_support::failureOf;
using testing_support::messageOf;
using testing_support::processUntil;

constexpr const char* kChannel = "pellmoor/window_control";

// Runs the event loop until every future finished; false when one did not in time.
template <class... Futures>
bool settled(const Futures&... futures) {
  // The futures are awaited in turn, and the fold stops at the first one that does not finish.
  return (awaitFinished(futures) && ...);
}

// Drains what is already queued, for checks that something did NOT happen.
void drainEvents() {
  // Several passes are made because work handled in one pass may post more, as a handler's answer
  // does.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// The failure of a finished future, rethrown as its own type for the assertions.
template <class Error>
std::optional<Error> failureAs(const QFuture<Value>& future) {
  // An exception of another type gives nullopt, so callers check has_value() to assert the type as
  // well as the failure.
  try {
    std::rethrow_exception(failureOf(future));
  } catch (const Error& e) {
    return e;
  } catch (...) {
  }
  return std::nullopt;
}

// The channels are declared after the messenger because their initialisers use its endpoints. They
// refer to those endpoints weakly, so a test may reset the messenger while the channels still
// exist.
class MethodChannelTest : public ::testing::Test {
 protected:
  std::unique_ptr<Messenger> messenger = std::make_unique<Messenger>();
  MethodChannel hostChannel{messenger->host(), kChannel};
  MethodChannel appChannel{messenger->app(), kChannel};
};

TEST_F(MethodChannelTest, DeliversTheCallAndItsResultOnlyThroughTheEventLoop) {
  std::optional<MethodCall> received;
  hostChannel.setMethodCallHandler([&](const MethodCall& call, MethodReply reply) {
    // The call is copied because the reference belongs to the queued delivery, which is gone by
    // the time the test reads it.
    received = call;
    reply.success(Value{{"ok", true}});
    EXPECT_TRUE(reply.answered());
  });

  auto future = appChannel.invokeMethod("hideToTray", Value{{"trim", true}});
  // The event loop has not run since invokeMethod(), so a call seen here could have arrived only
  // by a direct call.
  EXPECT_FALSE(received.has_value()) << "the handler ran inside invokeMethod";
  EXPECT_FALSE(future.isFinished());

  ASSERT_TRUE(settled(future));
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->method, "hideToTray");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(received->arguments, (Value{{"trim", true}}));
  EXPECT_EQ(future.result(), (Value{{"ok", true}}));
}

TEST_F(MethodChannelTest, AnswerCompletesTheFutureOnlyOnTheCallersLoop) {
  std::optional<MethodReply> kept;
  hostChannel.setMethodCallHandler(
      [&](const MethodCall&, MethodReply reply) { kept.emplace(std::move(reply)); });
  auto future = appChannel.invokeMethod("showAndFocus");
  // Stops as soon as the handler has stored the reply. The call is then delivered but unanswered,
  // which separates the trip out from the trip back.
  ASSERT_TRUE(processUntil([&] { return kept.has_value(); }));

  kept->success(42);
  EXPECT_TRUE(kept->answered());
  // Caller and handler share a thread here, yet the answer is still posted to the app endpoint's
  // loop and waits for the next run.
  EXPECT_FALSE(future.isFinished()) << "success() completed the future inline";
  ASSERT_TRUE(settled(future));
  EXPECT_EQ(future.result(), 42);
}

// The same channel name is registered on both endpoints with different prefixes, so a call that
// reached a handler on its own side would show the wrong prefix.
TEST_F(MethodChannelTest, CallsReachTheOtherEndpointsHandlerInBothDirections) {
  hostChannel.setMethodCallHandler(
      [](const MethodCall& call, MethodReply reply) { reply.success("host:" + call.method); });
  appChannel.setMethodCallHandler(
      [](const MethodCall& call, MethodReply reply) { reply.success("app:" + call.method); });
  // A handler on a differently named channel of the same endpoint is not involved.
  MethodChannel other(messenger->host(), "pellmoor/menu_bar");
  other.setMethodCallHandler([](const MethodCall&, MethodReply reply) { reply.success("wrong channel"); });

  auto fromApp = appChannel.invokeMethod("exitApp");
  auto fromHost = hostChannel.invokeMethod("closeRequested");
  ASSERT_TRUE(settled(fromApp, fromHost));
  EXPECT_EQ(fromApp.result(), "host:exitApp");
  EXPECT_EQ(fromHost.result(), "app:closeRequested");
}

// The keys are chosen out of alphabetical order: a sorting container would put "alpha" before
// "zeta" and "activeCount" before "hasActive". Comparing the dumped text makes the order part of
// the check, for the arguments and the result alike.
TEST_F(MethodChannelTest, MapsKeepTheirKeyOrderBothWays) {
  const Value sent =
      Value::parse(R"({"hasActive":true,"activeCount":1,"progress":null,"speedLabel":"0 B/s"})");
  hostChannel.setMethodCallHandler([](const MethodCall& call, MethodReply reply) {
    Value echoed = Value::object();
    echoed["zeta"] = 1;
    echoed["alpha"] = 2;
    echoed["received"] = call.arguments;
    reply.success(std::move(echoed));
  });

  auto future = appChannel.invokeMethod("update", sent);
  ASSERT_TRUE(settled(future));
  EXPECT_EQ(
      future.result().dump(),
      R"({"zeta":1,"alpha":2,"received":{"hasActive":true,"activeCount":1,"progress":null,"speedLabel":"0 B/s"}})");
}

TEST_F(MethodChannelTest, CallsOnOneChannelArriveInTheOrderTheyWereMade) {
  std::vector<int> arrived;
  hostChannel.setMethodCallHandler([&](const MethodCall& call, MethodReply reply) {
    arrived.push_back(call.arguments.get<int>());
    reply.success(call.arguments);
  });

  std::vector<QFuture<Value>> futures;
  // All 200 calls are queued before the loop runs, so the handler meets them as one backlog. Its
  // answers echo the argument, which also shows that each future gets the result of its own call.
  for (int i = 0; i < 200; ++i) futures.push_back(appChannel.invokeMethod("update", i));
  for (const auto& f : futures) ASSERT_TRUE(settled(f));

  std::vector<int> expected(200);
  for (int i = 0; i < 200; ++i) expected[i] = i;
  EXPECT_EQ(arrived, expected);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(futures[i].result(), i);
}

// No handler, a handler saying not-implemented and a refused method name are one failure to the
// caller, so the desktop services can swallow exactly that one.
TEST_F(MethodChannelTest, EveryWayOfNotHandlingACallIsTheOneMissingPluginError) {
  struct Case {
    const char* name;
    MethodHandler handler;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"no handler", nullptr, ""},
      {"not implemented", [](const MethodCall&, MethodReply reply) { reply.notImplemented(); }, ""},
      {"unknown method",
       [](const MethodCall& call, MethodReply reply) { replyUnknownMethod(std::move(reply), call); },
       "Unknown method listDownloads"},
      {"thrown", [](const MethodCall&, MethodReply) { throw MissingPluginError("x", "y", "gone"); }, "gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the handler of the one before. The null handler of the first case becomes
    // an empty function, which means removal.
    hostChannel.setMethodCallHandler(c.handler);
    auto future = appChannel.invokeMethod("listDownloads");
    ASSERT_TRUE(settled(future));
    const auto error = failureAs<MissingPluginError>(future);
    ASSERT_TRUE(error.has_value()) << messageOf(failureOf(future));
    EXPECT_STREQ(error->what(),
                 "No implementation found for method listDownloads on channel pellmoor/window_control");
    // The "thrown" case throws with channel "x" and method "y", yet the caller sees the real
    // names, because PendingCall builds a new error and takes over the reason alone.
    EXPECT_EQ(error->channel(), kChannel);
    EXPECT_EQ(error->method(), "listDownloads");
    EXPECT_EQ(error->reason(), c.reason);
  }
}

TEST(UnknownMethodMessage, NamesTheMethod) {
  EXPECT_EQ(unknownMethodMessage("frobnicate"), "Unknown method frobnicate");
}

TEST_F(MethodChannelTest, ErrorReplyCarriesCodeMessageAndDetails) {
  hostChannel.setMethodCallHandler([](const MethodCall&, MethodReply reply) {
    reply.error("open_failed", "Safari is not available", Value{{"domain", "SFErrorDomain"}});
  });
  auto future = appChannel.invokeMethod("openPreferences");
  ASSERT_TRUE(settled(future));
  const auto error = failureAs<ChannelError>(future);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code(), "open_failed");
  EXPECT_EQ(error->message(), "Safari is not available");
  // what() repeats the message because it is not empty; with an empty message it would be the
  // code.
  EXPECT_STREQ(error->what(), "Safari is not available");
  EXPECT_EQ(error->details(), (Value{{"domain", "SFErrorDomain"}}));
}

// The three cases reach three different catch clauses of dispatch(): a ChannelError keeps its own
// code and details, another std::exception gets the code "error" with its what(), and the thrown
// int, which has no text, gets "unknown exception".
TEST_F(MethodChannelTest, ExceptionsOutOfAHandlerBecomeItsAnswer) {
  struct Case {
    const char* name;
    MethodHandler handler;
    std::string code;
    std::string message;
    Value details;
  };
  const std::vector<Case> cases = {
      {"channel error",
       [](const MethodCall&, MethodReply) {
         throw ChannelError("invalid_args", "url missing", Value{{"key", "url"}});
       },
       "invalid_args", "url missing", Value{{"key", "url"}}},
      {"other exception", [](const MethodCall&, MethodReply) { throw std::runtime_error("disk on fire"); },
       "error", "disk on fire", nullptr},
      {"not an exception", [](const MethodCall&, MethodReply) { throw 7; }, "error", "unknown exception",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hostChannel.setMethodCallHandler(c.handler);
    auto future = appChannel.invokeMethod("pickFolder");
    ASSERT_TRUE(settled(future));
    const auto error = failureAs<ChannelError>(future);
    ASSERT_TRUE(error.has_value()) << messageOf(failureOf(future));
    EXPECT_EQ(error->code(), c.code);
    EXPECT_EQ(error->message(), c.message);
    EXPECT_EQ(error->details(), c.details);
  }
}

// The success takes the single answer slot before the throw. dispatch() then tries to answer with
// "late", finds the slot taken and leaves the first result in place.
TEST_F(MethodChannelTest, AnExceptionAfterTheAnswerLeavesTheAnswer) {
  hostChannel.setMethodCallHandler([](const MethodCall&, MethodReply reply) {
    reply.success("done");
    throw std::runtime_error("late");
  });
  auto future = appChannel.invokeMethod("exitApp");
  ASSERT_TRUE(settled(future));
  EXPECT_EQ(future.result(), "done");
}

TEST_F(MethodChannelTest, OnlyTheFirstAnswerCounts) {
  hostChannel.setMethodCallHandler([](const MethodCall&, MethodReply reply) {
    reply.success(1);
    reply.error("late", "ignored");
    reply.notImplemented();
    reply.success(2);
    EXPECT_TRUE(reply.answered());
  });
  auto future = appChannel.invokeMethod("update");
  ASSERT_TRUE(settled(future));
  EXPECT_EQ(future.result(), 1);
  // The count shows that the later success(2) did not add a second result to the same future.
  EXPECT_EQ(future.resultCount(), 1);
}

TEST_F(MethodChannelTest, AReplyNeverAnsweredStillCompletesTheCall) {
  std::optional<MethodReply> kept;
  int calls = 0;
  hostChannel.setMethodCallHandler([&](const MethodCall&, MethodReply reply) {
    // The first call is dropped on the floor at once, the second kept and dropped later.
    if (++calls == 2) kept.emplace(std::move(reply));
  });
  auto dropped = appChannel.invokeMethod("minimizeWindow");
  // This call is queued behind the first, and the handler tells them apart by its counter: 1 is
  // dropped, 2 is kept.
  auto keptCall = appChannel.invokeMethod("toggleFullScreen");
  ASSERT_TRUE(settled(dropped));
  EXPECT_EQ(failureAs<ChannelError>(dropped)->code(), "no_reply");

  // Waiting for the first call does not ensure that the second has reached the handler, so that is
  // awaited separately.
  ASSERT_TRUE(processUntil([&] { return kept.has_value(); }));
  drainEvents();
  EXPECT_FALSE(keptCall.isFinished()) << "a kept reply must leave the call open";
  // By now the kept reply is the last owner of its state, so destroying it sends "no_reply".
  kept.reset();
  ASSERT_TRUE(settled(keptCall));
  EXPECT_EQ(failureAs<ChannelError>(keptCall)->code(), "no_reply");
}

TEST_F(MethodChannelTest, AMovedReplyAnswersOnceThroughItsNewOwner) {
  std::optional<MethodReply> kept;
  hostChannel.setMethodCallHandler([&](const MethodCall&, MethodReply reply) {
    // The move leaves reply with a null state. Had it still shared the call, the next line would
    // take the answer slot and the later answer through kept would be ignored.
    MethodReply moved = std::move(reply);
    reply.success("from the moved-from reply");  // NOLINT(bugprone-use-after-move): must be ignored
    EXPECT_TRUE(reply.answered());
    EXPECT_FALSE(moved.answered());
    kept.emplace(std::move(moved));
  });
  auto future = appChannel.invokeMethod("update");
  ASSERT_TRUE(processUntil([&] { return kept.has_value(); }));
  drainEvents();
  EXPECT_FALSE(future.isFinished());
  kept->success("from the owner");
  ASSERT_TRUE(settled(future));
  EXPECT_EQ(future.result(), "from the owner");
}

// The handler is looked up when a call arrives, not when it is made. Both calls are queued while a
// handler exists but arrive after its removal, so each is refused as if there had been none.
TEST_F(MethodChannelTest, AHandlerRemovedWhileCallsAreQueuedIsNotEntered) {
  int entered = 0;
  hostChannel.setMethodCallHandler([&](const MethodCall&, MethodReply reply) {
    ++entered;
    reply.success();
  });
  auto first = appChannel.invokeMethod("update", 1);
  auto second = appChannel.invokeMethod("update", 2);
  hostChannel.setMethodCallHandler({});

  ASSERT_TRUE(settled(first, second));
  EXPECT_EQ(entered, 0);
  EXPECT_TRUE(failureAs<MissingPluginError>(first).has_value());
  EXPECT_TRUE(failureAs<MissingPluginError>(second).has_value());
}

TEST_F(MethodChannelTest, QueuedCallsMeetTheHandlerInstalledWhenTheyArrive) {
  hostChannel.setMethodCallHandler([](const MethodCall&, MethodReply reply) { reply.success("old"); });
  auto future = appChannel.invokeMethod("update");
  hostChannel.setMethodCallHandler([](const MethodCall&, MethodReply reply) { reply.success("new"); });
  ASSERT_TRUE(settled(future));
  EXPECT_EQ(future.result(), "new");
}

// Covers a handler that changes the registry while it runs and makes a call in the opposite
// direction. The first call still answers, the second finds no handler, and the nested call
// reaches the app's handler.
TEST_F(MethodChannelTest, AHandlerMayRemoveItselfAndCallBackWhileRunning) {
  appChannel.setMethodCallHandler([](const MethodCall&, MethodReply reply) { reply.success("pong"); });
  std::optional<QFuture<Value>> nested;
  hostChannel.setMethodCallHandler([&](const MethodCall&, MethodReply reply) {
    // This removes the registered function while it is executing. dispatch() holds its own
    // reference, so the captures used by the next lines stay valid.
    hostChannel.setMethodCallHandler({});
    nested = hostChannel.invokeMethod("ping");
    reply.success("once");
  });
  auto first = appChannel.invokeMethod("update");
  auto second = appChannel.invokeMethod("update");
  ASSERT_TRUE(settled(first, second));
  // nested is assigned inside the handler, so it is read only after the first call has settled.
  ASSERT_TRUE(nested.has_value());
  ASSERT_TRUE(settled(*nested));
  EXPECT_EQ(first.result(), "once");
  EXPECT_TRUE(failureAs<MissingPluginError>(second).has_value());
  EXPECT_EQ(nested->result(), "pong");
}

TEST_F(MethodChannelTest, AHandlerStaysRegisteredAfterItsChannelObjectIsGone) {
  {
    // The registration is stored in the host endpoint under the channel name, so the end of this
    // scope takes away just the name and a weak reference.
    MethodChannel temporary(messenger->host(), "pellmoor/download_files");
    temporary.setMethodCallHandler(
        [](const MethodCall&, MethodReply reply) { reply.success("/home/u/Downloads"); });
  }
  auto future =
      MethodChannel(messenger->app(), "pellmoor/download_files").invokeMethod("defaultDownloadsDirectory");
  ASSERT_TRUE(settled(future));
  EXPECT_EQ(future.result(), "/home/u/Downloads");
}

TEST_F(MethodChannelTest, DestroyingTheMessengerWithCallsQueuedCompletesThemAll) {
  int entered = 0;
  std::optional<MethodReply> kept;
  hostChannel.setMethodCallHandler([&](const MethodCall&, MethodReply reply) {
    ++entered;
    kept.emplace(std::move(reply));
  });
  appChannel.setMethodCallHandler([&](const MethodCall&, MethodReply reply) {
    ++entered;
    reply.success();
  });
  // One call is in a handler that kept its reply; the others are still queued either way.
  auto inHandler = appChannel.invokeMethod("showAndFocus");
  // The loop runs until the first reply is kept and then no more before the reset, so the ten
  // calls made below are still queued, five for each endpoint.
  ASSERT_TRUE(processUntil([&] { return kept.has_value(); }));
  std::vector<QFuture<Value>> queued;
  for (int i = 0; i < 5; ++i) {
    queued.push_back(appChannel.invokeMethod("update", i));
    queued.push_back(hostChannel.invokeMethod("closeRequested", i));
  }

  // The app endpoint goes first: the host's five calls queued there answer "no_reply" to the
  // host's loop, where those answers are dropped unrun when the host goes. The app's five calls
  // are dropped with the host, and their caller is already gone. Both routes release the
  // PendingCall uncompleted, so all ten futures are finished when reset() returns, without the
  // event loop.
  messenger.reset();
  for (const auto& f : queued) {
    ASSERT_TRUE(f.isFinished());
    const auto closed = failureAs<ChannelError>(f);
    ASSERT_TRUE(closed.has_value()) << messageOf(failureOf(f));
    EXPECT_EQ(closed->code(), "channel_closed");
  }
  // The one entry is the call whose reply was kept; dropped deliveries do not enter a handler.
  EXPECT_EQ(entered, 1);

  kept->success("too late");  // the caller is gone: nothing to deliver to, nothing to crash on
  kept.reset();
  drainEvents();
  ASSERT_TRUE(inHandler.isFinished());
  // The kept reply still owned this call after the reset, so the future stayed open until the late
  // success() found no caller and released it. That makes the code "channel_closed" and not
  // "no_reply", although a reply was given.
  EXPECT_EQ(failureAs<ChannelError>(inHandler)->code(), "channel_closed");
}

TEST_F(MethodChannelTest, AChannelOutlivingItsEndpointFailsQuietly) {
  MethodChannel orphan = appChannel;
  messenger.reset();
  orphan.setMethodCallHandler([](const MethodCall&, MethodReply reply) { reply.success(); });
  auto future = orphan.invokeMethod("update");
  // No event loop is needed: invokeMethod() finds no endpoint, and its local PendingCall fails the
  // future as the function returns.
  ASSERT_TRUE(future.isFinished());
  EXPECT_EQ(failureAs<ChannelError>(future)->code(), "channel_closed");
}

// The handler destroys the endpoint whose work is running. The delivery holds that endpoint until
// the handler returns, and its context is then left to the event loop for deletion, since deleting
// it at once would destroy the object that is still delivering the event.
TEST_F(MethodChannelTest, AHandlerMayDestroyTheMessengerItRunsIn) {
  hostChannel.setMethodCallHandler([&](const MethodCall&, MethodReply reply) {
    messenger.reset();
    reply.success("bye");
  });
  auto exit = appChannel.invokeMethod("exitApp");
  // Still queued for the host when the first handler destroys both endpoints, so it has neither a
  // handler to reach nor a caller to answer.
  auto after = appChannel.invokeMethod("update");
  ASSERT_TRUE(settled(exit, after));
  drainEvents();
  EXPECT_TRUE(failureOf(exit) != nullptr);  // the caller's endpoint went away before the answer
  EXPECT_TRUE(failureOf(after) != nullptr);
}

// Eight threads make calls and eight others answer them, while the handler itself runs on the
// test's thread. A call with argument 3 must come back as 6.
TEST_F(MethodChannelTest, OtherThreadsMayCallAndAnswer) {
  QThread* handlerThread = nullptr;
  std::vector<std::thread> workers;
  hostChannel.setMethodCallHandler([&](const MethodCall& call, MethodReply reply) {
    handlerThread = QThread::currentThread();
    // Only the handler's thread adds to workers, so the vector needs no lock. The lambda is
    // mutable because success() is not const.
    workers.emplace_back(
        [reply = std::move(reply), n = call.arguments.get<int>()]() mutable { reply.success(n * 2); });
  });

  // Sized in advance so that each caller thread assigns its own element and the vector does not
  // grow under them.
  std::vector<QFuture<Value>> futures(8);
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([&, i] { futures[i] = appChannel.invokeMethod("double", i); });
  // Joining without running the event loop does not block, because invokeMethod() just posts. It
  // also makes the futures ready to be read on this thread.
  for (auto& t : callers) t.join();

  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(settled(futures[i]));
    EXPECT_EQ(futures[i].result(), i * 2);
  }
  // The answers have arrived, but the threads that sent them must still be joined: destroying a
  // joinable std::thread ends the program.
  for (auto& t : workers) t.join();
  EXPECT_EQ(handlerThread, QCoreApplication::instance()->thread())
      << "handlers run on their endpoint's thread";
}

}  // namespace
}  // namespace kestrin::channels
