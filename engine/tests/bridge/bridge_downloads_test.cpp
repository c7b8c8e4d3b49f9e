// Real downloads from the local test server, started, paused and cancelled through the exports.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine_harness.h"
#include "test_http_server.h"

namespace {

using forge::wire::Encoder;
using harness::call_and_wait;
using harness::encode_string;
using harness::Engine;
using harness::item_of;
using harness::kEnd;
using harness::kUnitOk;
using harness::Mailbox;
using harness::Message;
using harness::ProgressItem;
using harness::split;

// Gives a test its own folder for download targets and deletes it with its contents when the
// test's scope ends, also after a failed assertion.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string; the finished
    // name is read back from the same string.
    std::string pattern = (std::filesystem::temp_directory_path() / "forge-bridge-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    _path = pattern;
  }
  ~TempFolder() {
    // The overload with an error code keeps a failed deletion from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
  }
  const std::filesystem::path& path() const { return _path; }

 private:
  std::filesystem::path _path;
};

// A file the server sends slowly enough that a run is still transferring when the test acts.
constexpr uint64_t kSlowFileBytes = 4 * 1024 * 1024;
// At this rate 4 MiB takes about 64 seconds, far longer than a test needs to reach its pause or
// cancel.
constexpr uint64_t kSlowBytesPerSecond = 64 * 1024;

void serve_slow_file(kestrin::testing::TestHttpServer& server, const std::string& path) {
  kestrin::testing::Resource resource;
  resource.content = kestrin::testing::Content::generated(kSlowFileBytes);
  resource.throttle_bytes_per_second = kSlowBytesPerSecond;
  server.add(path, resource);
}

// Writes the task's fields in the order the engine reads them, the same order as task_bytes in
// bridge_exports_test.cpp. It returns the encoder itself, so that start_args can append the stream
// port while a spawn sends the task as it is.
Encoder slow_task(const std::string& id, const std::string& url, const std::filesystem::path& folder) {
  Encoder out;
  const std::string destination = (folder / (id + ".bin")).string();
  out.put_string(id);
  out.put_string(url);
  out.put_string(destination);
  out.put_string(destination + ".kestrin.part");
  out.put_u64(kSlowFileBytes);
  out.put_bool(true);
  // One part covers the whole file with nothing received yet. Its end is inclusive: 4194304 bytes
  // end at 4194303.
  harness::put_parts(out, {{0, 0, kSlowFileBytes - 1, 0}});
  out.put_u64(0);
  out.put_string(R"({"__kestrin_preferred_connection_count":"1"})");
  return out;
}

Message start_args(const std::string& id, const std::string& url, const std::filesystem::path& folder,
                   int64_t stream_port) {
  Encoder out = slow_task(id, url, folder);
  out.put_string(std::to_string(stream_port));
  return out.take();
}

// A run talks back over two ports: progress records and the end marker arrive on the stream port,
// and the answer to the start call on the reply port.
struct DownloadRun {
  std::string id;
  int64_t reply_port = 0;
  int64_t stream_port = 0;
};

// Does not wait for the answer, which comes only after the download has ended; finish() collects
// it.
DownloadRun start(const std::string& id, const std::string& url, const std::filesystem::path& folder) {
  DownloadRun run{id, Engine::new_port(), Engine::new_port()};
  Engine::instance().call(FORGE_BRIDGE_FN_START_DOWNLOAD, run.reply_port,
                          start_args(id, url, folder, run.stream_port));
  return run;
}

// Waits for the run's first "downloading" record: from then on it is transferring.
void wait_until_downloading(const DownloadRun& run) {
  // Records with another status are skipped. The fatal assertions leave just this helper, not the
  // test that called it, and they need its void return type.
  for (;;) {
    auto message = Mailbox::instance().next(run.stream_port);
    ASSERT_TRUE(message) << run.id << " sent no progress";
    ASSERT_NE(*message, kEnd) << run.id << " ended before transferring";
    const ProgressItem item = item_of(*message);
    ASSERT_NE(item.status, "failed") << run.id << ": " << item.error.value_or("");
    if (item.status == "downloading") return;
  }
}

// Reads the rest of the stream: its last record, the end of the stream, then the call's reply.
ProgressItem finish(const DownloadRun& run) {
  ProgressItem last;
  for (;;) {
    auto message = Mailbox::instance().next(run.stream_port);
    if (!message) {
      // ASSERT macros cannot be used in a function that returns a value, so the failure is
      // recorded and the last record seen is handed back.
      ADD_FAILURE() << run.id << ": the stream did not end";
      return last;
    }
    // The end marker is not a progress record, so it has to be recognised before item_of decodes
    // the message.
    if (*message == kEnd) break;
    last = item_of(*message);
  }
  auto reply = Mailbox::instance().next(run.reply_port);
  EXPECT_TRUE(reply && *reply == kUnitOk) << run.id;
  // The call answers only after the download, so no record follows the reply.
  const auto log = Mailbox::instance().log_of({run.stream_port, run.reply_port});
  EXPECT_TRUE(!log.empty() && log.back().first == run.reply_port) << run.id;
  return last;
}

TEST(BridgeDownloads, PauseAndCancelEndARunningDownloadWithTheirRecord) {
  kestrin::testing::TestHttpServer server;
  serve_slow_file(server, "/slow.bin");
  TempFolder folder;
  const struct {
    int32_t function;
    const char* status;
  } cases[] = {
      {FORGE_BRIDGE_FN_PAUSE_DOWNLOAD, "paused"},
      {FORGE_BRIDGE_FN_CANCEL_DOWNLOAD, "cancelled"},
  };
  // The status is part of the id, so the two cases are separate runs with separate target files.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const DownloadRun run = start(std::string("control-") + c.status, server.url("/slow.bin"), folder.path());
    wait_until_downloading(run);
    // This reply answers the control call itself. The effect on the download is read from its own
    // stream by finish().
    EXPECT_EQ(call_and_wait(c.function, encode_string(run.id)).action, FORGE_BRIDGE_ACTION_OK);
    const ProgressItem last = finish(run);
    EXPECT_EQ(last.status, c.status);
    // Fewer bytes than the whole file show that the transfer was cut short and did not simply
    // complete.
    EXPECT_LT(last.received, kSlowFileBytes);
    // The run has ended and unregistered: the same request now reaches nothing and still succeeds.
    EXPECT_EQ(call_and_wait(c.function, encode_string(run.id)).action, FORGE_BRIDGE_ACTION_OK);
  }
}

TEST(BridgeDownloads, EveryRunningDownloadCanBeCancelledWhenTheyOutnumberTheProcessors) {
  kestrin::testing::TestHttpServer server;
  serve_slow_file(server, "/slow.bin");
  TempFolder folder;
  // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1. With
  // 8 processors the test starts 10 downloads.
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  std::vector<DownloadRun> runs;
  for (unsigned i = 0; i < processors + 2; ++i) {
    runs.push_back(start("many-" + std::to_string(i), server.url("/slow.bin"), folder.path()));
  }
  // Waits for every run before cancelling any, so that all of them are transferring at the same
  // time.
  for (const DownloadRun& run : runs) wait_until_downloading(run);

  // A call that has nothing to do with the downloads must be answered too while they occupy their
  // threads.
  EXPECT_EQ(call_and_wait(FORGE_BRIDGE_FN_TORRENT_LIST_SNAPSHOT, {}).action, FORGE_BRIDGE_ACTION_OK);
  for (const DownloadRun& run : runs) {
    EXPECT_EQ(call_and_wait(FORGE_BRIDGE_FN_CANCEL_DOWNLOAD, encode_string(run.id)).action,
              FORGE_BRIDGE_ACTION_OK);
  }
  // Streams are drained after every cancel has been answered, so no cancel depends on another run
  // having finished first.
  for (const DownloadRun& run : runs) EXPECT_EQ(finish(run).status, "cancelled") << run.id;
}

TEST(BridgeDownloads, SpawnedDownloadIsStoredAsRunningAndCanBeCancelled) {
  kestrin::testing::TestHttpServer server;
  serve_slow_file(server, "/slow.bin");
  TempFolder folder;
  EXPECT_EQ(call_and_wait(FORGE_BRIDGE_FN_SPAWN_DOWNLOAD,
                          slow_task("spawned", server.url("/slow.bin"), folder.path()).take())
                .action,
            FORGE_BRIDGE_ACTION_OK);
  // A spawned download has no stream port, so its progress is read as JSON. Asking right after the
  // spawn's reply checks that the run is stored by the time the call answers.
  const std::string json = call_and_wait(FORGE_BRIDGE_FN_PROGRESS_JSON, encode_string("spawned")).text();
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(json.rfind(R"({"id":"spawned","status":"downloading",)", 0), 0u) << json;
  EXPECT_NE(json.find(R"("parts":[{"index":0,"start_byte":0,"end_byte":4194303,)"), std::string::npos)
      << json;
  // Without the cancel the run would go on for about a minute, past the life of its server and
  // folder.
  EXPECT_EQ(call_and_wait(FORGE_BRIDGE_FN_CANCEL_DOWNLOAD, encode_string("spawned")).action,
            FORGE_BRIDGE_ACTION_OK);
}

// A run that fails before its transfer still ends its stream with a "failed" record that
// carries the engine's error text.
TEST(BridgeDownloads, RunFailingBeforeItsTransferEndsWithAFailedRecord) {
  kestrin::testing::TestHttpServer server;
  serve_slow_file(server, "/slow.bin");
  TempFolder folder;
  // Neither "missing" nor "deeper" exists below the temporary folder, so the target file cannot be
  // created there.
  const DownloadRun run = start("no-folder", server.url("/slow.bin"), folder.path() / "missing" / "deeper");
  const ProgressItem last = finish(run);
  EXPECT_EQ(last.id, "no-folder");
  EXPECT_EQ(last.status, "failed");
  ASSERT_TRUE(last.error.has_value());
  EXPECT_FALSE(last.error->empty());
  // Even a run that moved no data reports the size and the part plan it was given.
  EXPECT_EQ(last.total, kSlowFileBytes);
  ASSERT_EQ(last.parts.size(), 1u);
  EXPECT_EQ(last.parts[0].end, kSlowFileBytes - 1);
}

}  // namespace
