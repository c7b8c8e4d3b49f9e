// The segmented HTTP engine as the app sees it: a task encoded on the wire, progress items on a
// stream port, pause and cancel by id, and the bytes on disk.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "engine_harness.h"
#include "peers.h"
#include "process.h"
#include "test_http_server.h"

namespace {

namespace fs = std::filesystem;
using forge::wire::Encoder;
using harness::Engine;
using harness::Mailbox;
using harness::Message;
using harness::Part;
using harness::ProgressItem;
using kestrin::testing::Content;
using kestrin::testing::Fault;
using kestrin::testing::NginxServer;
using kestrin::testing::Resource;
using kestrin::testing::SocksProxy;
using kestrin::testing::TempDir;
using kestrin::testing::TestHttpServer;

constexpr uint64_t kMiB = 1024 * 1024;

std::string sha256_of(const std::function<void(const std::function<void(const char*, size_t)>&)>& feed) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  feed([&](const char* data, size_t length) { EVP_DigestUpdate(context.get(), data, length); });
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    static const char* digits = "0123456789abcdef";
    out.push_back(digits[digest[i] >> 4]);
    out.push_back(digits[digest[i] & 15]);
  }
  return out;
}

std::string sha256_of_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "<missing>";
  return sha256_of([&](const auto& update) {
    std::vector<char> buffer(1 << 20);
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      if (in.gcount() > 0) update(buffer.data(), static_cast<size_t>(in.gcount()));
    }
  });
}

std::string sha256_of_generated(uint64_t seed, uint64_t size) {
  return sha256_of([&](const auto& update) {
    std::vector<char> buffer(1 << 20);
    for (uint64_t offset = 0; offset < size; offset += buffer.size()) {
      size_t length = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - offset));
      kestrin::testing::fill_generated(seed, offset, buffer.data(), length);
      update(buffer.data(), length);
    }
  });
}

struct WireTask {
  std::string id;
  std::string url;
  fs::path destination;
  uint64_t total = 0;
  bool resume = true;
  std::vector<Part> parts;
  uint64_t speed_limit = 0;
  std::string headers_json = "{}";
};

std::vector<Part> equal_parts(uint64_t total, size_t count) {
  std::vector<Part> parts;
  uint64_t size = (total + count - 1) / count;
  for (size_t i = 0; i < count && size * i < total; ++i) {
    parts.push_back(Part{static_cast<int32_t>(i + 1), size * i, std::min(total - 1, size * (i + 1) - 1), 0});
  }
  return parts;
}

// One start_download call: the stream's items until its end, then the call's reply.
class BridgeRun {
 public:
  explicit BridgeRun(const WireTask& task) {
    Encoder out;
    out.put_string(task.id);
    out.put_string(task.url);
    out.put_string(task.destination.string());
    out.put_string(task.destination.string() + ".kestrin.part");
    out.put_u64(task.total);
    out.put_bool(task.resume);
    harness::put_parts(out, task.parts);
    out.put_u64(task.speed_limit);
    out.put_string(task.headers_json);
    out.put_string(std::to_string(_stream));
    Engine::instance().call(FORGE_BRIDGE_FN_START_DOWNLOAD, _reply, out.take());
  }

  // The next item, or nothing once the stream has ended.
  std::optional<ProgressItem> next() {
    if (_ended) return std::nullopt;
    auto message = Mailbox::instance().next(_stream);
    if (!message || *message == harness::kEnd) {
      _ended = true;
      return std::nullopt;
    }
    ProgressItem item = harness::item_of(*message);
    _items.push_back(item);
    return item;
  }
  // Reads the stream to its end and the call's reply; returns every item.
  const std::vector<ProgressItem>& finish() {
    while (next()) {
    }
    auto reply = Mailbox::instance().next(_reply);
    EXPECT_TRUE(reply.has_value());
    if (reply) {
      EXPECT_EQ(*reply, harness::kUnitOk);
    }
    return _items;
  }

 private:
  int64_t _reply = Engine::new_port();
  int64_t _stream = Engine::new_port();
  bool _ended = false;
  std::vector<ProgressItem> _items;
};

harness::Reply control(int32_t function, const std::string& id) {
  return harness::call_and_wait(function, harness::encode_string(id));
}

size_t terminal_items(const std::vector<ProgressItem>& items) {
  size_t count = 0;
  for (const auto& item : items) count += item.status != "downloading" ? 1 : 0;
  return count;
}

struct BridgeDownload : ::testing::Test {
  TestHttpServer server;
  TempDir dir{"kestrin-bridge-download"};
};

void expect_completed(const std::vector<ProgressItem>& items, const fs::path& destination, uint64_t seed,
                      uint64_t size) {
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(terminal_items(items), 1u);
  EXPECT_EQ(items.back().status, "completed") << items.back().error.value_or("");
  EXPECT_EQ(items.back().received, size);
  EXPECT_EQ(sha256_of_file(destination), sha256_of_generated(seed, size));
  for (const auto& item : items) EXPECT_LE(item.received, size);
}

class BridgeConnections : public BridgeDownload, public ::testing::WithParamInterface<size_t> {};

TEST_P(BridgeConnections, FileMatchesServerBytes) {
  const uint64_t size = 24 * kMiB + 1;
  Resource resource;
  resource.content = Content::generated(size, 95);
  resource.throttle_bytes_per_second = 32 * kMiB;
  server.add("/file.bin", resource);
  const std::string id = "bridge-connections-" + std::to_string(GetParam());
  WireTask task{id,   server.url("/file.bin"),      dir.path() / "file.bin", size,
                true, equal_parts(size, GetParam())};
  BridgeRun run(task);
  expect_completed(run.finish(), task.destination, 95, size);
  EXPECT_GE(server.requests_for("/file.bin").size(), GetParam());
  if (GetParam() > 1) {
    EXPECT_GE(server.peak_open_connections(), 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(Connections, BridgeConnections, ::testing::Values(1, 4, 32));

TEST_F(BridgeDownload, SpeedLimitHoldsWithinTenPercent) {
  const uint64_t size = 6 * kMiB;
  const uint64_t limit = 2 * kMiB;
  server.add_generated("/file.bin", size, 96);
  WireTask task{"bridge-speed", server.url("/file.bin"), dir.path() / "file.bin", size,
                true,           equal_parts(size, 4)};
  task.speed_limit = limit;
  auto started = std::chrono::steady_clock::now();
  BridgeRun run(task);
  const auto& items = run.finish();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  expect_completed(items, task.destination, 96, size);
  double rate = static_cast<double>(size) / seconds;
  EXPECT_GT(rate, limit * 0.9);
  EXPECT_LT(rate, limit * 1.1);
}

TEST_F(BridgeDownload, DroppedConnectionsAreResumed) {
  const uint64_t size = 6 * kMiB;
  server.add_generated("/file.bin", size, 97);
  Fault drop;
  drop.first_requests = 2;
  drop.close_after_body_bytes = 1200 * 1024;
  server.inject_fault("/file.bin", drop);
  WireTask task{"bridge-drops", server.url("/file.bin"), dir.path() / "file.bin", size,
                true,           equal_parts(size, 2)};
  BridgeRun run(task);
  expect_completed(run.finish(), task.destination, 97, size);
  EXPECT_EQ(server.requests_for("/file.bin").size(), 4u);
}

TEST_F(BridgeDownload, ServerWithoutRangesIsFetchedWhole) {
  const uint64_t size = 3 * kMiB;
  Resource resource;
  resource.content = Content::generated(size, 98);
  resource.ranges = false;
  server.add("/file.bin", resource);
  WireTask task{"bridge-no-ranges",  server.url("/file.bin"), dir.path() / "file.bin", size, false,
                equal_parts(size, 1)};
  BridgeRun run(task);
  expect_completed(run.finish(), task.destination, 98, size);
}

TEST_F(BridgeDownload, SocksProxyCarriesTheDownload) {
  SocksProxy proxy("kestrin", "pw");
  const uint64_t size = 2 * kMiB;
  server.add_generated("/file.bin", size, 99);
  WireTask task{"bridge-socks", server.url("/file.bin"), dir.path() / "file.bin", size,
                true,           equal_parts(size, 2)};
  task.headers_json = R"({"__kestrin_proxy_url":")" + proxy.url() + "\"}";
  BridgeRun run(task);
  expect_completed(run.finish(), task.destination, 99, size);
}

TEST_F(BridgeDownload, HttpsWithHttp2AgainstNginx) {
  TempDir root("kestrin-bridge-nginx-root");
  const uint64_t size = 5 * kMiB + 3;
  kestrin::testing::write_generated_file(root.path() / "file.bin", 100, size);
  NginxServer::Options options;
  options.root = root.path();
  options.https = true;
  options.access_log = true;
  NginxServer nginx(options);
  // The engine trusts the CA named by the standard variable, as curl's own tool does.
  std::optional<std::string> previous;
  if (const char* old = std::getenv("CURL_CA_BUNDLE")) previous = old;
  setenv("CURL_CA_BUNDLE", nginx.ca_file().c_str(), 1);
  WireTask task{"bridge-https", nginx.https_url("/file.bin"), dir.path() / "file.bin", size,
                true,           equal_parts(size, 4)};
  task.headers_json = R"({"__kestrin_http_protocol":"http2"})";
  BridgeRun run(task);
  const auto& items = run.finish();
  if (previous) {
    setenv("CURL_CA_BUNDLE", previous->c_str(), 1);
  } else {
    unsetenv("CURL_CA_BUNDLE");
  }
  expect_completed(items, task.destination, 100, size);
  std::ifstream log(nginx.prefix() / "access.log");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"GET /file.bin HTTP/2.0\" 206"), std::string::npos) << text;
}

TEST_F(BridgeDownload, CompletesWithTheServerBytes) {
  const uint64_t size = 20 * kMiB + 77;
  server.add_generated("/file.bin", size, 91);
  WireTask task{"bridge-complete",   server.url("/file.bin"), dir.path() / "file.bin", size, true,
                equal_parts(size, 4)};
  task.headers_json = R"({"__kestrin_smart_auto":"true","User-Agent":"Kestrin"})";
  BridgeRun run(task);
  const auto& items = run.finish();
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(terminal_items(items), 1u);
  EXPECT_EQ(items.back().status, "completed");
  EXPECT_EQ(items.back().received, size);
  EXPECT_EQ(items.back().total, size);
  EXPECT_FALSE(items.back().error.has_value());
  EXPECT_EQ(sha256_of_file(task.destination), sha256_of_generated(91, size));
  EXPECT_FALSE(fs::exists(task.destination.string() + ".kestrin.part"));
  for (const auto& request : server.requests_for("/file.bin")) {
    EXPECT_EQ(request.header("User-Agent").value_or(""), "Kestrin");
    EXPECT_FALSE(request.header("__kestrin_smart_auto").has_value());
  }
}

TEST_F(BridgeDownload, PauseThenResumeWithTheKeptParts) {
  const uint64_t size = 16 * kMiB;
  Resource resource;
  resource.content = Content::generated(size, 92);
  resource.throttle_bytes_per_second = 2 * kMiB;
  server.add("/file.bin", resource);
  WireTask task{"bridge-pause", server.url("/file.bin"), dir.path() / "file.bin", size,
                true,           equal_parts(size, 4)};
  BridgeRun first(task);
  while (auto item = first.next()) {
    if (item->status == "downloading" && item->received >= 2 * kMiB) break;
  }
  EXPECT_EQ(control(FORGE_BRIDGE_FN_PAUSE_DOWNLOAD, "bridge-pause").action, FORGE_BRIDGE_ACTION_OK);
  const auto& paused_items = first.finish();
  ASSERT_FALSE(paused_items.empty());
  const ProgressItem paused = paused_items.back();
  ASSERT_EQ(paused.status, "paused");
  ASSERT_GT(paused.received, 0u);
  ASSERT_LT(paused.received, size);
  EXPECT_FALSE(fs::exists(task.destination));

  server.add_generated("/file.bin", size, 92);
  server.clear_requests();
  task.parts = paused.parts;
  BridgeRun second(task);
  const auto& items = second.finish();
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.back().status, "completed");
  EXPECT_EQ(sha256_of_file(task.destination), sha256_of_generated(92, size));
  // The second run fetched only what the first had not kept (whole 64 KiB blocks aside).
  uint64_t fetched = 0;
  for (const auto& request : server.requests_for("/file.bin")) fetched += request.body_bytes_sent;
  EXPECT_LE(fetched, size - paused.received + paused.parts.size() * 65536);
}

TEST_F(BridgeDownload, CancelLeavesNoFiles) {
  const uint64_t size = 16 * kMiB;
  Resource resource;
  resource.content = Content::generated(size, 93);
  resource.throttle_bytes_per_second = 1 * kMiB;
  server.add("/file.bin", resource);
  WireTask task{"bridge-cancel",     server.url("/file.bin"), dir.path() / "file.bin", size, true,
                equal_parts(size, 2)};
  BridgeRun run(task);
  while (auto item = run.next()) {
    if (item->received > 0) break;
  }
  EXPECT_EQ(control(FORGE_BRIDGE_FN_CANCEL_DOWNLOAD, "bridge-cancel").action, FORGE_BRIDGE_ACTION_OK);
  const auto& items = run.finish();
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.back().status, "cancelled");
  EXPECT_EQ(items.back().received, 0u);
  EXPECT_FALSE(fs::exists(task.destination));
  EXPECT_FALSE(fs::exists(task.destination.string() + ".kestrin.part"));
}

TEST_F(BridgeDownload, RefusedRangesEndAsFailureWithTheEngineText) {
  const uint64_t size = 2 * kMiB;
  server.add_generated("/file.bin", size, 94);
  Fault fault;
  fault.first_requests = 0;
  fault.wrong_content_range = true;
  server.inject_fault("/file.bin", fault);
  WireTask task{"bridge-wrong-range", server.url("/file.bin"), dir.path() / "file.bin", size, true,
                equal_parts(size, 1)};
  BridgeRun run(task);
  const auto& items = run.finish();
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(terminal_items(items), 1u);
  EXPECT_EQ(items.back().status, "failed");
  EXPECT_EQ(items.back().error.value_or("").rfind("Range response ", 0), 0u)
      << items.back().error.value_or("<none>");
  EXPECT_FALSE(fs::exists(task.destination));
}

TEST_F(BridgeDownload, FailureBeforeTheTransferStillEndsWithAFailedItem) {
  WireTask task{"bridge-no-folder", server.url("/file.bin"), dir.path() / "missing" / "file.bin", 100, true,
                equal_parts(100, 1)};
  BridgeRun run(task);
  const auto& items = run.finish();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items.back().status, "failed");
  EXPECT_NE(items.back().error.value_or("").find("No such file or directory"), std::string::npos);
}

TEST_F(BridgeDownload, FileReplacedDuringTheDownloadEndsAsFailure) {
  // Later parts come from another version of the file: never a "completed" mix of both.
  const uint64_t size = 8 * kMiB;
  Resource resource;
  resource.content = Content::generated(size, 95);
  resource.etag = "\"one\"";
  kestrin::testing::ContentChange change;
  change.after_requests = 2;
  change.content = Content::generated(size, 96);
  change.etag = "\"two\"";
  resource.change = change;
  server.add("/file.bin", resource);
  WireTask task{"bridge-replaced",   server.url("/file.bin"), dir.path() / "file.bin", size, true,
                equal_parts(size, 4)};
  BridgeRun run(task);
  const auto& items = run.finish();
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(terminal_items(items), 1u);
  EXPECT_EQ(items.back().status, "failed");
  EXPECT_EQ(items.back().error.value_or(""),
            "File changed on the server during the download (ETag \"one\", now \"two\")");
  EXPECT_FALSE(fs::exists(task.destination));
}

}  // namespace
