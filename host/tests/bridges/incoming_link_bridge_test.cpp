// "pellmoor/incoming_links": the link the program was opened with and the browser extension's
// hand-off queue in the shared store.
#include "incoming_link_bridge.h"
#include "qt_wait.h"

#include <kestrin/shared_store/shared_store.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <string>
#include <vector>

using namespace kestrin;
using namespace kestrin::host;
using host_testing::awaitFinished;
using host_testing::failsWith;
using host_testing::processUntil;

namespace {

class IncomingLinksTest : public ::testing::Test {
 protected:
  // Plays the app: each call from the host is recorded and answered at once, so that the host's
  // side completes too.
  IncomingLinksTest() {
    app.setMethodCallHandler([this](const channels::MethodCall& call, channels::MethodReply reply) {
      received.push_back({call.method, call.arguments});
      reply.success();
    });
  }

  // Suited to methods that answer with a value. Tests that expect an error keep the future itself.
  channels::Value call(const std::string& method) {
    QFuture<channels::Value> answer = app.invokeMethod(method);
    EXPECT_TRUE(awaitFinished(answer));
    return answer.result();
  }

  QTemporaryDir folder;
  // Works on a temporary folder, so the user's real queue is not touched. Members are built in
  // this order, and the channel needs the messenger above it.
  SharedStore store{folder.path().toStdString(), kAppGroupSuite};
  channels::Messenger messenger;
  channels::MethodChannel app{messenger.app(), IncomingLinkBridge::kChannelName};
  std::vector<channels::MethodCall> received;
};

TEST_F(IncomingLinksTest, EveryOpenIsSentAndInitialUrlGivesTheLastOnceOnly) {
  IncomingLinkBridge host(messenger.host(), &store);
  host.open("kestrin://download?url=https%3A%2F%2Ffiles.example%2Fa.iso");
  host.open("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");

  // Calls to the app arrive through the event loop, so nothing can be expected in received
  // straight after open().
  ASSERT_TRUE(processUntil([&] { return received.size() == 2; }));
  EXPECT_EQ(received[0].method, "openUrl");
  EXPECT_EQ(received[0].arguments, "kestrin://download?url=https%3A%2F%2Ffiles.example%2Fa.iso");
  EXPECT_EQ(received[1].arguments, "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
  // The second link has replaced the first as the initial one. Reading it also clears it, so the
  // next request gives null and the app can't handle the same link twice this way.
  EXPECT_EQ(call("initialUrl"), "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
  EXPECT_TRUE(call("initialUrl").is_null());
}

// Empty text must not be mistaken for having no link, which is replied as null.
TEST_F(IncomingLinksTest, AnEmptyLinkIsStillTheInitialLink) {
  IncomingLinkBridge host(messenger.host(), &store);
  host.open("");
  EXPECT_EQ(call("initialUrl"), "");
}

TEST_F(IncomingLinksTest, PendingHandoffsTakesTheQueueOldestFirst) {
  // Queued before the bridge exists, as when the browser hands over downloads while the program is
  // not running.
  store.appendPendingHandoff({{"url", "https://files.example/one.zip"}, {"referrer", "https://a.example/"}});
  store.appendPendingHandoff({{"url", "https://files.example/two.zip"}});
  IncomingLinkBridge host(messenger.host(), &store);

  const channels::Value handoffs = call("pendingHandoffs");

  ASSERT_TRUE(handoffs.is_array());
  ASSERT_EQ(handoffs.size(), 2u);
  EXPECT_EQ(handoffs[0]["url"], "https://files.example/one.zip");
  EXPECT_EQ(handoffs[0]["referrer"], "https://a.example/");
  EXPECT_EQ(handoffs[1]["url"], "https://files.example/two.zip");
  // Taking the queue removes its key from the store, so the entries can't be delivered a second
  // time.
  EXPECT_TRUE(store.read(kPendingHandoffsKey).is_null());
  EXPECT_EQ(call("pendingHandoffs"), channels::Value::array());
}

TEST_F(IncomingLinksTest, AnEmptyQueueRepliesAnEmptyListAndWritesNothing) {
  IncomingLinkBridge host(messenger.host(), &store);
  EXPECT_EQ(call("pendingHandoffs"), channels::Value::array());
  // A store file appears on the first write, so its absence proves that asking for an empty queue
  // wrote nothing.
  EXPECT_FALSE(std::filesystem::exists(store.filePath()));
}

TEST_F(IncomingLinksTest, WithoutAStoreThereAreNoHandoffs) {
  // A null store is allowed. The app gets an empty list, the same answer as for an empty queue,
  // and needs no special case.
  IncomingLinkBridge host(messenger.host(), nullptr);
  EXPECT_EQ(call("pendingHandoffs"), channels::Value::array());
}

// Two notices in a row stay two and are not merged. They carry no arguments: the app has to fetch
// the entries with pendingHandoffs.
TEST_F(IncomingLinksTest, HandoffsAvailableReachesTheApp) {
  IncomingLinkBridge host(messenger.host(), &store);
  host.notifyHandoffsAvailable();
  host.notifyHandoffsAvailable();
  ASSERT_TRUE(processUntil([&] { return received.size() == 2; }));
  EXPECT_EQ(received[0].method, "handoffsAvailable");
  EXPECT_TRUE(received[0].arguments.is_null());
}

TEST_F(IncomingLinksTest, OtherMethodsAreNotImplemented) {
  IncomingLinkBridge host(messenger.host(), &store);
  // openUrl belongs to the other direction, from host to app, so the host must not answer it.
  // InitialUrl shows that case matters.
  for (const char* method : {"openUrl", "InitialUrl", "drain"}) {
    QFuture<channels::Value> answer = app.invokeMethod(method);
    ASSERT_TRUE(awaitFinished(answer));
    EXPECT_TRUE(failsWith<channels::MissingPluginError>(answer)) << method;
  }
}

}  // namespace
