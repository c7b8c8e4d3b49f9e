// How the background downloads read the app's start map and name resume files.
#include "background_download_task.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <cstdint>
#include <limits>
#include <string>

using namespace kestrin;
using namespace kestrin::host;
using channels::Value;

namespace {

// Checks how loosely typed values become download tasks and how tasks become event maps again. The
// tests feed hand-built maps to `downloadTask`, which relies on tolerant reading: a value of the
// wrong type falls back to a default instead of failing the task. Number reading is pinned down
// separately through a table of cases. A task read from the full map is then passed to `eventMap`,
// whose key order and optional keys are compared. The last tests cover the text helpers for file
// names and time stamps.
struct Int64Case {
  const char* name;
  Value value;
  // Zero is also the result for input that can't be read, so a caller can't tell it from a real 0.
  std::int64_t expected;
};

TEST(BackgroundDownloadTask, Int64ReadsEachShapeOfNumber) {
  // Out-of-range values give 0 rather than wrapping or clamping: 9223372036854775808 is one past
  // the largest signed value, and 1e19 is beyond it too. Text is stricter than real numbers: 12.9
  // is cut to 12, but "12.5" gives 0, because text may hold just one optional sign and ASCII
  // digits.
  const Int64Case cases[] = {
      {"integer", 42, 42},
      {"negative integer", -7, -7},
      {"largest integer", std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()},
      {"unsigned beyond 64-bit signed", std::uint64_t{9223372036854775808ull}, 0},
      {"fraction cut toward zero", 12.9, 12},
      {"negative fraction cut toward zero", -12.9, -12},
      {"real beyond range", 1e19, 0},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), 0},
      {"digits", "1234", 1234},
      {"plus sign", "+42", 42},
      {"minus sign", "-42", -42},
      {"smallest as text", "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"largest as text", "9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"one beyond the largest", "9223372036854775808", 0},
      {"one below the smallest", "-9223372036854775809", 0},
      {"sign only", "+", 0},
      {"two signs", "+-1", 0},
      {"space around", " 12", 0},
      {"fraction as text", "12.5", 0},
      {"exponent", "1e3", 0},
      {"hex", "0x10", 0},
      {"non-ASCII digits", "\xd9\xa1\xd9\xa2", 0},
      {"empty text", "", 0},
      {"null", nullptr, 0},
      {"boolean", true, 0},
      {"list", Value::array({1}), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(int64(c.value), c.expected) << c.name;
  }
}

// Values here differ from the defaults, so a test can tell a value that was read from one that was
// filled in. The odd shapes, such as a count as text and one with a fraction, are deliberate
// input.
Value fullMap() {
  return Value{{"id", "d1"},
               {"url", "https://files.example/a.iso"},
               {"finalUrl", "https://cdn.files.example/a.iso"},
               {"fileName", "a.iso"},
               {"destinationPath", "/tmp/a.iso"},
               {"mimeType", "application/x-iso9660-image"},
               {"totalBytes", "+100"},
               {"receivedBytes", 5.7},
               {"createdAt", "2026-01-02T03:04:05Z"},
               {"updatedAt", "2026-01-02T03:04:06Z"},
               {"supportsResume", false},
               {"preferredConnectionCount", 8},
               {"requestHeaders", {{"X-B", "2"}, {"X-A", "1"}}},
               {"etag", "\"e\""},
               {"lastModified", "Tue, 01 Dec 2026 10:00:00 GMT"}};
}

TEST(BackgroundDownloadTask, ReadsEveryFieldOfAFullMap) {
  // The second argument stands in for missing times; `createdAt` below must show the map's own
  // text instead.
  const auto task = downloadTask(fullMap(), "now");
  ASSERT_TRUE(task.has_value());
  EXPECT_EQ(task->id, "d1");
  EXPECT_EQ(task->finalUrl, "https://cdn.files.example/a.iso");
  EXPECT_EQ(task->mimeType, "application/x-iso9660-image");
  // The text "+100" is read as 100, and the real 5.7 on the next line is cut to 5.
  EXPECT_EQ(task->totalBytes, 100);
  EXPECT_EQ(task->receivedBytes, 5);
  EXPECT_EQ(task->createdAt, "2026-01-02T03:04:05Z");
  EXPECT_FALSE(task->supportsResume);
  EXPECT_EQ(task->preferredConnectionCount, 8);
  // X-B stays ahead of X-A, so headers keep the order they were given in; a sorted container would
  // break this.
  EXPECT_EQ(task->requestHeaders, (HeaderList{{"X-B", "2"}, {"X-A", "1"}}));
  EXPECT_EQ(task->etag, "\"e\"");
  EXPECT_EQ(task->lastModified, "Tue, 01 Dec 2026 10:00:00 GMT");
}

TEST(BackgroundDownloadTask, OptionalKeysOfAnotherTypeTakeTheirDefaults) {
  Value map = fullMap();
  map["mimeType"] = 3;
  map["totalBytes"] = "12a";
  map.erase("receivedBytes");
  // A number in `createdAt` and a missing `updatedAt` both lead to the time passed to
  // `downloadTask`.
  map["createdAt"] = 5;
  map.erase("updatedAt");
  // The text "no" isn't read as a boolean, so the default of true applies, although the full map
  // had false.
  map["supportsResume"] = "no";
  map["preferredConnectionCount"] = nullptr;
  map["requestHeaders"] = {{"X-A", "1"}, {"X-N", 2}};
  map["etag"] = 1;
  map.erase("lastModified");

  const auto task = downloadTask(map, "2026-12-26T21:00:00Z");
  ASSERT_TRUE(task.has_value());
  EXPECT_EQ(task->mimeType, "application/octet-stream");
  EXPECT_EQ(task->totalBytes, 0);
  EXPECT_EQ(task->receivedBytes, 0);
  EXPECT_EQ(task->createdAt, "2026-12-26T21:00:00Z");
  EXPECT_EQ(task->updatedAt, "2026-12-26T21:00:00Z");
  EXPECT_TRUE(task->supportsResume);
  EXPECT_EQ(task->preferredConnectionCount, 0);
  EXPECT_TRUE(task->requestHeaders.empty()) << "one value that is not text drops the whole map";
  EXPECT_FALSE(task->etag.has_value());
  EXPECT_FALSE(task->lastModified.has_value());

  // A list in place of a map also yields no headers, even though its one entry is text.
  map["requestHeaders"] = Value::array({"X-A"});
  EXPECT_TRUE(downloadTask(map, "now")->requestHeaders.empty());
}

// An empty text still counts as present, so the task is built; callers can't rely on `id` or
// `destinationPath` being non-empty.
TEST(BackgroundDownloadTask, EmptyTextsOfRequiredKeysAreAccepted) {
  Value map = fullMap();
  map["id"] = "";
  map["destinationPath"] = "";
  EXPECT_TRUE(downloadTask(map, "now").has_value());
}

TEST(BackgroundDownloadTask, EventMapKeepsItsKeyOrderAndOptionalKeys) {
  auto task = downloadTask(fullMap(), "now");
  ASSERT_TRUE(task.has_value());
  // The order comes from `eventMap`, not from the input: `destinationPath` follows `fileName` in
  // the full map but comes after `updatedAt` here.
  const Value withAll = eventMap(*task, "failed", "failed", std::string("HTTP 500"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : withAll.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"type",
                                            "id",
                                            "url",
                                            "finalUrl",
                                            "fileName",
                                            "mimeType",
                                            "totalBytes",
                                            "receivedBytes",
                                            "status",
                                            "createdAt",
                                            "updatedAt",
                                            "destinationPath",
                                            "supportsResume",
                                            "connectionCount",
                                            "preferredConnectionCount",
                                            "connectionParts",
                                            "protocol",
                                            "etag",
                                            "lastModified",
                                            "errorMessage"}));
  // Stays 1 although the task prefers 8 connections.
  EXPECT_EQ(withAll["connectionCount"], 1);
  EXPECT_EQ(withAll["connectionParts"], Value::array());
  EXPECT_EQ(withAll["protocol"], "urlsession-background");
  EXPECT_EQ(withAll["errorMessage"], "HTTP 500");

  // With these unset and no error passed, the keys must be absent, not present with null.
  task->etag.reset();
  task->lastModified.reset();
  const Value bare = eventMap(*task, "progress", "downloading");
  EXPECT_FALSE(bare.contains("etag"));
  EXPECT_FALSE(bare.contains("lastModified"));
  EXPECT_FALSE(bare.contains("errorMessage"));
  EXPECT_EQ(bare["type"], "progress");
  EXPECT_EQ(bare["status"], "downloading");
}

TEST(BackgroundDownloadTask, SafeFileNameKeepsLettersOfAnyScriptAndReplacesTheRest) {
  // Each replaced scalar gives one "_" with no merging, so "//:" becomes "___" and a four-byte
  // emoji a single "_". Dots stay while slashes go, which leaves one path component. Different ids
  // can share a name: "a/b", "a:b" and "a b" all become "a_b".
  const std::pair<const char*, const char*> cases[] = {
      {"abc-DEF_12.x", "abc-DEF_12.x"},
      {"", "download"},
      {"a/b", "a_b"},
      {"a:b", "a_b"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"//:", "___"},
      {"a b", "a_b"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},                // é (letter)
      {"e\xcc\x81", "e\xcc\x81"},                                // e + combining acute (mark)
      {"\xe4\xb8\x8b\xe8\xbd\xbd", "\xe4\xb8\x8b\xe8\xbd\xbd"},  // CJK letters
      {"\xd9\xa3", "\xd9\xa3"},                                  // Arabic-Indic digit
      {"\xf0\x9f\x98\x80", "_"},                                 // one emoji: one scalar, one "_"
      {"a\xe2\x80\x94"
       "b",
       "a_b"},  // em dash
  };
  for (const auto& [id, expected] : cases) {
    EXPECT_EQ(safeFileName(id), expected) << id;
  }
}

TEST(BackgroundDownloadTask, TimeStampsAreUtcToTheSecond) {
  // The zone is 3600 seconds ahead of UTC, so 23:14:06.789 becomes 22:14:06; the milliseconds are
  // dropped, as rounding would give 07.
  const QDateTime time(QDate(2026, 12, 26), QTime(23, 14, 6, 789), QTimeZone(3600));
  EXPECT_EQ(isoTimestamp(time), "2026-12-26T22:14:06Z");
}

}  // namespace
