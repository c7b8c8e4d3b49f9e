// "pellmoor/download_commands" and "pellmoor/download_events": real transfers against the
// project's HTTP test server on loopback, with resume files in a temporary cache folder.
#include "background_download_bridge.h"
#include "qt_wait.h"

#include <kestrin/channels/method_channel.h>

#include "peers.h"
#include "test_http_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

using namespace kestrin;
using namespace kestrin::host;
using channels::Value;
using host_testing::awaitFinished;
using host_testing::failureOf;
using host_testing::processUntil;
using kestrin::testing::Content;
using kestrin::testing::Fault;
using kestrin::testing::RecordedRequest;
using kestrin::testing::Resource;
using kestrin::testing::TestHttpServer;

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

std::optional<std::string> readText(const fs::path& file) {
  QFile in(QString::fromStdString(file.string()));
  if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
  return in.readAll().toStdString();
}

QByteArray sha256OfFile(const fs::path& file) {
  QFile in(QString::fromStdString(file.string()));
  if (!in.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&in);
  return hash.result();
}

QByteArray sha256OfGenerated(std::uint64_t seed, std::uint64_t size) {
  const std::string bytes = kestrin::testing::generated_bytes(seed, 0, size);
  return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                  QCryptographicHash::Sha256);
}

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

bool hasHeaderNamed(const RecordedRequest& request, std::string_view lowerName) {
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == lowerName) return true;
  }
  return false;
}

Fault throttled(unsigned firstRequests, std::uint64_t bytesPerSecond) {
  Fault fault;
  fault.first_requests = firstRequests;
  fault.throttle_bytes_per_second = bytesPerSecond;
  return fault;
}

Resource generated(std::uint64_t size, std::uint64_t seed, std::optional<std::string> etag = std::nullopt) {
  Resource resource;
  resource.content = Content::generated(size, seed);
  resource.etag = std::move(etag);
  return resource;
}

class BackgroundDownloadsTest : public ::testing::Test {
 protected:
  BackgroundDownloadsTest() {
    events.setMethodCallHandler([this](const channels::MethodCall& call, channels::MethodReply reply) {
      if (call.method == EventChannel::kEventMethod) received.push_back(call.arguments);
      reply.success();
    });
    startBridge();
    listen();
  }

  void startBridge(std::chrono::seconds idleLimit = std::chrono::seconds(60)) {
    bridge.reset();
    BackgroundDownloadBridge::Options options;
    options.baseFolder = folder.filePath(QStringLiteral("cache"));
    options.idleLimit = idleLimit;
    options.progressInterval = std::chrono::milliseconds(20);
    bridge = std::make_unique<BackgroundDownloadBridge>(messenger.host(), options);
  }

  void listen() { ASSERT_TRUE(awaitFinished(events.invokeMethod("listen", Value::object()))); }

  fs::path base() const { return fs::path(folder.path().toStdString()) / "cache"; }
  fs::path resumeFolder() const { return base() / BackgroundDownloadBridge::kResumeFolderName; }
  fs::path transferFolder() const { return base() / BackgroundDownloadBridge::kTransferFolderName; }
  fs::path destination(const std::string& name) const {
    return fs::path(folder.path().toStdString()) / "downloads" / name;
  }
  std::size_t bodiesLeft() const {
    std::error_code ignored;
    if (!fs::exists(transferFolder(), ignored)) return 0;
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(transferFolder()), fs::directory_iterator()));
  }

  Value task(const std::string& id, const std::string& path, const fs::path& target,
             Value headers = Value::object()) const {
    return Value{{"id", id},
                 {"url", "https://link.example" + path},
                 {"finalUrl", server.url(path)},
                 {"fileName", target.filename().string()},
                 {"destinationPath", target.string()},
                 {"requestHeaders", std::move(headers)}};
  }

  QFuture<Value> command(const std::string& method, Value arguments) {
    QFuture<Value> answer = commands.invokeMethod(method, std::move(arguments));
    EXPECT_TRUE(awaitFinished(answer));
    return answer;
  }

  void startOk(const Value& arguments) {
    const QFuture<Value> answer = command("start", arguments);
    ASSERT_FALSE(failureOf(answer)) << host_testing::messageOf(failureOf(answer));
    EXPECT_TRUE(answer.result().is_null());
  }

  std::vector<Value> eventsOf(const std::string& id, const std::string& type = {}) const {
    std::vector<Value> found;
    for (const Value& event : received) {
      if (event["id"] == id && (type.empty() || event["type"] == type)) found.push_back(event);
    }
    return found;
  }

  // The first event of the id and type (after `skip` of them) that also passes the check.
  std::optional<Value> waitForEvent(const std::string& id, const std::string& type,
                                    const std::function<bool(const Value&)>& check = {},
                                    std::size_t skip = 0) {
    std::optional<Value> found;
    processUntil([&] {
      std::size_t seen = 0;
      for (const Value& event : received) {
        if (event["id"] != id || event["type"] != type || (check && !check(event))) continue;
        if (seen++ < skip) continue;
        found = event;
        return true;
      }
      return false;
    });
    return found;
  }

  // Waits until the transfer ends one way or the other; the event that ended it.
  std::optional<Value> waitForEnd(const std::string& id, std::size_t skip = 0) {
    std::optional<Value> found;
    processUntil([&] {
      std::size_t seen = 0;
      for (const Value& event : received) {
        if (event["id"] != id || (event["type"] != "completed" && event["type"] != "failed")) continue;
        if (seen++ < skip) continue;
        found = event;
        return true;
      }
      return false;
    });
    return found;
  }

  // Starts a throttled transfer and pauses it once at least `atLeast` bytes have come.
  Value pauseMidway(const std::string& id, const Value& arguments, std::int64_t atLeast) {
    startOk(arguments);
    const auto progress = waitForEvent(id, "progress", [&](const Value& event) {
      return event["receivedBytes"].get<std::int64_t>() >= atLeast;
    });
    EXPECT_TRUE(progress.has_value()) << "no progress past " << atLeast;
    const std::size_t pausedBefore = eventsOf(id, "paused").size();
    const QFuture<Value> answer = command("pause", Value{{"id", id}});
    EXPECT_TRUE(answer.result().is_null());
    const auto paused = waitForEvent(id, "paused", {}, pausedBefore);
    EXPECT_TRUE(paused.has_value());
    return paused.value_or(Value());
  }

  QTemporaryDir folder;
  TestHttpServer server;
  channels::Messenger messenger;
  channels::MethodChannel commands{messenger.app(), BackgroundDownloadBridge::kCommandChannelName};
  channels::MethodChannel events{messenger.app(), BackgroundDownloadBridge::kEventChannelName};
  std::vector<Value> received;
  std::unique_ptr<BackgroundDownloadBridge> bridge;
};

struct ValidatorCase {
  const char* name;
  std::optional<std::string> etag;
  std::optional<std::string> lastModified;
  std::optional<std::string> expectedIfRange;  // none: the server's file cannot be resumed
};

class PauseAndResume : public BackgroundDownloadsTest, public ::testing::WithParamInterface<ValidatorCase> {};

TEST_P(PauseAndResume, GoesOnFromTheKeptBytesWhenTheServerVouchesForThem) {
  const ValidatorCase& c = GetParam();
  constexpr std::uint64_t size = 8 * kMiB;
  constexpr std::uint64_t seed = 21;
  Resource resource;
  resource.content = Content::generated(size, seed);
  resource.etag = c.etag;
  resource.last_modified = c.lastModified;
  // Only the first request is slow, so the pause lands mid-way and the rest comes at once.
  resource.faults.push_back(throttled(1, 2 * kMiB));
  server.add("/big.bin", resource);

  const std::string id = "download-1";
  const fs::path target = destination("big.bin");
  const Value credentials{{"Authorization", "Bearer s3cret-token"},
                          {"Cookie", "sid=c00kie-value"},
                          {"Proxy-Authorization", "Basic cHJveHk6cHc="},
                          {"X-Client", "kestrin-test"},
                          {"Range", "bytes=0-99"}};
  pauseMidway(id, task(id, "/big.bin", target, credentials), 1 * kMiB);
  EXPECT_TRUE(eventsOf(id, "failed").empty());
  EXPECT_FALSE(fs::exists(target));

  const fs::path resumeFile = bridge->resumeDataPath(id);
  EXPECT_EQ(resumeFile, resumeFolder() / "download-1.resume");
  std::int64_t keptBytes = 0;
  if (c.expectedIfRange) {
    const auto text = readText(resumeFile);
    ASSERT_TRUE(text.has_value()) << "no resume file";
    EXPECT_EQ(modeOf(resumeFile), 0600u);
    EXPECT_EQ(modeOf(resumeFolder()), 0700u);
    EXPECT_EQ(modeOf(transferFolder()), 0700u);
    EXPECT_EQ(text->find("s3cret-token"), std::string::npos);
    EXPECT_EQ(text->find("c00kie-value"), std::string::npos);
    EXPECT_EQ(text->find("cHJveHk6cHc="), std::string::npos);
    const Value data = Value::parse(*text);
    EXPECT_EQ(data["id"], id);
    keptBytes = data["bytes"].get<std::int64_t>();
    EXPECT_GE(keptBytes, static_cast<std::int64_t>(1 * kMiB));
    EXPECT_LT(keptBytes, static_cast<std::int64_t>(size));
  } else {
    EXPECT_FALSE(fs::exists(resumeFile));
    EXPECT_EQ(bodiesLeft(), 0u);
  }

  // The app starts it again with the map it has now; credentials come from there.
  Value again = task(id, "/big.bin", target, credentials);
  again["requestHeaders"]["X-Second-Start"] = "1";
  startOk(again);
  const auto end = waitForEnd(id);
  ASSERT_TRUE(end.has_value());
  ASSERT_EQ((*end)["type"], "completed") << end->dump();
  EXPECT_EQ((*end)["receivedBytes"], size);
  EXPECT_EQ((*end)["totalBytes"], size);
  if (c.etag) {
    EXPECT_EQ((*end)["etag"], *c.etag);
  }
  if (c.lastModified) {
    EXPECT_EQ((*end)["lastModified"], *c.lastModified);
  }
  EXPECT_EQ(sha256OfFile(target), sha256OfGenerated(seed, size));
  EXPECT_FALSE(fs::exists(resumeFile));
  EXPECT_EQ(bodiesLeft(), 0u);

  const auto requests = server.requests_for("/big.bin");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(hasHeaderNamed(requests[0], "range")) << "the app's Range is never sent";
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer s3cret-token");
  const RecordedRequest& second = requests[1];
  EXPECT_EQ(second.header("Authorization"), "Bearer s3cret-token");
  EXPECT_EQ(second.header("Cookie"), "sid=c00kie-value");
  EXPECT_EQ(second.header("X-Client"), "kestrin-test");
  if (c.expectedIfRange) {
    EXPECT_EQ(second.header("Range"), "bytes=" + std::to_string(keptBytes) + "-");
    EXPECT_EQ(second.header("If-Range"), c.expectedIfRange);
    EXPECT_EQ(second.status, 206);
    EXPECT_FALSE(second.header("X-Second-Start"))
        << "a resumed request takes its headers from the resume data";
  } else {
    EXPECT_FALSE(second.header("Range"));
    EXPECT_FALSE(second.header("If-Range"));
    EXPECT_EQ(second.header("X-Second-Start"), "1");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Validators, PauseAndResume,
    ::testing::Values(ValidatorCase{"StrongEtag", "\"v8\"", std::nullopt, "\"v8\""},
                      ValidatorCase{"LastModifiedOnly", std::nullopt, "Wed, 21 Oct 2026 07:28:00 GMT",
                                    "Wed, 21 Oct 2026 07:28:00 GMT"},
                      ValidatorCase{"WeakEtagFallsBackToLastModified", "W/\"weak\"",
                                    "Wed, 21 Oct 2026 07:28:00 GMT", "Wed, 21 Oct 2026 07:28:00 GMT"},
                      ValidatorCase{"NoValidatorStartsOver", std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BackgroundDownloadsTest, AChangedFileOnTheServerIsFetchedWhole) {
  constexpr std::uint64_t size = 4 * kMiB;
  Resource resource;
  resource.content = Content::generated(size, 3);
  resource.etag = "\"old\"";
  resource.faults.push_back(throttled(1, 2 * kMiB));
  kestrin::testing::ContentChange change;
  change.after_requests = 1;
  change.content = Content::generated(size, 4);
  change.etag = "\"new\"";
  resource.change = change;
  server.add("/changing.bin", resource);
  const fs::path target = destination("changing.bin");

  pauseMidway("c", task("c", "/changing.bin", target), 256 * 1024);
  startOk(task("c", "/changing.bin", target));
  const auto end = waitForEnd("c");
  ASSERT_TRUE(end.has_value());
  ASSERT_EQ((*end)["type"], "completed") << end->dump();
  EXPECT_EQ((*end)["etag"], "\"new\"");
  EXPECT_EQ(sha256OfFile(target), sha256OfGenerated(4, size));
  const auto requests = server.requests_for("/changing.bin");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("If-Range"), "\"old\"");
  EXPECT_EQ(requests[1].status, 200);
}

TEST_F(BackgroundDownloadsTest, AnErrorStatusFailsWithoutAFileAndKeepsTheResumeData) {
  // Fresh: nothing is written.
  const fs::path missing = destination("missing.bin");
  startOk(task("gone", "/missing.bin", missing));
  const auto failed = waitForEnd("gone");
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ((*failed)["type"], "failed");
  EXPECT_EQ((*failed)["status"], "failed");
  EXPECT_EQ((*failed)["errorMessage"], "HTTP 404");
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(fs::exists(missing.parent_path() / "missing.bin.part"));
  EXPECT_EQ(eventsOf("gone", "progress").size(), 1u) << "only the start's event";
  EXPECT_EQ(bodiesLeft(), 0u);

  // Resumed: the error page neither becomes the file nor costs the kept bytes.
  constexpr std::uint64_t size = 4 * kMiB;
  Resource resource;
  resource.content = Content::generated(size, 9);
  resource.etag = "\"e9\"";
  resource.faults.push_back(throttled(1, 2 * kMiB));
  server.add("/flaky.bin", resource);
  const fs::path target = destination("flaky.bin");
  pauseMidway("f", task("f", "/flaky.bin", target), 256 * 1024);
  const auto kept = readText(bridge->resumeDataPath("f"));
  ASSERT_TRUE(kept.has_value());

  Fault unavailable503;
  unavailable503.status = 503;
  server.inject_fault("/flaky.bin", unavailable503);
  startOk(task("f", "/flaky.bin", target));
  const auto unavailable = waitForEnd("f");
  ASSERT_TRUE(unavailable.has_value());
  EXPECT_EQ((*unavailable)["type"], "failed");
  EXPECT_EQ((*unavailable)["errorMessage"], "HTTP 503");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(readText(bridge->resumeDataPath("f")), kept);

  startOk(task("f", "/flaky.bin", target));
  const auto end = waitForEnd("f", 1);
  ASSERT_TRUE(end.has_value());
  ASSERT_EQ((*end)["type"], "completed") << end->dump();
  EXPECT_EQ(sha256OfFile(target), sha256OfGenerated(9, size));
  const auto requests = server.requests_for("/flaky.bin");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].header("Range"), requests[1].header("Range"));
  EXPECT_TRUE(requests[2].header("Range").has_value());
}

TEST_F(BackgroundDownloadsTest, AResumeFileThatCannotBeWrittenFailsThenPausesAndTheCopyInMemoryServes) {
  constexpr std::uint64_t size = 4 * kMiB;
  Resource resource = generated(size, 14, "\"w\"");
  resource.faults.push_back(throttled(1, 2 * kMiB));
  server.add("/unwritable.bin", resource);
  fs::create_directories(base());
  { std::ofstream(resumeFolder()) << "a file where the folder should be"; }
  const fs::path target = destination("unwritable.bin");

  pauseMidway("u", task("u", "/unwritable.bin", target), 256 * 1024);
  const auto all = eventsOf("u");
  const auto failed =
      std::find_if(all.begin(), all.end(), [](const Value& e) { return e["type"] == "failed"; });
  const auto paused =
      std::find_if(all.begin(), all.end(), [](const Value& e) { return e["type"] == "paused"; });
  ASSERT_NE(failed, all.end());
  EXPECT_LT(failed - all.begin(), paused - all.begin()) << "the failure comes before the pause";
  EXPECT_EQ((*failed)["status"], "failed");
  EXPECT_FALSE((*failed)["errorMessage"].get<std::string>().empty());

  startOk(task("u", "/unwritable.bin", target));
  const auto end = waitForEnd("u", 1);
  ASSERT_TRUE(end.has_value());
  ASSERT_EQ((*end)["type"], "completed") << end->dump();
  EXPECT_EQ(sha256OfFile(target), sha256OfGenerated(14, size));
  ASSERT_EQ(server.requests_for("/unwritable.bin").size(), 2u);
  EXPECT_TRUE(server.requests_for("/unwritable.bin")[1].header("Range").has_value());
}

TEST_F(BackgroundDownloadsTest, AFinishedBodyThatCannotBeMovedFailsAndIsNotKept) {
  server.add("/blocked.bin", generated(50 * 1024, 15));
  const fs::path blocker = fs::path(folder.path().toStdString()) / "blocker";
  { std::ofstream(blocker) << "not a folder"; }
  startOk(task("b", "/blocked.bin", blocker / "blocked.bin"));
  const auto end = waitForEnd("b");
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ((*end)["type"], "failed");
  EXPECT_NE((*end)["errorMessage"].get<std::string>().find(blocker.string()), std::string::npos)
      << end->dump();
  EXPECT_TRUE(eventsOf("b", "completed").empty());
  EXPECT_EQ(bodiesLeft(), 0u);
}

TEST_F(BackgroundDownloadsTest, ARangeHeaderInAnyLetterCaseIsNeverSent) {
  server.add("/small.bin", generated(300 * 1024, 2));
  const fs::path target = destination("small.bin");
  const Value headers{{"Range", "bytes=0-9"},
                      {"rAnGe", "bytes=10-"},
                      {"RANGE", "bytes=1-2"},
                      {"X-Keep", "yes"},
                      {"Accept", "*/*"}};
  startOk(task("r", "/small.bin", target, headers));
  const auto end = waitForEnd("r");
  ASSERT_TRUE(end.has_value());
  ASSERT_EQ((*end)["type"], "completed") << end->dump();
  EXPECT_EQ(fs::file_size(target), 300u * 1024);
  const auto requests = server.requests_for("/small.bin");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(hasHeaderNamed(requests[0], "range"));
  EXPECT_EQ(requests[0].header("X-Keep"), "yes");
  EXPECT_EQ(requests[0].header("Accept"), "*/*");
  EXPECT_EQ(requests[0].status, 200);
}

TEST_F(BackgroundDownloadsTest, AHeaderThatWouldWriteRequestLinesOfItsOwnIsDropped) {
  server.add("/plain.bin", generated(10 * 1024, 2));
  const Value headers{{"X-Evil", "a\r\nX-Injected: 1"}, {"Bad Name", "v"}, {"X-Fine", "ok"}};
  startOk(task("h", "/plain.bin", destination("plain.bin"), headers));
  const auto end = waitForEnd("h");
  ASSERT_TRUE(end.has_value());
  ASSERT_EQ((*end)["type"], "completed") << end->dump();
  const auto requests = server.requests_for("/plain.bin");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].header("X-Injected"));
  EXPECT_FALSE(requests[0].header("X-Evil"));
  EXPECT_FALSE(requests[0].header("Bad Name"));
  EXPECT_EQ(requests[0].header("X-Fine"), "ok");
}

TEST_F(BackgroundDownloadsTest, IdsSharingAResumeFileNameNeverShareResumeData) {
  constexpr std::uint64_t size = 4 * kMiB;
  Resource slow;
  slow.content = Content::generated(size, 11);
  slow.etag = "\"one\"";
  slow.faults.push_back(throttled(1, 2 * kMiB));
  server.add("/one.bin", slow);
  server.add("/two.bin", generated(64 * 1024, 12, "\"two\""));
  ASSERT_EQ(bridge->resumeDataPath("a/b"), bridge->resumeDataPath("a:b"));

  pauseMidway("a/b", task("a/b", "/one.bin", destination("one.bin")), 256 * 1024);
  const auto kept = readText(bridge->resumeDataPath("a/b"));
  ASSERT_TRUE(kept.has_value());

  // As after a restart of the program: only the file is left to find resume data in.
  startBridge();
  listen();
  startOk(task("a:b", "/two.bin", destination("two.bin")));
  const auto two = waitForEnd("a:b");
  ASSERT_TRUE(two.has_value());
  ASSERT_EQ((*two)["type"], "completed") << two->dump();
  EXPECT_EQ(sha256OfFile(destination("two.bin")), sha256OfGenerated(12, 64 * 1024));
  ASSERT_EQ(server.requests_for("/two.bin").size(), 1u);
  EXPECT_FALSE(server.requests_for("/two.bin")[0].header("Range")) << "another id's resume data was used";
  EXPECT_EQ(readText(bridge->resumeDataPath("a/b")), kept)
      << "another id's completion removed the resume data";

  startOk(task("a/b", "/one.bin", destination("one.bin")));
  const auto one = waitForEnd("a/b");
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ((*one)["type"], "completed") << one->dump();
  EXPECT_EQ(sha256OfFile(destination("one.bin")), sha256OfGenerated(11, size));
  ASSERT_EQ(server.requests_for("/one.bin").size(), 2u);
  EXPECT_TRUE(server.requests_for("/one.bin")[1].header("Range").has_value());
  EXPECT_FALSE(fs::exists(bridge->resumeDataPath("a/b")));
  EXPECT_EQ(bodiesLeft(), 0u);
}

TEST_F(BackgroundDownloadsTest, ASecondStartReplacesTheRunningTransferSilently) {
  constexpr std::uint64_t size = 2 * kMiB;
  Resource resource;
  resource.content = Content::generated(size, 5);
  resource.faults.push_back(throttled(1, 512 * 1024));
  server.add("/twice.bin", resource);

  startOk(task("t", "/twice.bin", destination("first.bin")));
  ASSERT_TRUE(waitForEvent("t", "progress", [](const Value& e) { return e["receivedBytes"] > 0; }));
  startOk(task("t", "/twice.bin", destination("second.bin")));
  const auto end = waitForEnd("t");
  ASSERT_TRUE(end.has_value());
  ASSERT_EQ((*end)["type"], "completed") << end->dump();
  EXPECT_EQ((*end)["destinationPath"], destination("second.bin").string());
  EXPECT_EQ(sha256OfFile(destination("second.bin")), sha256OfGenerated(5, size));
  EXPECT_FALSE(fs::exists(destination("first.bin")));
  EXPECT_TRUE(eventsOf("t", "failed").empty());
  EXPECT_TRUE(eventsOf("t", "cancelled").empty());
  EXPECT_EQ(eventsOf("t", "completed").size(), 1u);
  EXPECT_EQ(bodiesLeft(), 0u);
}

TEST_F(BackgroundDownloadsTest, CancelRemovesResumeDataOnlyOfARunningTransfer) {
  Resource resource;
  resource.content = Content::generated(4 * kMiB, 6);
  resource.etag = "\"c\"";
  resource.faults.push_back(throttled(2, 1 * kMiB));
  server.add("/cancel.bin", resource);
  const fs::path target = destination("cancel.bin");

  pauseMidway("k", task("k", "/cancel.bin", target), 128 * 1024);
  ASSERT_TRUE(fs::exists(bridge->resumeDataPath("k")));
  EXPECT_TRUE(command("cancel", Value{{"id", "k"}}).result().is_null());
  EXPECT_TRUE(command("cancel", Value{{"id", 7}}).result().is_null());
  EXPECT_TRUE(command("pause", Value::array({"k"})).result().is_null());
  EXPECT_TRUE(fs::exists(bridge->resumeDataPath("k"))) << "nothing was running";
  EXPECT_TRUE(eventsOf("k", "cancelled").empty());

  startOk(task("k", "/cancel.bin", target));
  const std::size_t before = eventsOf("k", "progress").size();
  ASSERT_TRUE(waitForEvent("k", "progress", {}, before));
  EXPECT_TRUE(command("cancel", Value{{"id", "k"}}).result().is_null());
  ASSERT_TRUE(waitForEvent("k", "cancelled"));
  EXPECT_EQ(eventsOf("k", "cancelled")[0]["status"], "cancelled");
  EXPECT_FALSE(fs::exists(bridge->resumeDataPath("k")));
  ASSERT_TRUE(processUntil([&] { return bodiesLeft() == 0; }));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(eventsOf("k", "failed").empty());
}

TEST_F(BackgroundDownloadsTest, AStartWithoutItsRequiredFieldsIsRefusedWithoutAnEvent) {
  const fs::path target = destination("x.bin");
  const Value good = task("bad", "/x.bin", target);
  const auto without = [&](const char* key) {
    Value map = good;
    map.erase(key);
    return map;
  };
  const auto with = [&](const char* key, Value value) {
    Value map = good;
    map[key] = std::move(value);
    return map;
  };
  const std::pair<const char*, Value> cases[] = {
      {"a list instead of a map", Value::array({good})},
      {"null", nullptr},
      {"no id", without("id")},
      {"no url", without("url")},
      {"no finalUrl", without("finalUrl")},
      {"no fileName", without("fileName")},
      {"no destinationPath", without("destinationPath")},
      {"fileName as a number", with("fileName", 3)},
      {"id as a number", with("id", 1)},
      {"url as null", with("url", nullptr)},
      {"finalUrl that does not parse", with("finalUrl", "http://exa mple.com/a b")},
      {"empty finalUrl", with("finalUrl", "")},
  };
  for (const auto& [name, arguments] : cases) {
    const QFuture<Value> answer = command("start", arguments);
    try {
      answer.result();
      ADD_FAILURE() << name << ": accepted";
    } catch (const channels::ChannelError& e) {
      EXPECT_EQ(e.code(), "invalid_args") << name;
      EXPECT_EQ(e.message(), "Missing download task fields") << name;
      EXPECT_TRUE(e.details().is_null()) << name;
    }
  }
  // A refused start leaves nothing behind to pause or cancel.
  command("cancel", Value{{"id", "bad"}});
  Resource one;
  one.content = Content::bytes("x");
  server.add("/x.bin", one);
  startOk(task("probe", "/x.bin", target));
  ASSERT_TRUE(waitForEnd("probe"));
  EXPECT_EQ(received.front()["id"], "probe") << "no event came before the first accepted start";
  EXPECT_TRUE(eventsOf("bad").empty());
  EXPECT_TRUE(server.requests_for("/x.bin").size() == 1u);

  const QFuture<Value> unknown = command("resume", Value{{"id", "probe"}});
  EXPECT_TRUE(host_testing::failsWith<channels::MissingPluginError>(unknown));
}

TEST_F(BackgroundDownloadsTest, EventsReportTheMapAsGivenAndSizesAsTheyCome) {
  server.add("/report.bin", generated(100 * 1024, 8, "\"r\""));
  const fs::path target = destination("nested/deeper/report.bin");
  fs::create_directories(target.parent_path());
  { std::ofstream(target) << "an older file"; }
  Value map = task("rep", "/report.bin", target, Value{{"X-A", "1"}, {"X-N", 2}});
  map["mimeType"] = 12;
  map["supportsResume"] = "yes";
  map["totalBytes"] = "-5";
  map["preferredConnectionCount"] = 4.9;
  startOk(map);
  const auto end = waitForEnd("rep");
  ASSERT_TRUE(end.has_value());
  ASSERT_EQ((*end)["type"], "completed") << end->dump();

  const Value first = eventsOf("rep").front();
  EXPECT_EQ(first["type"], "progress");
  EXPECT_EQ(first["status"], "downloading");
  EXPECT_EQ(first["url"], "https://link.example/report.bin");
  EXPECT_EQ(first["mimeType"], "application/octet-stream");
  EXPECT_EQ(first["supportsResume"], true);
  EXPECT_EQ(first["totalBytes"], -5);
  EXPECT_EQ(first["receivedBytes"], 0);
  EXPECT_EQ(first["preferredConnectionCount"], 4);
  EXPECT_FALSE(first.contains("etag"));
  EXPECT_TRUE(std::regex_match(first["createdAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ((*end)["totalBytes"], 100 * 1024);
  EXPECT_EQ((*end)["receivedBytes"], 100 * 1024);
  EXPECT_EQ((*end)["etag"], "\"r\"");
  EXPECT_EQ(sha256OfFile(target), sha256OfGenerated(8, 100 * 1024)) << "the older file is replaced";
  const mode_t umaskNow = ::umask(022);
  ::umask(umaskNow);
  EXPECT_EQ(modeOf(target), 0666u & ~umaskNow)
      << "a finished download is an ordinary file, not a private one";
  EXPECT_FALSE(server.requests_for("/report.bin")[0].header("X-A")) << "a header map with a number is no map";

  // Without an announced size, the finished file gives it.
  Resource chunked = generated(70 * 1024, 7);
  chunked.chunked = true;
  server.add("/chunked.bin", chunked);
  startOk(task("chunk", "/chunked.bin", destination("chunked.bin")));
  const auto chunkedEnd = waitForEnd("chunk");
  ASSERT_TRUE(chunkedEnd.has_value());
  ASSERT_EQ((*chunkedEnd)["type"], "completed") << chunkedEnd->dump();
  EXPECT_EQ((*chunkedEnd)["totalBytes"], 70 * 1024);
  for (const Value& event : eventsOf("chunk", "progress")) EXPECT_EQ(event["totalBytes"], 0);
}

TEST_F(BackgroundDownloadsTest, EventsWithoutAListenerAreLost) {
  Resource resource = generated(512 * 1024, 1);
  resource.faults.push_back(throttled(1, 1024 * 1024));
  server.add("/quiet.bin", resource);
  ASSERT_TRUE(awaitFinished(events.invokeMethod("cancel")));
  startOk(task("quiet", "/quiet.bin", destination("quiet.bin")));

  // The start's own event went while nobody listened; a new listener hears only what follows.
  listen();
  const auto end = waitForEnd("quiet");
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ((*end)["type"], "completed");
  for (const Value& event : eventsOf("quiet")) {
    EXPECT_GT(event["receivedBytes"].get<std::int64_t>(), 0) << event.dump();
  }
}

TEST_F(BackgroundDownloadsTest, RedirectsAreFollowedOverHttpAndHttpsOnly) {
  server.add("/target.bin", generated(20 * 1024, 4));
  const std::string first = server.add_redirect_chain("/hop", 3, server.url("/target.bin"));
  startOk(task("hops", first, destination("hops.bin")));
  const auto hops = waitForEnd("hops");
  ASSERT_TRUE(hops.has_value());
  ASSERT_EQ((*hops)["type"], "completed") << hops->dump();
  EXPECT_EQ(sha256OfFile(destination("hops.bin")), sha256OfGenerated(4, 20 * 1024));

  const fs::path secret = fs::path(folder.path().toStdString()) / "secret.txt";
  { std::ofstream(secret) << "local secret"; }
  server.add_redirect("/to-file", "file://" + secret.string());
  startOk(task("file", "/to-file", destination("file.bin")));
  const auto file = waitForEnd("file");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ((*file)["type"], "failed");
  EXPECT_FALSE(fs::exists(destination("file.bin")));

  Value ftp = task("ftp", "/x", destination("ftp.bin"));
  ftp["finalUrl"] = "ftp://127.0.0.1:1/x";
  startOk(ftp);
  const auto refused = waitForEnd("ftp");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ((*refused)["type"], "failed");
  EXPECT_FALSE((*refused)["errorMessage"].get<std::string>().empty());
  EXPECT_EQ(bodiesLeft(), 0u);
}

TEST_F(BackgroundDownloadsTest, ATransferThatReceivesNothingForTheIdleLimitFails) {
  startBridge(std::chrono::seconds(1));
  listen();
  Resource resource;
  resource.content = Content::generated(1 * kMiB, 2);
  Fault stall;
  stall.stall_after_body_bytes = 64 * 1024;
  resource.faults.push_back(stall);
  server.add("/stall.bin", resource);
  startOk(task("idle", "/stall.bin", destination("stall.bin")));
  const auto end = waitForEnd("idle");
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ((*end)["type"], "failed");
  EXPECT_FALSE(fs::exists(destination("stall.bin")));
}

TEST_F(BackgroundDownloadsTest, TheProxyOfTheReservedHeaderCarriesTheRequest) {
  kestrin::testing::HttpProxy proxy("proxyuser", "proxypass");
  server.add("/via.bin", generated(30 * 1024, 3));

  startOk(task("via", "/via.bin", destination("via.bin"), Value{{"__kestrin_proxy_url", proxy.url()}}));
  const auto through = waitForEnd("via");
  ASSERT_TRUE(through.has_value());
  ASSERT_EQ((*through)["type"], "completed") << through->dump();
  EXPECT_EQ(sha256OfFile(destination("via.bin")), sha256OfGenerated(3, 30 * 1024));
  ASSERT_EQ(server.requests_for("/via.bin").size(), 1u);
  EXPECT_FALSE(hasHeaderNamed(server.requests_for("/via.bin")[0], "__kestrin_proxy_url"));

  // Wrong proxy credentials: the proxy refuses, and nothing goes around it to the server.
  const std::string wrong = "http://proxyuser:wrong@127.0.0.1:" + std::to_string(proxy.port());
  startOk(task("refused", "/via.bin", destination("refused.bin"), Value{{"__KESTRIN_PROXY_URL", wrong}}));
  const auto refused = waitForEnd("refused");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ((*refused)["type"], "failed");
  // tinyproxy answers a plain request without valid credentials with 401, not 407.
  EXPECT_THAT((*refused)["errorMessage"].get<std::string>(), ::testing::AnyOf("HTTP 401", "HTTP 407"));
  EXPECT_EQ(server.requests_for("/via.bin").size(), 1u);
}

TEST(BackgroundDownloadFolders, ResumeFilesLiveInTheUsersCacheFolder) {
  QTemporaryDir cache;
  const QByteArray before = qgetenv("XDG_CACHE_HOME");
  qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
  EXPECT_EQ(BackgroundDownloadBridge::defaultBaseFolder(), cache.path() + QStringLiteral("/kestrin"));
  if (before.isEmpty()) {
    qunsetenv("XDG_CACHE_HOME");
  } else {
    qputenv("XDG_CACHE_HOME", before);
  }

  channels::Messenger messenger;
  BackgroundDownloadBridge bridge(messenger.host());
  EXPECT_EQ(bridge.resumeDataPath(""), fs::path(BackgroundDownloadBridge::defaultBaseFolder().toStdString()) /
                                           "KestrinResumeData" / "download.resume");
}

}  // namespace
