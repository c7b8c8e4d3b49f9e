// The hand-off queue between real kestrin-handoff-host processes and the host: they append and
// notify while the host drains on every notification, and every hand-off reaches the app once.
#include "incoming_link_bridge.h"
#include "qt_wait.h"
#include "single_instance.h"

#include <kestrin/shared_store/instance_channel.h>
#include <kestrin/shared_store/shared_store.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace kestrin;
using namespace kestrin::host;
using host_testing::processUntil;
using nlohmann::json;

namespace {

// Browsers send native messages this way: a four-byte length in the machine's own byte order, then
// the JSON text. A message of 40 bytes becomes a frame of 44.
QByteArray frame(const std::string& message) {
  const auto length = static_cast<quint32>(message.size());
  QByteArray bytes(reinterpret_cast<const char*>(&length), sizeof length);
  return bytes + QByteArray::fromStdString(message);
}

// Splits standard output into reply frames as it arrives.
struct ReplyReader {
  QByteArray pending;
  std::vector<json> replies;
  // Output arrives in pieces of any size, so an incomplete frame waits in pending. A 30-byte reply
  // that comes as 10 and then 24 bytes gives nothing at first and one reply after the second
  // piece. Several frames in one piece are all taken by the loop.
  void feed(const QByteArray& bytes) {
    pending += bytes;
    while (pending.size() >= 4) {
      quint32 length = 0;
      std::memcpy(&length, pending.constData(), 4);
      if (pending.size() < 4 + static_cast<qsizetype>(length)) return;
      // Parsing without exceptions turns broken text into a discarded value, which fails the later
      // comparison and doesn't end the test program.
      replies.push_back(json::parse(pending.mid(4, length).toStdString(), nullptr, false));
      pending.remove(0, 4 + length);
    }
  }
};

TEST(HandoffQueue, HandlersAppendingWhileTheHostDrainsDeliverEveryEntryExactlyOnce) {
  constexpr int kHandlers = 5;
  constexpr int kPerHandler = 20;  // all of them fit the queue: trimming cannot hide a loss
  QTemporaryDir root;
  // The store is opened under data/kestrin/shared here, and the child processes get the same data
  // folder through XDG_DATA_HOME. Both sides must agree, or they would use separate queues.
  const std::string data = root.filePath("data").toStdString();
  QDir(root.path()).mkpath("runtime");
  // A runtime folder is expected to be open to its owner alone.
  QFile::setPermissions(root.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  SharedStore store(data + "/kestrin/shared", kAppGroupSuite);
  // The handlers report this flag back as appRunning, which is checked in their replies below.
  store.setAppRunning(true);
  channels::Messenger messenger;
  IncomingLinkBridge bridge(messenger.host(), &store);
  // Declared after the bridge, so the server is destroyed first and can't call into a bridge that
  // is already gone. It has to be primary to receive the handlers' notices.
  InstanceClaim claim = claimInstance(root.filePath("runtime/kestrin").toStdString(), {});
  ASSERT_EQ(claim.outcome, InstanceClaim::Outcome::primary) << claim.reason;
  claim.server->setHandlers({.handoffsAvailable = [&bridge] { bridge.notifyHandoffsAvailable(); }});

  // The app's side: a drain on every notice, as the app does.
  std::vector<json> delivered;
  int notices = 0;
  int drainsUnderWay = 0;
  channels::MethodChannel app(messenger.app(), IncomingLinkBridge::kChannelName);
  // The counter goes up before the request and down once its entries are stored, so zero means
  // that no answer is outstanding. The continuation refers to local variables, another reason to
  // wait for zero before leaving. Drains may overlap, so each entry must be handed to just one of
  // them.
  const auto drain = [&] {
    ++drainsUnderWay;
    app.invokeMethod("pendingHandoffs").then([&](const channels::Value& list) {
      for (const auto& entry : list) delivered.push_back(json::parse(entry.dump()));
      --drainsUnderWay;
    });
  };
  app.setMethodCallHandler([&](const channels::MethodCall& call, channels::MethodReply reply) {
    reply.success();
    if (call.method == "handoffsAvailable") {
      ++notices;
      drain();
    }
  });

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", root.path());
  env.insert("XDG_DATA_HOME", root.filePath("data"));
  env.insert("XDG_RUNTIME_DIR", root.filePath("runtime"));
  std::vector<std::unique_ptr<QProcess>> handlers;
  // Sized once and never grown: the output handlers below keep references to its elements, and a
  // reallocation would break them.
  std::vector<ReplyReader> readers(kHandlers);
  for (int h = 0; h < kHandlers; ++h) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    // Sends the handlers' error output to the test's own, away from the framed replies.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(process.get(), &QProcess::readyReadStandardOutput, process.get(),
                     [&reader = readers[h], p = process.get()] { reader.feed(p->readAllStandardOutput()); });
    process->start(KESTRIN_HANDOFF_HOST, {"chrome-extension://test/"});
    ASSERT_TRUE(process->waitForStarted());
    handlers.push_back(std::move(process));
  }
  // Every handler gets all its messages at once and works through them as fast as it can.
  for (int h = 0; h < kHandlers; ++h) {
    QByteArray frames;
    for (int i = 0; i < kPerHandler; ++i)
      frames += frame(json{
          {"url", "https://files.example/" + std::to_string(h) + "/" + std::to_string(i)},
          {"type",
           "file"}}.dump());
    handlers[h]->write(frames);
    // The end of input tells a handler that no more messages follow. Without it the wait for the
    // processes to end would time out.
    handlers[h]->closeWriteChannel();
  }

  // Waits through the event loop and not on each process in turn, because the host and the app
  // live in this thread and must keep serving while the handlers work.
  ASSERT_TRUE(processUntil([&] {
    for (const auto& p : handlers)
      if (p->state() != QProcess::NotRunning) return false;
    return true;
  }));
  for (int h = 0; h < kHandlers; ++h) {
    // Takes whatever a handler printed between the last read signal and its exit.
    readers[h].feed(handlers[h]->readAllStandardOutput());
    EXPECT_EQ(handlers[h]->exitCode(), 0);
    ASSERT_EQ(readers[h].replies.size(), static_cast<std::size_t>(kPerHandler)) << "handler " << h;
    for (const auto& reply : readers[h].replies) EXPECT_EQ(reply, json({{"ok", true}, {"appRunning", true}}));
  }
  // One notice a hand-off, none merged; then whatever the last drain left.
  ASSERT_TRUE(processUntil([&] { return notices == kHandlers * kPerHandler && drainsUnderWay == 0; }));
  drain();
  ASSERT_TRUE(processUntil([&] { return drainsUnderWay == 0; }));

  // Counts each address, while lastIndexOf keeps the highest position seen so far for each
  // handler.
  std::map<std::string, int> seen;
  std::map<int, int> lastIndexOf;
  for (const auto& entry : delivered) {
    const std::string url = entry["url"];
    ++seen[url];
    EXPECT_EQ(entry["type"], "file");
    // Each handler's hand-offs arrive in the order it was sent them.
    const auto tail = url.substr(std::strlen("https://files.example/"));
    // The rest of the address holds handler and position: 3/17 gives h = 3 and i = 17.
    const int h = std::stoi(tail.substr(0, tail.find('/')));
    const int i = std::stoi(tail.substr(tail.find('/') + 1));
    // The first entry of a handler has nothing to be compared with. Without the check, the map
    // would supply 0 and position 0 would fail. Order is checked within one handler, as the five
    // interleave freely.
    if (lastIndexOf.count(h)) EXPECT_GT(i, lastIndexOf[h]) << url;
    lastIndexOf[h] = i;
  }
  // The total of 100, together with a count of one for each expected address, rules out losses,
  // repeats and unexpected entries.
  EXPECT_EQ(delivered.size(), static_cast<std::size_t>(kHandlers * kPerHandler));
  for (int h = 0; h < kHandlers; ++h)
    for (int i = 0; i < kPerHandler; ++i)
      EXPECT_EQ(seen["https://files.example/" + std::to_string(h) + "/" + std::to_string(i)], 1);
  // A drained queue leaves no key behind, not even an empty list.
  EXPECT_TRUE(store.read(kPendingHandoffsKey).is_null());
}

}  // namespace
