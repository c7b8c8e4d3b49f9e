// The engine as the app sees it: the shared library, its C exports and the bytes it posts.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine_harness.h"

namespace {

using forge::wire::Decoder;
using forge::wire::Encoder;
using harness::call_and_wait;
using harness::encode_string;
using harness::Engine;
using harness::item_of;
using harness::kEnd;
using harness::kUnitOk;
using harness::Mailbox;
using harness::Message;
using harness::Part;
using harness::ProgressItem;
using harness::put_parts;
using harness::Reply;
using harness::split;

// The wording must match kNoSession in torrent_stub.cpp exactly, as the replies are compared with
// it as a whole.
constexpr const char* kNoTorrentSession = "Torrent session chưa được khởi tạo";

// A task that cannot get anywhere on this machine: its folders do not exist and nothing
// listens at its address, so every run ends quickly as a failure.
Message task_bytes(const std::string& id, uint64_t total = 0, const std::vector<Part>& parts = {}) {
  // The order of these fields is the wire format of a task. An empty part list leaves the planning
  // to the engine, which SpawnPlansFourthsAndStoresTheRun relies on.
  Encoder out;
  out.put_string(id);
  out.put_string("http://127.0.0.1:1/file.bin");
  out.put_string("/nonexistent-kestrin-folder/" + id + "/file.bin");
  out.put_string("/nonexistent-kestrin-folder/" + id + "/file.bin.kestrin.part");
  out.put_u64(total);
  out.put_bool(false);
  put_parts(out, parts);
  out.put_u64(0);
  out.put_string("{}");
  return out.take();
}

// The sink is passed as free text rather than as a number, so that a test can send a form such as
// a port with a leading plus sign.
Message start_args(const std::string& id, const std::string& sink_text) {
  Message args = task_bytes(id);
  Message sink = encode_string(sink_text);
  args.insert(args.end(), sink.begin(), sink.end());
  return args;
}

// Builds a progress record as the emitter takes it. The two parts, 0-49 and 50-99, together span
// the total of 100. The optional error comes last, so a record without one ends in a single 0
// byte, which the emitter test checks.
Message progress_bytes(const std::string& id, const std::string& status, std::optional<std::string> error) {
  Encoder out;
  out.put_string(id);
  out.put_string(status);
  out.put_u64(7);
  out.put_u64(9);
  out.put_u64(100);
  put_parts(out, {{0, 0, 49, 7}, {1, 50, 99, 0}});
  out.put_optional_string(error);
  return out.take();
}

// A caller can compare this hash with its own constant to tell whether library and bindings belong
// together, so the export has to return exactly the header's value.
TEST(BridgeExports, ContentHashIsTheSharedConstant) {
  EXPECT_EQ(Engine::instance().content_hash(), FORGE_BRIDGE_CONTENT_HASH);
}

// Loads a second library whose hash differs, to show that the value really comes from the library
// that was opened. RTLD_LOCAL keeps its symbols out of the lookup scope of libraries loaded later.
TEST(BridgeExports, TestHashLibraryAnswersAnotherHash) {
  void* other = dlopen(harness::library_path("libforgecore_testhash.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(other, nullptr) << dlerror();
  auto hash = harness::bind<wyr_content_hash_fn>(other, FORGE_BRIDGE_SYM_CONTENT_HASH);
  EXPECT_NE(hash(), FORGE_BRIDGE_CONTENT_HASH);
  dlclose(other);
}

TEST(BridgeExports, BufferResizeKeepsBytesAndZeroFillsTheRest) {
  auto& engine = Engine::instance();
  uint8_t* buffer = engine.buffer_new(3);
  ASSERT_NE(buffer, nullptr);
  // A new buffer must read as zeros, not as leftover memory.
  EXPECT_EQ(Message(buffer, buffer + 3), Message({0, 0, 0}));
  buffer[0] = 7;
  buffer[2] = 9;
  // The old pointer is replaced by the result, since resizing may move the block. Growing from 3
  // to 8 keeps 7, 0, 9 and adds five zeros.
  buffer = engine.buffer_resize(buffer, 3, 8);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(Message(buffer, buffer + 8), Message({7, 0, 9, 0, 0, 0, 0, 0}));
  // The length passed is the current one, 8, and not the 3 the buffer was created with.
  engine.buffer_free(buffer, 8);
  // A negative length yields a null pointer instead of an allocation.
  EXPECT_EQ(engine.buffer_new(-1), nullptr);
  EXPECT_EQ(engine.init_dynamic_api(nullptr), 0);
}

TEST(BridgeExports, ListSnapshotWithoutSessionIsAnEmptyList) {
  const int64_t port = Engine::new_port();
  Engine::instance().call(FORGE_BRIDGE_FN_TORRENT_LIST_SNAPSHOT, port, {});
  auto message = Mailbox::instance().next(port);
  ASSERT_TRUE(message);
  // The whole message is compared: one action byte for success, then a four-byte list count of 0.
  // A missing session is thus an empty list and not an error.
  EXPECT_EQ(*message, Message({0, 0, 0, 0, 0}));
}

TEST(BridgeExports, NullBufferWithNoDataIsAnEmptyArgumentList) {
  const int64_t port = Engine::new_port();
  // A null pointer with zero capacity and zero length is a legitimate way to pass no arguments, so
  // the reply must equal the one an empty buffer gets.
  Engine::instance().dispatch(FORGE_BRIDGE_FN_TORRENT_LIST_SNAPSHOT, port, nullptr, 0, 0);
  auto message = Mailbox::instance().next(port);
  ASSERT_TRUE(message);
  EXPECT_EQ(*message, Message({0, 0, 0, 0, 0}));
}

// A function's own failure travels as action 1 with its text unchanged.
TEST(BridgeExports, TorrentCallsWithoutSessionAnswerTheEngineText) {
  // Arguments travel back to back without separators, so joining their encodings gives a complete
  // argument buffer.
  auto with = [](std::initializer_list<Message> parts) {
    Message all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  Encoder limits;
  // The largest 64-bit value must survive decoding: the call has to fail for want of a session,
  // not because of its arguments.
  limits.put_u64(UINT64_MAX);
  limits.put_u64(0);
  Encoder files;
  files.put_u32_list({0, 2});
  const struct {
    int32_t id;
    Message args;
  } cases[] = {
      {FORGE_BRIDGE_FN_TORRENT_PAUSE, encode_string("abc")},
      {FORGE_BRIDGE_FN_TORRENT_RESUME, encode_string("abc")},
      // The bool byte 2 is a valid "true": the call reaches the engine and is not a panic.
      {FORGE_BRIDGE_FN_TORRENT_REMOVE, with({encode_string("abc"), Message{2}})},
      {FORGE_BRIDGE_FN_TORRENT_SET_FILE_PRIORITIES, with({encode_string("abc"), files.take()})},
      {FORGE_BRIDGE_FN_TORRENT_SET_RATE_LIMITS, limits.take()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Reply reply = call_and_wait(c.id, c.args);
    EXPECT_EQ(reply.action, FORGE_BRIDGE_ACTION_ERROR);
    // An exact match shows that the bridge adds no prefix or wrapping of its own to the engine's
    // text.
    EXPECT_EQ(reply.text(), kNoTorrentSession);
  }
}

// A malformed argument buffer is answered with a panic, and nothing else happens.
TEST(BridgeExports, MalformedArgumentsGetAPanicReply) {
  auto bytes = [](std::initializer_list<uint8_t> b) { return Message(b); };
  // Takes the first message by value and extends that copy, so calls can be nested inside the
  // table.
  auto cat = [](Message a, const Message& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // A String starts with a signed 32-bit byte count, so -1 can be encoded and has to be refused.
  Encoder negative;
  negative.put_i32(-1);
  // Announces 10 bytes but supplies one, so a reader that believed the count would run past the
  // end of the buffer.
  Encoder too_long;
  too_long.put_i32(10);
  too_long.put_u8('a');
  // Each case breaks one rule of the argument format. Among the less obvious ones, ED A0 80
  // encodes the surrogate U+D800 and C0 AF is a two-byte form of "/". The u32 list announces 3
  // entries and holds one. The byte list's count 00 00 00 7F is little-endian for 2130706432, with
  // a single byte behind it. The sink text 9223372036854775808 is one more than a signed 64-bit
  // number can hold.
  const struct {
    const char* name;
    int32_t id;
    Message args;
  } cases[] = {
      {"one byte after the id", FORGE_BRIDGE_FN_PAUSE_DOWNLOAD, cat(encode_string("x"), bytes({0}))},
      {"one byte after no arguments", FORGE_BRIDGE_FN_TORRENT_LIST_SNAPSHOT, bytes({0})},
      {"rate limits of 15 bytes", FORGE_BRIDGE_FN_TORRENT_SET_RATE_LIMITS, Message(15, 0)},
      {"rate limits of no bytes", FORGE_BRIDGE_FN_TORRENT_SET_RATE_LIMITS, {}},
      {"negative String count", FORGE_BRIDGE_FN_CANCEL_DOWNLOAD, negative.take()},
      {"String longer than the buffer", FORGE_BRIDGE_FN_CANCEL_DOWNLOAD, too_long.take()},
      {"truncated String count", FORGE_BRIDGE_FN_CANCEL_DOWNLOAD, bytes({1, 0})},
      {"invalid UTF-8", FORGE_BRIDGE_FN_PAUSE_DOWNLOAD, encode_string("\xC3\x28")},
      {"UTF-8 surrogate", FORGE_BRIDGE_FN_PAUSE_DOWNLOAD, encode_string("\xED\xA0\x80")},
      {"overlong UTF-8", FORGE_BRIDGE_FN_PAUSE_DOWNLOAD, encode_string("\xC0\xAF")},
      {"negative u32 list count", FORGE_BRIDGE_FN_TORRENT_SET_FILE_PRIORITIES,
       cat(encode_string("t"), bytes({0xFF, 0xFF, 0xFF, 0xFF}))},
      {"u32 list count beyond the buffer", FORGE_BRIDGE_FN_TORRENT_SET_FILE_PRIORITIES,
       cat(encode_string("t"), bytes({3, 0, 0, 0, 1, 0, 0, 0}))},
      {"byte list count beyond the buffer", FORGE_BRIDGE_FN_TORRENT_ADD_FILE, bytes({0, 0, 0, 0x7F, 1})},
      {"options without their bool", FORGE_BRIDGE_FN_TORRENT_ADD_MAGNET,
       cat(encode_string("magnet:?"), cat(bytes({0, 0, 0, 0}), encode_string("")))},
      {"sink text with a letter", FORGE_BRIDGE_FN_TORRENT_EVENTS, encode_string("12a")},
      {"empty sink text", FORGE_BRIDGE_FN_TORRENT_EVENTS, encode_string("")},
      {"sink text of a sign only", FORGE_BRIDGE_FN_TORRENT_EVENTS, encode_string("+")},
      {"sink text with two signs", FORGE_BRIDGE_FN_TORRENT_EVENTS, encode_string("+-5")},
      {"sink text beyond 64 bits", FORGE_BRIDGE_FN_TORRENT_EVENTS, encode_string("9223372036854775808")},
      {"unknown id 0", 0, {}},
      {"unknown id 4", 4, {}},
      {"unknown id 20", 20, {}},
      {"unknown id -1", -1, {}},
      {"unknown handle", FORGE_BRIDGE_FN_WYR_PROGRESS_EMITTER_EMIT,
       cat(bytes({0xEF, 0xBE, 0xAD, 0xDE, 0, 0, 0, 0}), progress_bytes("x", "downloading", std::nullopt))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = call_and_wait(c.id, c.args);
    // The reply has to be a panic, not an ordinary error, because the caller broke the format and
    // the function itself never ran. The text only needs to be present; its wording is not fixed
    // here.
    EXPECT_EQ(reply.action, FORGE_BRIDGE_ACTION_PANIC);
    EXPECT_FALSE(reply.text().empty());
  }
}

TEST(BridgeExports, DataLengthBeyondCapacityIsAPanic) {
  auto& engine = Engine::instance();
  const int64_t port = Engine::new_port();
  Message args = encode_string("abc");
  uint8_t* buffer = engine.buffer_new(static_cast<int32_t>(args.size()));
  std::memcpy(buffer, args.data(), args.size());
  // The encoded "abc" takes 7 bytes, four for the count and three for the text, while the stated
  // capacity is 2. The memory really is 7 bytes long, so the contradiction lies in the numbers
  // alone.
  engine.dispatch(FORGE_BRIDGE_FN_PAUSE_DOWNLOAD, port, buffer, 2, static_cast<int32_t>(args.size()));
  auto message = Mailbox::instance().next(port);
  ASSERT_TRUE(message);
  EXPECT_EQ(split(*message).action, FORGE_BRIDGE_ACTION_PANIC);
}

TEST(BridgeExports, SynchronousEntryAnswersWithAPanic) {
  auto& engine = Engine::instance();
  const int64_t port = Engine::new_port();
  // Four zero bytes are a well-formed empty String, so the panic is down to the synchronous entry
  // and not to the arguments. The answer still arrives as a message on the port.
  engine.dispatch_sync(FORGE_BRIDGE_FN_PROGRESS_JSON, port, engine.buffer_new(4), 4, 4);
  auto message = Mailbox::instance().next(port);
  ASSERT_TRUE(message);
  EXPECT_EQ(split(*message).action, FORGE_BRIDGE_ACTION_PANIC);
}

TEST(BridgeExports, MalformedSpawnDoesNotRun) {
  Message args = task_bytes("malformed-spawn", 5);
  // One surplus byte spoils a task that is otherwise valid, so the call must be refused after
  // every field has been read correctly.
  args.push_back(0);
  EXPECT_EQ(call_and_wait(FORGE_BRIDGE_FN_SPAWN_DOWNLOAD, args).action, FORGE_BRIDGE_ACTION_PANIC);
  Reply json = call_and_wait(FORGE_BRIDGE_FN_PROGRESS_JSON, encode_string("malformed-spawn"));
  // The status "unknown" shows that no run was stored under this id; a task that had been accepted
  // would read downloading or failed.
  EXPECT_EQ(json.text(), R"({"id":"malformed-spawn","status":"unknown"})");
}

TEST(BridgeExports, MalformedStartEndsItsStreamWithoutAnyItem) {
  const int64_t reply_port = Engine::new_port();
  const int64_t stream_port = Engine::new_port();
  Message args = start_args("malformed-start", std::to_string(stream_port));
  // The extra byte comes after the sink text, so the stream port itself is still readable in these
  // arguments.
  args.push_back(0);
  Engine::instance().call(FORGE_BRIDGE_FN_START_DOWNLOAD, reply_port, args);
  auto reply = Mailbox::instance().next(reply_port);
  ASSERT_TRUE(reply);
  EXPECT_EQ(split(*reply).action, FORGE_BRIDGE_ACTION_PANIC);
  // A listener on the stream must not be left waiting when the call is refused, so the end marker
  // arrives, and it is the very first message.
  auto first = Mailbox::instance().next(stream_port);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, kEnd);
}

// Items first, then the end of the stream, then the call's own reply.
TEST(BridgeExports, DownloadStreamEndsAfterItsLastItemAndBeforeTheReply) {
  const int64_t reply_port = Engine::new_port();
  const int64_t stream_port = Engine::new_port();
  Engine::instance().call(FORGE_BRIDGE_FN_START_DOWNLOAD, reply_port,
                          start_args("stream-order", std::to_string(stream_port)));
  // The reply is the last message of a run, so once it is here the log read below is complete.
  ASSERT_TRUE(Mailbox::instance().next(reply_port));

  auto log = Mailbox::instance().log_of({reply_port, stream_port});
  // The least a run can leave is one record, the end marker and the reply.
  ASSERT_GE(log.size(), 3u);
  const auto& last = log.back();
  EXPECT_EQ(last.first, reply_port);
  EXPECT_EQ(last.second, kUnitOk);
  EXPECT_EQ(log[log.size() - 2].first, stream_port);
  EXPECT_EQ(log[log.size() - 2].second, kEnd);
  // Everything before the last two entries must be a record on the stream port. Writing the bound
  // as i + 2 avoids subtracting from an unsigned size.
  for (size_t i = 0; i + 2 < log.size(); ++i) {
    EXPECT_EQ(log[i].first, stream_port);
    EXPECT_EQ(split(log[i].second).action, FORGE_BRIDGE_ACTION_OK);
  }
  // The third entry from the end is the last record before the end marker, and it has to explain
  // why the run failed.
  ProgressItem final_item = item_of(log[log.size() - 3].second);
  EXPECT_EQ(final_item.id, "stream-order");
  EXPECT_EQ(final_item.status, "failed");
  ASSERT_TRUE(final_item.error.has_value());
  EXPECT_FALSE(final_item.error->empty());
}

TEST(BridgeExports, SinkTextWithPlusSignNamesTheSamePort) {
  const int64_t reply_port = Engine::new_port();
  const int64_t stream_port = Engine::new_port();
  Engine::instance().call(FORGE_BRIDGE_FN_START_DOWNLOAD, reply_port,
                          start_args("plus-sign", "+" + std::to_string(stream_port)));
  auto first = Mailbox::instance().next(stream_port);
  ASSERT_TRUE(first);
  // A record arriving on this port proves that "+" followed by the number was read as the number
  // itself.
  EXPECT_EQ(item_of(*first).id, "plus-sign");
  // Waits for the run to end, so that it does not continue into the next test.
  ASSERT_TRUE(Mailbox::instance().next(reply_port));
}

// An emitter made through the bridge forwards records byte for byte, and the stream ends when
// the last reference to it is let go.
TEST(BridgeExports, EmitterHandleForwardsRecordsUntilItsLastReference) {
  auto& engine = Engine::instance();
  const int64_t stream_port = Engine::new_port();
  Reply created =
      call_and_wait(FORGE_BRIDGE_FN_WYR_PROGRESS_EMITTER_NEW, encode_string(std::to_string(stream_port)));
  ASSERT_EQ(created.action, FORGE_BRIDGE_ACTION_OK);
  Decoder in = created.decoder();
  // The reply holds a 64-bit handle followed by a 32-bit number that must be positive; finish()
  // then checks that no bytes are left over.
  const uint64_t handle = in.read_u64();
  EXPECT_GT(in.read_i32(), 0);
  ASSERT_TRUE(in.finish()) << in.error();

  // Creation gives one reference and this adds a second. The two emits below use up both, so the
  // stream ends after the second record and a third emit finds no emitter.
  engine.wyr_emitter_increment(handle);  // each call below hands one reference over
  const Message without_error = progress_bytes("emit", "downloading", std::nullopt);
  const Message with_error = progress_bytes("emit", "failed", "disk full");
  // The arguments are the handle followed by the record's bytes as they are, which lets the test
  // compare those same bytes on the other side.
  auto emit_args = [handle](const Message& progress) {
    Encoder out;
    out.put_u64(handle);
    Message args = out.take();
    args.insert(args.end(), progress.begin(), progress.end());
    return args;
  };
  EXPECT_EQ(call_and_wait(FORGE_BRIDGE_FN_WYR_PROGRESS_EMITTER_EMIT, emit_args(without_error)).action,
            FORGE_BRIDGE_ACTION_OK);
  EXPECT_EQ(call_and_wait(FORGE_BRIDGE_FN_WYR_PROGRESS_EMITTER_EMIT, emit_args(with_error)).action,
            FORGE_BRIDGE_ACTION_OK);

  auto first = Mailbox::instance().next(stream_port);
  auto second = Mailbox::instance().next(stream_port);
  auto third = Mailbox::instance().next(stream_port);
  ASSERT_TRUE(first && second && third);
  // What the stream delivers is the action byte with the untouched record behind it.
  Message expected_first{FORGE_BRIDGE_ACTION_OK};
  expected_first.insert(expected_first.end(), without_error.begin(), without_error.end());
  EXPECT_EQ(*first, expected_first);
  EXPECT_EQ(first->back(), 0);  // absent error: the single byte 0
  Message expected_second{FORGE_BRIDGE_ACTION_OK};
  expected_second.insert(expected_second.end(), with_error.begin(), with_error.end());
  EXPECT_EQ(*second, expected_second);
  // A present error is the byte for true followed by the String. Comparing from the back checks
  // that these are the record's final bytes.
  const Message error_tail = [] {
    Encoder out;
    out.put_bool(true);
    out.put_string("disk full");
    return out.take();
  }();
  EXPECT_TRUE(std::equal(error_tail.rbegin(), error_tail.rend(), second->rbegin()));
  EXPECT_EQ(*third, kEnd);

  // The handle is gone with its last reference.
  EXPECT_EQ(call_and_wait(FORGE_BRIDGE_FN_WYR_PROGRESS_EMITTER_EMIT, emit_args(without_error)).action,
            FORGE_BRIDGE_ACTION_PANIC);
}

// Pausing or cancelling is a request that may arrive after the run has ended, so finding no run is
// a success and not an error.
TEST(BridgeExports, PauseAndCancelOfAnUnknownIdSucceed) {
  EXPECT_EQ(call_and_wait(FORGE_BRIDGE_FN_PAUSE_DOWNLOAD, encode_string("never-started")).action,
            FORGE_BRIDGE_ACTION_OK);
  EXPECT_EQ(call_and_wait(FORGE_BRIDGE_FN_CANCEL_DOWNLOAD, encode_string("never-started")).action,
            FORGE_BRIDGE_ACTION_OK);
}

TEST(BridgeExports, ProgressJsonOfAnUnknownIdEscapesItsQuote) {
  Reply reply = call_and_wait(FORGE_BRIDGE_FN_PROGRESS_JSON, encode_string("say \"hi\""));
  EXPECT_EQ(reply.action, FORGE_BRIDGE_ACTION_OK);
  // The id is copied into the JSON, so its quotes must be escaped for the result to remain
  // parseable.
  EXPECT_EQ(reply.text(), R"({"id":"say \"hi\"","status":"unknown"})");
}

TEST(BridgeExports, SpawnPlansFourthsAndStoresTheRun) {
  // The task names a size of 5 bytes but brings no parts, so the engine has to plan them itself.
  EXPECT_EQ(call_and_wait(FORGE_BRIDGE_FN_SPAWN_DOWNLOAD, task_bytes("spawn-five", 5)).action,
            FORGE_BRIDGE_ACTION_OK);
  const std::string json = call_and_wait(FORGE_BRIDGE_FN_PROGRESS_JSON, encode_string("spawn-five")).text();
  // A quarter of 5 rounded up is 2 bytes, which gives the ranges 0-1, 2-3 and 4-4. The bytes run
  // out after three parts, so there is no empty fourth one. Ends are inclusive.
  const std::string parts =
      R"("total_bytes":5,"parts":[{"index":0,"start_byte":0,"end_byte":1,"downloaded_bytes":0},)"
      R"({"index":1,"start_byte":2,"end_byte":3,"downloaded_bytes":0},)"
      R"({"index":2,"start_byte":4,"end_byte":4,"downloaded_bytes":0}])";
  EXPECT_NE(json.find(parts), std::string::npos) << json;
  // Stored at once as running; this task cannot succeed, so it may already have failed.
  const bool downloading = json.find(R"("status":"downloading")") != std::string::npos;
  const bool failed = json.find(R"("status":"failed")") != std::string::npos;
  EXPECT_TRUE(downloading || failed) << json;
}

// Downloads hold their threads until they end; with more of them running than there are
// processors, pause, cancel and torrent calls are still answered.
TEST(BridgeExports, CallsAreAnsweredWhileMoreDownloadsRunThanProcessors) {
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  // At least three downloads even on a single processor, so the ids busy-0 and busy-1 used below
  // always exist.
  const size_t downloads = 2 * processors + 1;
  auto& box = Mailbox::instance();
  std::vector<std::pair<int64_t, int64_t>> ports;  // reply, stream
  for (size_t i = 0; i < downloads; ++i) {
    const int64_t reply_port = Engine::new_port();
    const int64_t stream_port = Engine::new_port();
    // The hold has to be in place before the call, or the first record could get through before it
    // takes effect.
    box.hold(stream_port);  // the download blocks delivering its first record
    ports.emplace_back(reply_port, stream_port);
    Engine::instance().call(FORGE_BRIDGE_FN_START_DOWNLOAD, reply_port,
                            start_args("busy-" + std::to_string(i), std::to_string(stream_port)));
  }
  // From here on every download is known to be stuck at the same time; without this wait the calls
  // below might be answered merely because some had not started yet.
  ASSERT_TRUE(box.wait_blocked(downloads)) << "not every download got to run";

  // These calls must be answered while all the downloads are still held, which is why nothing is
  // let go until after them.
  EXPECT_EQ(call_and_wait(FORGE_BRIDGE_FN_PAUSE_DOWNLOAD, encode_string("busy-0")).action,
            FORGE_BRIDGE_ACTION_OK);
  EXPECT_EQ(call_and_wait(FORGE_BRIDGE_FN_CANCEL_DOWNLOAD, encode_string("busy-1")).action,
            FORGE_BRIDGE_ACTION_OK);
  EXPECT_EQ(call_and_wait(FORGE_BRIDGE_FN_TORRENT_LIST_SNAPSHOT, {}).action, FORGE_BRIDGE_ACTION_OK);

  // Every hold is lifted before any reply is awaited, because a download blocked on its record
  // cannot get as far as its reply.
  for (const auto& [reply_port, stream_port] : ports) box.let_go(stream_port);
  for (const auto& [reply_port, stream_port] : ports) {
    auto reply = box.next(reply_port);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, kUnitOk);
    Message last;
    // Reads until the end marker. If the messages stop without it, the loop ends as well and the
    // comparison below fails on whatever came last.
    for (auto m = box.next(stream_port); m; m = box.next(stream_port)) {
      last = *m;
      if (last == kEnd) break;
    }
    EXPECT_EQ(last, kEnd);
  }
}

}  // namespace
