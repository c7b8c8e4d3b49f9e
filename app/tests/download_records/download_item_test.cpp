/*
 * Checks how a DownloadItem computes progress, changes state, copies itself and turns into a
 * database row and back, and how ISO date texts are written and read. Most item tests start from
 * the sample() item or its row, change the values under test through copyWith or a map insert, and
 * compare the result with literal expectations, so a change to sample() can shift several tests.
 * State changes return new items, which lets one base item be reused. Row tests separate columns
 * whose bad values throw RecordReadError from columns that fall back to a default. The
 * daylight-saving test changes the process time zone and puts it back, because the other tests
 * build local times.
 */
#include "download/domain/download_item.h"

#include <gtest/gtest.h>

#include <QString>

#include <ctime>

using namespace kestrin;

namespace {

// Builds a local time, since no zone is given, on one fixed day. Local matters here: such times
// are stored without a zone suffix.
QDateTime at(int h, int m, int s, int ms = 0) { return QDateTime(QDate(2025, 3, 4), QTime(h, m, s, ms)); }

// A download at 400 of 1000 bytes, with no error, tag, schedule or task set. The odd milliseconds,
// 123 and 7, would expose a row format that rounds to seconds.
DownloadItem sample() {
  return DownloadItem({.id = "0b7c9f8e-1f2a-4c3d-9e8f-112233445566",
                       .url = "https://files.example.test/a.zip?token=1",
                       .finalUrl = "https://cdn.example.test/a.zip",
                       .fileName = "a.zip",
                       .mimeType = "application/zip",
                       .totalBytes = 1000,
                       .receivedBytes = 400,
                       .status = DownloadStatus::downloading,
                       .createdAt = at(8, 0, 0, 123),
                       .updatedAt = at(8, 5, 1, 7),
                       .destinationPath = "/home/u/Downloads/a.zip",
                       .supportsResume = true});
}

// The row the store would hand back for sample(): every value as SQLite types it.
QVariantMap sampleRow() { return sample().toMap(); }

}  // namespace

// A size of 0 or below counts as unknown and gives 0.0 unless the item is completed, which gives
// 1.0. A known size gives the ratio held within 0 and 1: 50/200 is 0.25, 150/100 becomes 1.0 and
// -5/200 becomes 0.0.
TEST(DownloadItemProgress, FollowsSizeAndStatus) {
  struct Case {
    qint64 total, received;
    DownloadStatus status;
    double expected;
  } cases[] = {
      {0, 0, DownloadStatus::completed, 1.0},  {0, 50, DownloadStatus::downloading, 0.0},
      {-1, 5, DownloadStatus::paused, 0.0},    {100, 150, DownloadStatus::downloading, 1.0},
      {200, 50, DownloadStatus::paused, 0.25}, {200, -5, DownloadStatus::failed, 0.0},
  };
  for (const auto& c : cases) {
    // The zero total must really replace the sample's 1000. If copyWith took 0 as "not given", the
    // case 0/50 would yield 0.05 instead of 0.0.
    const auto item =
        sample().copyWith({.totalBytes = c.total, .receivedBytes = c.received, .status = c.status});
    EXPECT_DOUBLE_EQ(item.progress(), c.expected) << c.total << "/" << c.received;
  }
}

// With a known size, completed() raises the received count to it, 480 to 500. With size 0 there is
// nothing to fill from, so 1234 stays and the total remains 0. An earlier error is dropped in the
// process.
TEST(DownloadItemStateChanges, CompletedFillsKnownSizeOnly) {
  auto unknown = sample().copyWith({.totalBytes = 0, .receivedBytes = 1234, .errorMessage = "x"}).completed();
  EXPECT_EQ(unknown.receivedBytes(), 1234);
  EXPECT_EQ(unknown.totalBytes(), 0);
  EXPECT_EQ(unknown.status(), DownloadStatus::completed);
  EXPECT_FALSE(unknown.errorMessage());

  auto known = sample().copyWith({.totalBytes = 500, .receivedBytes = 480}).completed();
  EXPECT_EQ(known.receivedBytes(), 500);
}

// With total 100, a count of 150 is stored as 100 and -3 as 0. With total 0 or -1 there is no
// upper bound to trust, and the count is stored as it came, even -3.
TEST(DownloadItemStateChanges, WithProgressClampsOnlyAgainstAKnownSize) {
  struct Case {
    qint64 received, total, stored;
  } cases[] = {{150, 100, 100}, {-3, 100, 0}, {70, 100, 70}, {150, 0, 150}, {-3, 0, -3}, {9, -1, 9}};
  for (const auto& c : cases) {
    // Starting from a failed item shows that a progress report also moves the status back to
    // downloading and clears the error. The false argument overwrites the sample's supportsResume
    // of true.
    const auto item = sample().failed("boom").withProgress(c.received, false, c.total);
    EXPECT_EQ(item.receivedBytes(), c.stored) << c.received << " of " << c.total;
    EXPECT_EQ(item.totalBytes(), c.total);
    EXPECT_EQ(item.status(), DownloadStatus::downloading);
    EXPECT_FALSE(item.supportsResume());
    EXPECT_FALSE(item.errorMessage());
  }
  // The values are index, first byte, last byte, downloaded bytes and speed.
  const std::vector<DownloadPartProgress> parts{{0, 0, 99, 10, 5}};
  // The call passes no speed, so the 77 set just before must survive the progress update.
  const auto withExtras =
      sample()
          .copyWith({.bytesPerSecond = 77})
          .withProgress(10, true, 100,
                        {.connectionCount = 4, .connectionParts = parts, .tempPath = "/t.part"});
  EXPECT_EQ(withExtras.connectionCount(), 4);
  EXPECT_EQ(withExtras.connectionParts(), parts);
  EXPECT_EQ(withExtras.tempPath(), QString("/t.part"));
  EXPECT_EQ(withExtras.bytesPerSecond(), 77);
}

// The operations differ in what they leave alone. resumed() goes to pending and clears the error
// but keeps the speed, paused() zeroes the speed but keeps the error, and pausing() resets both.
TEST(DownloadItemStateChanges, EachOperationWritesItsFields) {
  // Carries both a speed and an error, so a field that is wrongly kept or wrongly cleared shows
  // up.
  const auto base = sample().copyWith({.bytesPerSecond = 900, .errorMessage = "old"});
  EXPECT_EQ(base.resumed().status(), DownloadStatus::pending);
  EXPECT_FALSE(base.resumed().errorMessage());
  EXPECT_EQ(base.resumed().bytesPerSecond(), 900);

  EXPECT_EQ(base.failed("net down").status(), DownloadStatus::failed);
  EXPECT_EQ(base.failed("net down").errorMessage(), QString("net down"));

  EXPECT_EQ(base.paused().status(), DownloadStatus::paused);
  EXPECT_EQ(base.paused().bytesPerSecond(), 0);
  EXPECT_EQ(base.paused().errorMessage(), QString("old"));

  EXPECT_EQ(base.pausing().status(), DownloadStatus::pausing);
  EXPECT_EQ(base.pausing().bytesPerSecond(), 0);
  EXPECT_FALSE(base.pausing().errorMessage());
}

// An omitted field in copyWith means "keep", so removing an optional value needs its own flag.
// When a new value and the flag arrive together, the flag wins.
TEST(DownloadItemCopyWith, ClearFlagsWinAndEveryCopyIsStamped) {
  const auto base = sample().copyWith({.errorMessage = "e", .scheduledAt = at(23, 0, 0)});
  const auto cleared = base.copyWith(
      {.errorMessage = "new", .scheduledAt = at(22, 0, 0), .clearError = true, .clearScheduledAt = true});
  EXPECT_FALSE(cleared.errorMessage());
  EXPECT_FALSE(cleared.scheduledAt());

  const auto untouched = base.copyWith({});
  EXPECT_EQ(untouched.errorMessage(), QString("e"));
  EXPECT_EQ(untouched.scheduledAt(), at(23, 0, 0));
  // Even an empty copy gets a new updatedAt. The test does not choose that stamp, so it can merely
  // require one later than the sample's, while createdAt must stay put.
  EXPECT_GT(untouched.updatedAt(), sample().updatedAt());
  EXPECT_EQ(untouched.createdAt(), sample().createdAt());

  // The second argument replaces the automatic stamp, which makes an exact comparison possible.
  const auto stamped = base.copyWith({.tag = "work"}, at(12, 0, 0));
  EXPECT_EQ(stamped.updatedAt(), at(12, 0, 0));
  EXPECT_EQ(stamped.tag(), QString("work"));
}

// The last byte is inclusive, so 0 to 99 is 100 bytes and 100 to 99 is empty. A reversed range
// such as 200 to 50 also counts as 0 rather than going negative. The widest range would overflow a
// signed 64-bit subtraction, so its length is capped at 2^62.
TEST(DownloadPartProgressValues, LengthAndProgressAreBounded) {
  struct Case {
    DownloadPartProgress part;
    qint64 total;
    double progress;
  } cases[] = {
      {{0, 0, 99, 50, 0}, 100, 0.5},
      {{1, 100, 99, 0, 0}, 0, 0.0},
      {{2, 200, 50, 10, 0}, 0, 0.0},
      {{3, 0, 9, 20, 0}, 10, 1.0},
      {{4, 0, 9, -5, 0}, 10, 0.0},
      {{5, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), 1, 0},
       qint64(1) << 62,
       0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.part.totalBytes(), c.total) << c.part.index;
    // The tolerance covers the capped case, where 1 byte of 2^62 is a tiny fraction above zero.
    EXPECT_NEAR(c.part.progress(), c.progress, 1e-12) << c.part.index;
  }
}

TEST(DownloadItemRow, EveryFieldSurvivesARoundTrip) {
  // The values are picked to differ from what a lost column would read as: preferMp4 is false
  // because it defaults to true, and the largest qint64 would lose digits if it passed through a
  // double. The received count of -7 must come back unclamped, and all three tasks must survive
  // although the kind is hls.
  const auto full = DownloadItem({
      .id = "id-1",
      .url = "https://a.test/v?x=1",
      .finalUrl = "https://b.test/v",
      .fileName = "v.mp4",
      .mimeType = "video/mp4",
      .totalBytes = std::numeric_limits<qint64>::max(),
      .receivedBytes = -7,
      .status = DownloadStatus::merging,
      .createdAt = at(1, 2, 3, 4),
      .updatedAt = QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7, 890), Qt::UTC),
      .destinationPath = "/d/v.mp4",
      .supportsResume = true,
      .kind = DownloadKind::hls,
      .mediaTask = MediaMergeTask{.title = "T",
                                  .quality = "1080p",
                                  .source = "S",
                                  .videoUrl = "https://v.test/v",
                                  .audioUrl = "https://v.test/a",
                                  .videoBytes = 10,
                                  .audioBytes = 20,
                                  .mimeType = "video/webm",
                                  .referer = "https://r.test/"},
      .ytdlpTask = YtdlpTask{.pageUrl = "https://p.test/w",
                             .title = "Clip",
                             .quality = "720p",
                             .formatSelector = "bv*+ba",
                             .outputExtension = "mkv",
                             .extractAudio = true,
                             .estimatedBytes = 42,
                             .cookiesBrowser = "firefox:default",
                             .cookiesFile = "/c.txt",
                             .extractorArgs = {"youtube:player_client=web"},
                             .downloadSubtitles = true},
      .hlsTask = HlsDownloadTask{.playlistUrl = "https://h.test/m.m3u8",
                                 .title = "Live",
                                 .quality = "720p",
                                 .preferMp4 = false,
                                 .source = "page",
                                 .referer = "https://h.test/"},
      .requestHeaders = {{"User-Agent", "K"}, {"Accept", "*/*"}, {"A-Last", "z"}},
      .bytesPerSecond = 5000,
      .speedLimitBytesPerSecond = 1024,
      .connectionCount = 8,
      .preferredConnectionCount = 16,
      .connectionParts = {{0, 0, 49, 49, 3}, {1, 50, 99, 0, 0}},
      .etag = "\"abc\"",
      .lastModified = "Wed, 21 Oct 2015 07:28:00 GMT",
      .protocol = "h2",
      .tempPath = "/d/v.mp4.kestrin.part",
      .tag = "work",
      .errorMessage = "Lỗi mạng",
      .scheduledAt = at(23, 59, 59, 999),
      .isTemporary = true,
      .autoExtract = true,
      .debridProvider = "realDebrid",
      .expectedChecksum = "d41d8cd98f00b204e9800998ecf8427e",
      .checksumStatus = ChecksumStatus::mismatch,
  });
  const auto row = full.toMap();
  // The count catches an extra column, which the loop over kDownloadColumns would not notice.
  EXPECT_EQ(row.size(), 33);
  for (const char* col : kDownloadColumns) EXPECT_TRUE(row.contains(col)) << col;
  // The item's current speed is not stored, which is why the expected copy below sets it to 0. The
  // speeds inside connection_parts are stored.
  EXPECT_FALSE(row.contains("bytes_per_second"));
  // A local time is written without a suffix and a UTC time with "Z". Milliseconds are padded to
  // three digits, so 4 becomes .004.
  EXPECT_EQ(row["created_at"].toString(), "2025-03-04T01:02:03.004");
  EXPECT_EQ(row["updated_at"].toString(), "2025-03-04T05:06:07.890Z");
  // Headers keep their insertion order; sorting by name would put A-Last first.
  EXPECT_EQ(row["request_headers"].toString(), R"({"User-Agent":"K","Accept":"*/*","A-Last":"z"})");
  EXPECT_EQ(row["connection_parts"].toString(),
            R"([{"index":0,"startByte":0,"endByte":49,"downloadedBytes":49,"bytesPerSecond":3},)"
            R"({"index":1,"startByte":50,"endByte":99,"downloadedBytes":0,"bytesPerSecond":0}])");
  EXPECT_EQ(row["status"].toString(), "merging");
  EXPECT_EQ(row["supports_resume"].toLongLong(), 1);

  const auto back = DownloadItem::fromMap(row);
  auto expected = full.fields();
  expected.bytesPerSecond = 0;
  EXPECT_EQ(back.fields(), expected);
  // A time stored without a zone reads as the same local wall time, a "Z" time as UTC.
  EXPECT_NE(back.createdAt().timeSpec(), Qt::UTC);
  EXPECT_EQ(back.createdAt().offsetFromUtc(), full.createdAt().toLocalTime().offsetFromUtc());
  EXPECT_EQ(back.createdAt().time(), full.createdAt().toLocalTime().time());
  EXPECT_EQ(back.updatedAt().timeSpec(), Qt::UTC);

  // Unset values must survive as well: a missing task is stored as null, while empty headers and
  // parts are stored as "{}" and "[]".
  const auto minimal = DownloadItem::fromMap(sampleRow());
  EXPECT_EQ(minimal, sample());
  EXPECT_EQ(sampleRow()["media_task"], QVariant());
  EXPECT_EQ(sampleRow()["request_headers"].toString(), "{}");
  EXPECT_EQ(sampleRow()["connection_parts"].toString(), "[]");
}

// Bad values here must stop the read instead of turning into defaults. Numbers are not converted
// from text, so "12" fails for total_bytes, and optional columns such as tag still fail on a wrong
// type. Inside a task's JSON, a field of the wrong type throws too, such as a numeric videoUrl.
TEST(DownloadItemRow, RequiredValuesFailTheRead) {
  struct Case {
    const char* column;
    QVariant value;
  } cases[] = {
      {"id", QVariant()},
      {"url", QVariant::fromValue<qint64>(5)},
      {"total_bytes", QVariant("12")},
      {"received_bytes", QVariant(1.5)},
      {"status", QVariant("finished")},
      {"status", QVariant()},
      {"created_at", QVariant("yesterday")},
      {"updated_at", QVariant::fromValue<qint64>(1700000000)},
      {"request_headers", QVariant(R"({"a":"b")")},
      {"speed_limit_bytes_per_second", QVariant("fast")},
      {"connection_count", QVariant("4")},
      {"tag", QVariant::fromValue<qint64>(3)},
      {"scheduled_at", QVariant("soon")},
      {"hls_task", QVariant(R"({"playlistUrl":"https://h/m.m3u8","title":7})")},
      {"media_task", QVariant(R"({"videoUrl":5})")},
      {"ytdlp_task", QVariant(R"({"pageUrl":"p","formatSelector":"f","cookiesFile":false})")},
  };
  for (const auto& c : cases) {
    // A fresh row for each case leaves one bad column, so the exception can be blamed on it.
    auto row = sampleRow();
    row.insert(c.column, c.value);
    EXPECT_THROW(DownloadItem::fromMap(row), RecordReadError)
        << c.column << " = " << c.value.toString().toStdString();
  }
  // An absent required column fails the read, just as a null id does.
  auto missing = sampleRow();
  missing.remove("destination_path");
  EXPECT_THROW(DownloadItem::fromMap(missing), RecordReadError);
}

TEST(DownloadItemRow, LenientColumnsFallBack) {
  // An invalid QVariant removes the column, so read(column, QVariant()) tests a missing column,
  // not a null one.
  auto read = [](const char* column, QVariant value) {
    auto row = sampleRow();
    if (value.isValid())
      row.insert(column, value);
    else
      row.remove(column);
    return DownloadItem::fromMap(row);
  };
  // An unknown kind falls back to file, whereas an unknown status makes the read throw.
  EXPECT_EQ(read("kind", QVariant("torrent")).kind(), DownloadKind::file);
  EXPECT_EQ(read("kind", QVariant("ytdlp")).kind(), DownloadKind::ytdlp);
  EXPECT_EQ(read("kind", QVariant::fromValue<qint64>(2)).kind(), DownloadKind::file);
  EXPECT_EQ(read("checksum_status", QVariant("")).checksumStatus(), ChecksumStatus::none);
  EXPECT_EQ(read("checksum_status", QVariant("verified")).checksumStatus(), ChecksumStatus::verified);
  // A flag is true when the stored number equals 1, so 1.0 passes but 2 and the text "1" do not.
  EXPECT_FALSE(read("supports_resume", QVariant::fromValue<qint64>(2)).supportsResume());
  EXPECT_FALSE(read("supports_resume", QVariant("1")).supportsResume());
  EXPECT_TRUE(read("supports_resume", QVariant(1.0)).supportsResume());
  EXPECT_FALSE(read("is_temporary", QVariant()).isTemporary());
  EXPECT_EQ(read("connection_count", QVariant()).connectionCount(), 1);
  EXPECT_EQ(read("preferred_connection_count", QVariant()).preferredConnectionCount(), 0);

  // A header whose value is not a string is skipped and its neighbours are kept. Valid JSON that
  // is not an object, or a column that is not text, gives no headers at all.
  const auto headers = read("request_headers", QVariant(R"({"Cookie":"a=1","X-N":5,"Referer":"r"})"));
  EXPECT_EQ(headers.requestHeaders(), (HeaderMap{{"Cookie", "a=1"}, {"Referer", "r"}}));
  EXPECT_TRUE(read("request_headers", QVariant(R"(["a"])")).requestHeaders().isEmpty());
  EXPECT_TRUE(read("request_headers", QVariant::fromValue<qint64>(1)).requestHeaders().isEmpty());

  // The first part's "7" is read as 7 and its missing speed as 0. The second lacks endByte and is
  // dropped, the third has 10.5 rounded to 11 and its unreadable speed set to 0, and the bare 5 is
  // skipped. Parts 0 and 2 remain.
  const auto parts = read(
      "connection_parts",
      QVariant(R"([{"index":0,"startByte":0,"endByte":9,"downloadedBytes":"7"},)"
               R"({"index":1,"startByte":10,"downloadedBytes":0},)"
               R"({"index":2,"startByte":10.5,"endByte":19,"downloadedBytes":1,"bytesPerSecond":"x"},5])"));
  ASSERT_EQ(parts.connectionParts().size(), 2u);
  EXPECT_EQ(parts.connectionParts()[0], (DownloadPartProgress{0, 0, 9, 7, 0}));
  EXPECT_EQ(parts.connectionParts()[1], (DownloadPartProgress{2, 11, 19, 1, 0}));
  // Broken parts text yields an empty list, while broken header text throws.
  EXPECT_TRUE(read("connection_parts", QVariant("not json")).connectionParts().empty());
  EXPECT_TRUE(read("connection_parts", QVariant(R"({"index":0})")).connectionParts().empty());

  // A blank videoUrl means no task, and so does text that is not JSON. The blank check does not
  // alter a usable address, whose surrounding spaces are kept, as the next case shows.
  EXPECT_FALSE(read("media_task", QVariant(R"({"videoUrl":"   "})")).mediaTask());
  EXPECT_FALSE(read("media_task", QVariant("{broken")).mediaTask());
  EXPECT_FALSE(read("media_task", QVariant::fromValue<qint64>(1)).mediaTask());
  const auto media =
      read("media_task", QVariant(R"({"videoUrl":" https://v/v ","videoBytes":"12"})")).mediaTask();
  ASSERT_TRUE(media);
  EXPECT_EQ(media->videoUrl, " https://v/v ");
  EXPECT_EQ(media->videoBytes, 12);
  EXPECT_EQ(media->title, "Video");
  EXPECT_EQ(media->mimeType, "video/mp4");

  const auto hls = read("hls_task", QVariant(R"({"playlistUrl":"https://h/m.m3u8"})")).hlsTask();
  ASSERT_TRUE(hls);
  EXPECT_TRUE(hls->preferMp4);
  EXPECT_EQ(hls->title, "HLS Video");
  EXPECT_EQ(hls->quality, "HLS");
  EXPECT_FALSE(hls->referer);
  // A JSON false turns preferMp4 off; a 0 is not a boolean and leaves the default of true.
  EXPECT_FALSE(read("hls_task", QVariant(R"({"playlistUrl":"u","preferMp4":false})")).hlsTask()->preferMp4);
  EXPECT_TRUE(read("hls_task", QVariant(R"({"playlistUrl":"u","preferMp4":0})")).hlsTask()->preferMp4);
}

// The compact texts the store writes are read without the JSON parser; every other shape must
// read exactly as the parser reads it.
TEST(DownloadItemRow, CompactAndOtherJsonShapesReadAlike) {
  auto read = [](const char* column, const char* text) {
    auto row = sampleRow();
    row.insert(column, QString::fromUtf8(text));
    return DownloadItem::fromMap(row);
  };
  // Covers spacing, escapes, skipped non-string values and non-ASCII text. With a repeated name
  // the last value wins, so "A" given as 1 and then 2 reads as 2.
  struct HeaderCase {
    const char* text;
    HeaderMap expected;
  } headerCases[] = {
      {R"({})", {}},
      {R"({"A":"1","B":"x y"})", {{"A", "1"}, {"B", "x y"}}},
      {R"( { "A" : "1" , "B":"2" } )", {{"A", "1"}, {"B", "2"}}},
      {R"({"A":"q\"uote","B":"\u00e9"})", {{"A", "q\"uote"}, {"B", "\u00e9"}}},
      {R"({"A":"1","A":"2"})", {{"A", "2"}}},
      {R"({"A":"1","N":5,"T":true})", {{"A", "1"}}},
      {"{\"A\":\"\u00fc\u4e2d\"}", {{"A", "\u00fc\u4e2d"}}},
  };
  for (const auto& c : headerCases)
    EXPECT_EQ(read("request_headers", c.text).requestHeaders(), c.expected) << c.text;
  // This is an ordinary literal, not a raw one, so \t puts a real tab inside the JSON string. The
  // quick reading of compact text must refuse what the parser refuses, as with the trailing comma
  // below.
  EXPECT_THROW(read("request_headers", "{\"A\":\"tab\there\"}"), RecordReadError)
      << "a raw control character is not JSON";
  EXPECT_THROW(read("request_headers", R"({"A":"1",})"), RecordReadError);

  // A part without downloadedBytes is dropped alone, but a syntax error such as 01 or trailing
  // text empties the whole list. A repeated index takes the last value, 2.6 rounds to 3, and the
  // 19-digit endByte must stay exact, which a double could not manage.
  struct PartCase {
    const char* text;
    std::vector<DownloadPartProgress> expected;
  } partCases[] = {
      {R"([])", {}},
      {R"([{"index":0,"startByte":0,"endByte":9,"downloadedBytes":4,"bytesPerSecond":2}])",
       {{0, 0, 9, 4, 2}}},
      {R"([ {"endByte":9, "index":1,"startByte":-3,"downloadedBytes":0} ])", {{1, -3, 9, 0, 0}}},
      {R"([{"index":0,"startByte":0,"endByte":9},{"index":1,"startByte":0,"endByte":9,"downloadedBytes":1}])",
       {{1, 0, 9, 1, 0}}},
      {R"([{"index":0,"startByte":0,"endByte":9,"downloadedBytes":1,"index":7}])", {{7, 0, 9, 1, 0}}},
      {R"([{"index":0,"startByte":0,"endByte":9,"downloadedBytes":"5"}])", {{0, 0, 9, 5, 0}}},
      {R"([{"index":0,"startByte":0,"endByte":9,"downloadedBytes":2.6}])", {{0, 0, 9, 3, 0}}},
      {R"([{"index":0,"startByte":0,"endByte":1234567890123456789,"downloadedBytes":0}])",
       {{0, 0, 1234567890123456789LL, 0, 0}}},
      {R"([{"index":0,"startByte":0,"endByte":9,"downloadedBytes":1,"extra":1}])", {{0, 0, 9, 1, 0}}},
      {R"([{"index":01,"startByte":0,"endByte":9,"downloadedBytes":1}])", {}},
      {R"([{"index":0,"startByte":0,"endByte":9,"downloadedBytes":1}] x)", {}},
  };
  for (const auto& c : partCases)
    EXPECT_EQ(read("connection_parts", c.text).connectionParts(), c.expected) << c.text;
}

// Local times are read through an offset kept per hour of the clock; around a daylight-saving
// switch each must still name the instant the time zone gives it.
TEST(IsoDateTime, LocalTimesAroundADaylightSavingSwitchNameTheirInstant) {
  const QByteArray previous = qgetenv("TZ");
  qputenv("TZ", "Europe/Berlin");
  // Makes the C library pick up the changed TZ before local times are computed.
  tzset();
  // In Berlin the clock jumps from 02:00 to 03:00 on 30 March, so the first two texts are one
  // millisecond apart. On 26 October it goes back from 03:00 to 02:00, so 02:30 occurs twice.
  for (const char* text : {"2025-03-30T01:59:59.999", "2025-03-30T03:00:00.000", "2025-03-30T03:30:00.000",
                           "2025-10-26T01:30:00.000", "2025-10-26T02:30:00.000", "2025-10-26T03:00:00.000",
                           "2025-10-26T03:30:00.000", "2025-07-01T12:00:00.000", "2025-12-01T12:00:00.000"}) {
    // Qt's own parser serves as the reference, so for the repeated 02:30 both must settle on the
    // same one of the two instants.
    const QDateTime local = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
    const auto read = parseIsoDateTime(QString::fromLatin1(text));
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(read->toMSecsSinceEpoch(), local.toMSecsSinceEpoch()) << text;
    EXPECT_EQ(isoDateTimeText(*read), QString::fromLatin1(text)) << "written back as it was read";
  }
  // A null value means TZ was not set at all, which is restored by unsetting it rather than by
  // storing an empty text.
  if (previous.isNull()) {
    qunsetenv("TZ");
  } else {
    qputenv("TZ", previous);
  }
  tzset();
}

TEST(IsoDateTime, WritesPlatformFormAndReadsCommonForms) {
  EXPECT_EQ(isoDateTimeText(at(9, 5, 7)), "2025-03-04T09:05:07.000");
  // Years beyond 9999 are written with a sign and six digits.
  EXPECT_EQ(isoDateTimeText(QDateTime(QDate(12345, 1, 2), QTime(0, 0), Qt::UTC)),
            "+012345-01-02T00:00:00.000Z");
  // Digits past the millisecond are cut, so .123456 becomes 123 ms, while .5 means 500 ms. An
  // offset is subtracted to reach UTC: 09:05:07+02:00 is 07:05:07Z. An impossible date such as 30
  // February gives no value instead of rolling into March.
  struct Case {
    const char* text;
    std::optional<QDateTime> expected;
  } cases[] = {
      {"2025-03-04T09:05:07.000", at(9, 5, 7)},
      {"2025-03-04T09:05:07.123456", at(9, 5, 7, 123)},
      {"2025-03-04 09:05:07", at(9, 5, 7)},
      {"2025-03-04T09:05:07.5Z", QDateTime(QDate(2025, 3, 4), QTime(9, 5, 7, 500), Qt::UTC)},
      {"2025-03-04T09:05:07+02:00", QDateTime(QDate(2025, 3, 4), QTime(7, 5, 7), Qt::UTC)},
      {"2025-02-30T00:00:00", std::nullopt},
      {"", std::nullopt},
      {"noon", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseIsoDateTime(c.text), c.expected) << c.text;
}
