/*
 * Pins down the bytes, limits and failure behaviour of the bridge layer, from single wire values
 * up to streams of messages. The codec tests write with an Encoder and either compare the result
 * with literal bytes or feed it to a Decoder, whose finish() gives the final verdict. The pool
 * tests drive the handle counter and the reference counts directly. The port and stream tests
 * share one installed post function and two global counters, so each of them installs the function
 * it needs before it posts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/opaque_pool.h"
#include "bridge/port.h"
#include "bridge/records_codec.h"
#include "bridge/stream_sink.h"
#include "forgecore/wire_codec.h"

namespace {

using forge::wire::Decoder;
using forge::wire::Encoder;
using Bytes = std::vector<uint8_t>;

// Runs the callable on a fresh Encoder and returns the bytes, so that a case table can build its
// actual values inside an initializer.
template <class Put>
Bytes encoded(Put&& put) {
  Encoder out;
  put(out);
  return out.take();
}

// Counts are four bytes, low byte first, and a string's count is in bytes, not characters: "hé" is
// announced as 3 because é takes two bytes in UTF-8. An optional starts with a flag byte, and
// nothing follows the flag when the value is absent.
TEST(WireCodec, EncodesValuesAsTheBridgeFixesThem) {
  const struct {
    const char* name;
    Bytes actual;
    Bytes expected;
  } cases[] = {
      {"empty String", encoded([](Encoder& e) { e.put_string(""); }), {0, 0, 0, 0}},
      {"empty list", encoded([](Encoder& e) { e.put_u32_list({}); }), {0, 0, 0, 0}},
      {"String", encoded([](Encoder& e) { e.put_string("hé"); }), {3, 0, 0, 0, 'h', 0xC3, 0xA9}},
      {"bool",
       encoded([](Encoder& e) {
         e.put_bool(true);
         e.put_bool(false);
       }),
       {1, 0}},
      {"i32 little-endian", encoded([](Encoder& e) { e.put_i32(-2); }), {0xFE, 0xFF, 0xFF, 0xFF}},
      {"u64 maximum", encoded([](Encoder& e) { e.put_u64(std::numeric_limits<uint64_t>::max()); }),
       Bytes(8, 0xFF)},
      {"f64", encoded([](Encoder& e) { e.put_f64(1.5); }), {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      {"u32 list",
       encoded([](Encoder& e) {
         // 256 has to come out as 0, 1, 0, 0, which shows the byte order where the value 1 alone
         // would not show the carry into the second byte.
         e.put_u32_list({1, 256});
       }),
       {2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0}},
      {"absent optional", encoded([](Encoder& e) { e.put_optional_string(std::nullopt); }), {0}},
      {"present optional",
       encoded([](Encoder& e) { e.put_optional_string("ab"); }),
       {1, 2, 0, 0, 0, 'a', 'b'}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// Only zero reads as false. The closing finish() also proves that values such as 2 and 0xFF are
// not treated as malformed and that each read took exactly one byte.
TEST(WireCodec, AnyNonZeroBoolByteReadsTrue) {
  const Bytes bytes{0, 1, 2, 0xFF};
  Decoder in(bytes);
  EXPECT_FALSE(in.read_bool());
  EXPECT_TRUE(in.read_bool());
  EXPECT_TRUE(in.read_bool());
  EXPECT_TRUE(in.read_bool());
  EXPECT_TRUE(in.finish());
}

// The standalone check and the decoder must agree on every row, so each text goes through both.
TEST(WireCodec, RefusesTextThatIsNotStrictUtf8) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"Torrent session chưa được khởi tạo", true},
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xEF\xBF\xBF", true},       // U+FFFF
      {"\xC3", false},              // cut short
      {"\xC3\x28", false},          // bad continuation
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xFF", false},
      {"\x80", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(forge::wire::is_valid_utf8(c.text), c.valid) << c.text;
    // Encoding does not refuse bad text; the refusal comes when the string is read back.
    Bytes bytes = encoded([&](Encoder& e) { e.put_string(c.text); });
    Decoder in(bytes);
    const std::string read = in.read_string();
    // The text is compared only for valid rows, because nothing is promised here about what a
    // failed read returns.
    EXPECT_EQ(in.finish(), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(read, c.text);
    }
  }
}

// Every row is read as a u32 list, so the first four bytes are the count. Three bytes cannot even
// hold a count, 0xFFFFFFFF is -1, a count of 5 needs 20 bytes where 2 remain, and a count of 2
// needs 8 where 4 remain.
TEST(WireCodec, MalformedInputFailsOnceAndStaysFailed) {
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"short i32", {1, 2, 3}},
      {"negative count", {0xFF, 0xFF, 0xFF, 0xFF}},
      {"count beyond the bytes", {5, 0, 0, 0, 1, 2}},
      {"u32 list count beyond the bytes", {2, 0, 0, 0, 1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Decoder in(c.bytes);
    in.read_u32_list();
    EXPECT_FALSE(in.ok()) << c.name;
    // Kept as a copy, so the comparison after the next read is against the message as it stood at
    // the first failure.
    const std::string first = in.error();
    EXPECT_FALSE(first.empty()) << c.name;
    EXPECT_EQ(in.read_u64(), 0u) << c.name;  // later reads give defaults
    EXPECT_EQ(in.error(), first) << c.name;  // and keep the first message
    EXPECT_FALSE(in.finish()) << c.name;
  }

  // The four zero bytes are a complete empty string, so the read itself succeeds. The trailing 9
  // is noticed only by finish(), which must therefore end every decode that expects to use up its
  // input.
  const Bytes extra{0, 0, 0, 0, 9};
  Decoder in(extra);
  EXPECT_EQ(in.read_string(), "");
  EXPECT_FALSE(in.finish());
  EXPECT_NE(in.error().find("1 bytes left over"), std::string::npos) << in.error();
}

// 3 is the highest action accepted here. The next value gives no action and also puts the decoder
// into its failed state, so a caller that looks only at ok() still notices.
TEST(WireCodec, ReadsActionsAndRefusesUnknownOnes) {
  const Bytes bytes{3, 4};
  Decoder in(bytes);
  EXPECT_EQ(in.read_action(), forge::wire::Action::panic);
  EXPECT_EQ(in.read_action(), std::nullopt);
  EXPECT_FALSE(in.ok());
}

// Finishing is asserted before the values are compared, so a decode error is reported with its own
// message instead of as a confusing mismatch. The assertion leaves only this helper; the calling
// test carries on.
template <class T, class Decode>
void expect_round_trip(const T& value, Decode decode) {
  Encoder out;
  bridge::encode(out, value);
  const Bytes bytes = out.take();
  Decoder in(bytes);
  const T back = decode(in);
  ASSERT_TRUE(in.finish()) << in.error();
  EXPECT_EQ(back, value);
}

// Neighbouring numeric fields mostly get different values, so a decoder that mixes up two of them
// produces an unequal record.
TEST(RecordCodec, RecordsSurviveTheWireUnchanged) {
  api::ForgeDownloadTask task;
  task.id = "d1";
  task.url = "https://example.invalid/a b?x=1";
  task.destination_path = "/tmp/ä.bin";
  task.temp_path = "/tmp/ä.bin.kestrin.part";
  // The largest 64-bit value would not survive if the field were narrowed anywhere on the way.
  task.total_bytes = std::numeric_limits<uint64_t>::max();
  task.supports_resume = true;
  task.parts = {{0, 0, 9, 3}, {1, 10, 19, 0}};
  task.speed_limit_bytes_per_second = 1024;
  task.headers_json = R"({"__kestrin_smart_auto":"1"})";
  expect_round_trip(task, bridge::decode_download_task);

  api::ForgeDownloadProgress progress;
  progress.id = "d1";
  progress.status = "failed";
  progress.received_bytes = 3;
  progress.network_received_bytes = 4;
  progress.total_bytes = 20;
  progress.parts = task.parts;
  progress.error_message = "boom";
  expect_round_trip(progress, bridge::decode_download_progress);
  // The same record again with an absent optional and an empty list, the two shapes the first pass
  // did not cover.
  progress.error_message.reset();
  progress.parts.clear();
  expect_round_trip(progress, bridge::decode_download_progress);

  expect_round_trip(torrent::TorrentAddOptions{{1, 5}, "/dl", true}, bridge::decode_torrent_add_options);

  torrent::TorrentUpdate update;
  update.id = std::string(40, 'a');
  update.name = "name";
  update.info_hash = std::string(40, 'a');
  update.state = torrent::TorrentState::completed;
  update.total_bytes = 1;
  update.downloaded_bytes = 2;
  update.download_rate = 3;
  update.upload_rate = 4;
  update.seeds = 5;
  update.peers = 6;
  update.ratio = 0.25;
  update.eta = 7;
  update.files = {{0, "a/b", 10, 5, true}, {1, "c", 0, 0, false}};
  update.error = "tracker";
  expect_round_trip(update, bridge::decode_torrent_update);
}

// A round trip still passes if encoder and decoder swap the same two fields. Comparing with bytes
// written out field by field catches that, and changing the order here means changing every reader
// of the format.
TEST(RecordCodec, ProgressFieldsAreInTheirWireOrder) {
  api::ForgeDownloadProgress progress;
  progress.id = "i";
  progress.status = "s";
  progress.received_bytes = 1;
  progress.network_received_bytes = 2;
  progress.total_bytes = 3;
  progress.parts = {{7, 8, 9, 10}};
  Encoder out;
  bridge::encode(out, progress);
  const Bytes expected = encoded([](Encoder& e) {
    e.put_string("i");
    e.put_string("s");
    e.put_u64(1);
    e.put_u64(2);
    e.put_u64(3);
    // The number of parts, followed by the single part as index and three 64-bit values.
    e.put_i32(1);
    e.put_i32(7);
    e.put_u64(8);
    e.put_u64(9);
    e.put_u64(10);
    // The flag of the absent error message, which closes the record.
    e.put_bool(false);
  });
  EXPECT_EQ(out.bytes(), expected);
}

// 5 is the last state that decodes; 6 and -1 lie just outside the range on either side.
TEST(RecordCodec, TorrentStateBeyondTheEnumFailsToDecode) {
  torrent::TorrentUpdate update;
  Encoder out;
  bridge::encode(out, update);
  Bytes bytes = out.take();
  // Each empty string is only its four-byte count, so the state starts at offset 12. The offset
  // holds only while the update is left at its defaults.
  const size_t state_at = 3 * 4;  // three empty Strings
  for (int32_t state : {5, 6, -1}) {
    // Copies the integer in the host's byte order, which matches the wire on a little-endian
    // machine. Each pass overwrites the value of the pass before.
    std::memcpy(bytes.data() + state_at, &state, 4);
    Decoder in(bytes);
    bridge::decode_torrent_update(in);
    EXPECT_EQ(in.finish(), state == 5) << state;
  }
}

// Starting one below the last handle, the pool issues that one, then the last, then 1 and 2. The
// counter goes back to 1, not 0, and the entry stored under the last handle stays reachable
// afterwards.
TEST(OpaquePool, HandlesRestartAtOneAfterTheLastValue) {
  bridge::OpaquePool<int> pool;
  pool.set_next_handle(bridge::kLastOpaqueHandle - 1);
  EXPECT_EQ(pool.add(std::make_shared<int>(1)).handle, 2147483599u);
  EXPECT_EQ(pool.add(std::make_shared<int>(2)).handle, 2147483600u);
  EXPECT_EQ(pool.add(std::make_shared<int>(3)).handle, 1u);
  EXPECT_EQ(pool.add(std::make_shared<int>(4)).handle, 2u);
  EXPECT_EQ(*pool.lookup(2147483600).object, 2);
}

// Adding counts as the first reference. The increment makes two, the first decrement leaves one
// and the object lives, and the second reaches zero and removes the entry. From then on the handle
// is refused by lookup, increment and decrement alike.
TEST(OpaquePool, EntryLivesUntilItsLastReference) {
  bridge::OpaquePool<int> pool;
  std::weak_ptr<int> watch;
  uint64_t handle = 0;
  {
    // The result shares ownership of the object, so it has to go out of scope before the weak
    // pointer can tell whether the pool alone keeps the object alive. Its end does not lower the
    // pool's count.
    auto arc = pool.add(std::make_shared<int>(42));
    handle = arc.handle;
    watch = arc.object;
  }
  pool.increment(handle);
  pool.decrement(handle);
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(*pool.lookup(handle).object, 42);  // a lookup does not count
  pool.decrement(handle);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(pool.size(), 0u);
  EXPECT_THROW(pool.lookup(handle), std::logic_error);
  EXPECT_THROW(pool.increment(handle), std::logic_error);
  EXPECT_THROW(pool.decrement(handle), std::logic_error);
}

// Sets the counter back onto handle 1 while its entry is live, as can happen after a wrap. Adding
// must throw, since replacing the entry would make the existing holder's handle point at another
// object.
TEST(OpaquePool, ReissuingAHandleStillInUseIsRefused) {
  bridge::OpaquePool<int> pool;
  pool.add(std::make_shared<int>(1));
  pool.set_next_handle(1);
  EXPECT_THROW(pool.add(std::make_shared<int>(2)), std::logic_error);
}

// At most one sign is allowed and the whole text must be digits after it, with no spaces or
// prefixes. The range is uneven: 9223372036854775808 is refused, yet the same digits with a minus
// are the smallest valid port.
TEST(PortText, AcceptsDecimalWithAnOptionalSign) {
  const struct {
    const char* text;
    std::optional<int64_t> port;
  } cases[] = {
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"0", 0},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++1", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bridge::parse_port_text(c.text), c.port) << '"' << c.text << '"';
}

// Never reset. The shutdown test expects totals of exactly 1 and 2, so it has to be the first in
// the process to use the counting function; the stream test measures from a starting count
// instead.
std::atomic<int> g_posts{0};
std::atomic<int64_t> g_last_port{0};
int32_t counting_post(int64_t port, const uint8_t*, int32_t) {
  ++g_posts;
  g_last_port = port;
  return 1;
}
// Zero tells the bridge that the message was not taken, and post_message then returns false.
int32_t refusing_post(int64_t, const uint8_t*, int32_t) { return 0; }

TEST(Port, PostsFailWithoutAFunctionAndAreDroppedAfterShutdown) {
  bridge::store_post_function(nullptr);  // as before the app has bound the library
  EXPECT_FALSE(bridge::post_message(1, {0}));

  bridge::store_post_function(&refusing_post);
  EXPECT_FALSE(bridge::post_message(1, {0}));

  bridge::store_post_function(&counting_post);
  // Each hook stands for one attached runtime, so two are needed to show that the first shutdown
  // alone does not silence the others.
  forge_bridge_shutdown_fn first = bridge::create_shutdown_hook();
  forge_bridge_shutdown_fn second = bridge::create_shutdown_hook();
  EXPECT_TRUE(bridge::post_message(5, {0}));
  EXPECT_EQ(g_posts.load(), 1);

  first();  // one app runtime is still attached
  EXPECT_TRUE(bridge::post_message(6, {0}));
  EXPECT_EQ(g_posts.load(), 2);

  second();  // the last one is gone: posts go nowhere and report success
  EXPECT_TRUE(bridge::post_message(7, {0}));
  EXPECT_EQ(g_posts.load(), 2);

  bridge::store_post_function(&counting_post);  // an app that binds again is heard again
}

// The end of a stream is a message of its own, sent when the last shared owner lets go. If the
// count starts at 2, adding an item makes it 3, dropping the first owner leaves it at 3, and
// dropping the copy makes it 4.
TEST(StreamSink, LastOwnerEndsTheStreamAfterItsItems) {
  bridge::store_post_function(&counting_post);
  const int before = g_posts.load();
  auto sink = std::make_shared<bridge::StreamSink<api::ForgeDownloadProgress>>(77);
  auto copy = sink;
  EXPECT_TRUE(sink->add(api::ForgeDownloadProgress{}));
  sink.reset();
  EXPECT_EQ(g_posts.load(), before + 1);  // a copy still holds the stream open
  copy.reset();
  EXPECT_EQ(g_posts.load(), before + 2);
  EXPECT_EQ(g_last_port.load(), 77);

  // With posts refused, add() returns false, which is how a producer learns that nobody listens.
  // This function stays installed after the test, so a later test that posts must store its own.
  bridge::store_post_function(&refusing_post);
  bridge::StreamSink<api::ForgeDownloadProgress> closed(78);
  EXPECT_FALSE(closed.add(api::ForgeDownloadProgress{}));
}

}  // namespace
