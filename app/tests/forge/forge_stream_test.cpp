// The stream and reply machinery of the bridge client, with the test playing the engine: it
// posts byte messages to the ports exactly as the engine's post function would, from its own
// threads where that matters.
#include "forge/forge_stream.h"
#include "forge/bridge_port.h"
#include "forge/wyr_generated_io.h"
#include "qt_await.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kestrin {
namespace {

using testing_support::processUntil;

// Builds one message as the engine would send it: the action first, then whatever the payload
// function encodes. Without a payload the message is the action alone, which is all that the end
// of a stream needs.
QByteArray message(forge::wire::Action action,
                   const std::function<void(forge::wire::Encoder&)>& payload = {}) {
  forge::wire::Encoder out;
  out.put_action(action);
  if (payload) payload(out);
  return QByteArray(reinterpret_cast<const char*>(out.bytes().data()), static_cast<int>(out.bytes().size()));
}

// Returns the port's own answer, where 0 means that the message was refused because the port is
// closed.
int32_t post(int64_t port, const QByteArray& bytes) {
  return BridgePort::post(port, reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size());
}

// Describes a download of 100 bytes in a single part, with the inclusive range 0 to 99, so the
// part's received count equals that of the whole.
ForgeDownloadProgress progress(uint64_t received, const char* status = "downloading") {
  ForgeDownloadProgress p;
  p.id = QStringLiteral("d1");
  p.status = QString::fromLatin1(status);
  p.receivedBytes = received;
  p.totalBytes = 100;
  p.parts = {{1, 0, 99, received}};
  return p;
}

QByteArray item(const ForgeDownloadProgress& p) {
  return message(forge::wire::Action::ok, [&](forge::wire::Encoder& out) { wyr::sse_encode(out, p); });
}

// Records what a listener was told. A stream finishes either with done or with an error, and
// finished() covers both so that a wait does not hang on the wrong one.
struct Collected {
  std::vector<ForgeDownloadProgress> items;
  std::exception_ptr error;
  bool done = false;
  bool finished() const { return done || error; }
};

// The callbacks keep a reference to the collection, so it must outlive any delivery from the
// stream.
ForgeStreamSubscription collect(ForgeStream<ForgeDownloadProgress>& stream, Collected& into) {
  return stream.listen([&into](const ForgeDownloadProgress& p) { into.items.push_back(p); },
                       [&into](std::exception_ptr e) { into.error = e; }, [&into] { into.done = true; });
}

ForgeStream<ForgeDownloadProgress> newProgressStream() {
  return ForgeStream<ForgeDownloadProgress>(
      detail::ForgeStreamState<ForgeDownloadProgress>::create(wyr::sse_decode_download_progress));
}

TEST(ForgeStream, KeepsItemsPostedFromEngineThreadsUntilListenedAndEndsAfterTheLast) {
  auto stream = newProgressStream();
  const int64_t port = stream.portNumber();
  // Posted from another thread, as engine workers do; the order of posting is kept.
  std::thread engine([port] {
    for (uint64_t i = 0; i <= 100; i += 10) post(port, item(progress(i)));
    post(port, item(progress(100, "completed")));
    post(port, message(forge::wire::Action::end_of_stream));
  });
  // Joining before the wait means that everything has been posted before the first event is
  // processed here, and that nobody was listening meanwhile.
  engine.join();
  ASSERT_TRUE(processUntil([&] { return stream.hasEnded(); }));

  Collected got;
  collect(stream, got);
  ASSERT_TRUE(processUntil([&] { return got.finished(); }));
  EXPECT_TRUE(got.done);
  EXPECT_FALSE(got.error);
  // The loop posts 0, 10, up to 100, which makes 11 items, and the completed one is the twelfth.
  // The end message adds none.
  ASSERT_EQ(got.items.size(), 12u);
  for (size_t i = 0; i < 11; ++i) EXPECT_EQ(got.items[i].receivedBytes, i * 10);
  EXPECT_EQ(got.items.back().status, QStringLiteral("completed"));
  EXPECT_EQ(got.items.back().parts, (std::vector<ForgeDownloadPart>{{1, 0, 99, 100}}));
  // The port is gone with the end: a late engine post is refused.
  EXPECT_EQ(post(port, item(progress(1))), 0);
}

TEST(ForgeStream, EndsWithTheMatchingErrorForBadMessages) {
  struct Case {
    const char* name;
    QByteArray bad;
    const char* expectedType;
    const char* expectedText;
  };
  // The status is two bytes long so that it can be overwritten in place with two others, leaving
  // the lengths in the message correct. 0xC3 opens a two-byte UTF-8 sequence, and 0x28 cannot
  // continue it.
  ForgeDownloadProgress broken = progress(5);
  broken.status = QString::fromUtf8("ok");
  QByteArray invalidUtf8 = item(broken);
  // The status text "ok" sits after the 4-byte length of id "d1", its bytes and its own length.
  invalidUtf8[1 + 4 + 2 + 4] = char(0xC3);
  invalidUtf8[1 + 4 + 2 + 4 + 1] = char(0x28);
  // The truncated item keeps 9 bytes: the action, the 4-byte length of the id and its 2 bytes make
  // 7, so the message breaks off halfway through the length of the status.
  const std::vector<Case> cases = {
      {"engine error", message(forge::wire::Action::error, [](auto& o) { o.put_string("disk full"); }),
       "engine", "disk full"},
      {"panic", message(forge::wire::Action::panic, [](auto& o) { o.put_string("index out of range"); }),
       "panic", "index out of range"},
      {"truncated item", item(progress(5)).left(9), "decode", ""},
      {"invalid UTF-8", invalidUtf8, "decode", "UTF-8"},
      {"unknown action", message(static_cast<forge::wire::Action>(7)), "decode", "unknown action 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = newProgressStream();
    const int64_t port = stream.portNumber();
    Collected got;
    collect(stream, got);
    // A good item goes ahead of the bad message, to show that items already received are delivered
    // before the error and are not lost with it.
    post(port, item(progress(1)));
    post(port, c.bad);
    ASSERT_TRUE(processUntil([&] { return got.finished(); }));
    EXPECT_FALSE(got.done);
    ASSERT_EQ(got.items.size(), 1u);
    try {
      // The error's type is what the test is about, so each handler first compares its own kind
      // with the expected one. Engine and panic texts must match exactly; a decode error only has
      // to contain the expected part.
      std::rethrow_exception(got.error);
    } catch (const ForgeEngineError& e) {
      EXPECT_STREQ(c.expectedType, "engine");
      EXPECT_STREQ(e.what(), c.expectedText);
    } catch (const ForgePanicError& e) {
      EXPECT_STREQ(c.expectedType, "panic");
      EXPECT_STREQ(e.what(), c.expectedText);
    } catch (const ForgeDecodeError& e) {
      EXPECT_STREQ(c.expectedType, "decode");
      EXPECT_NE(std::string(e.what()).find(c.expectedText), std::string::npos) << e.what();
    }
  }
}

TEST(ForgeStream, CancelClosesThePortAndStopsCallbacks) {
  auto stream = newProgressStream();
  const int64_t port = stream.portNumber();
  Collected got;
  auto subscription = collect(stream, got);
  post(port, item(progress(1)));
  // The first item must have arrived before the cancel, otherwise the count of one below would
  // prove nothing.
  ASSERT_TRUE(processUntil([&] { return got.items.size() == 1; }));
  // Queued before the cancel, delivered after it: must not reach the listener.
  post(port, item(progress(2)));
  subscription.cancel();
  EXPECT_EQ(post(port, item(progress(3))), 0);
  // Gives the second item, still queued at the cancel, its chance to be delivered; without this
  // the check would pass even if it were merely late.
  QCoreApplication::processEvents();
  EXPECT_EQ(got.items.size(), 1u);
  EXPECT_FALSE(got.finished());
}

TEST(ForgeStream, ListeningTwiceIsRefused) {
  auto stream = newProgressStream();
  // Copies share one state, so the first listener also takes up the single place on the copy.
  auto copy = stream;
  Collected got;
  collect(stream, got);
  EXPECT_THROW(collect(copy, got), ForgeBridgeStateError);
}

TEST(WireRecords, TorrentUpdateWithAnUnknownStateFailsToDecode) {
  TorrentUpdate update;
  update.id = QStringLiteral("t1");
  update.files = {{0, QStringLiteral("a.bin"), 10, 5, true}};
  // Index 5 is the last state the decoder knows and 6 the first it does not. The encoder writes
  // either without checking, so the refusal comes from the decoding side.
  for (int state : {5, 6}) {
    update.state = static_cast<TorrentState>(state);
    forge::wire::Encoder out;
    wyr::sse_encode(out, update);
    forge::wire::Decoder in(out.bytes());
    // Decoding returns a record even for bad input; the failure stays in the decoder and shows up
    // when finish() is asked.
    const TorrentUpdate back = wyr::sse_decode_torrent_update(in);
    if (state == 5) {
      ASSERT_TRUE(in.finish()) << in.error();
      EXPECT_EQ(back, update);
    } else {
      EXPECT_FALSE(in.finish());
      EXPECT_NE(in.error().find("TorrentState index 6"), std::string::npos) << in.error();
    }
  }
}

}  // namespace
}  // namespace kestrin
