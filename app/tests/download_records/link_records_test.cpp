/*
 * Checks how proxy addresses, yt-dlp jobs and download metadata are read, written and compared,
 * using literal inputs and no network or disk. The proxy and job parsers answer unusable input
 * with an empty optional, while a job title of the wrong type raises RecordReadError. Where a
 * whole record is compared, an unexpected value in a field fails the test even if that field is
 * not named. The tests share no state.
 */
#include "download/application/download_metadata.h"
#include "download/application/proxy_config.h"
#include "download/application/ytdlp_task.h"

#include <gtest/gtest.h>

using namespace kestrin;

TEST(ParseProxyUrl, AcceptsOnlyUsableAddresses) {
  struct Case {
    const char* text;
    std::optional<ProxyConfig> expected;
  } cases[] = {
      {"socks5://alice:pa:ss@proxy.test",
       ProxyConfig{"socks5", "proxy.test", {}, "alice", "pa:ss", "socks5://alice:pa:ss@proxy.test"}},
      {"  http://proxy.test:8080  ",
       ProxyConfig{"http", "proxy.test", 8080, {}, {}, "http://proxy.test:8080"}},
      {"HTTPS://Proxy.Test:3128",
       ProxyConfig{"https", "proxy.test", 3128, {}, {}, "HTTPS://Proxy.Test:3128"}},
      {"socks5h://127.0.0.1:1080",
       ProxyConfig{"socks5h", "127.0.0.1", 1080, {}, {}, "socks5h://127.0.0.1:1080"}},
      {"http://bob@p.test", ProxyConfig{"http", "p.test", {}, "bob", {}, "http://bob@p.test"}},
      {"http://:secret@p.test", ProxyConfig{"http", "p.test", {}, {}, "secret", "http://:secret@p.test"}},
      {"http://u%40x:p%3Aw%40@[::1]:8118",
       ProxyConfig{"http", "::1", 8118, "u@x", "p:w@", "http://u%40x:p%3Aw%40@[::1]:8118"}},
      {"ftp://proxy.test:21", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"http://", std::nullopt},
      {"http:///path", std::nullopt},
      {"proxy.test:8080", std::nullopt},
      {"socks4://proxy.test", std::nullopt},
      {"http://proxy.test:99999", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parseProxyUrl(QString::fromUtf8(c.text));
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST(ParseProxyUrl, SocksSchemesAndDefaultPorts) {
  EXPECT_TRUE(parseProxyUrl("socks5://h")->isSocks());
  EXPECT_TRUE(parseProxyUrl("socks5h://h")->isSocks());
  EXPECT_FALSE(parseProxyUrl("https://h")->isSocks());
  // An address without a port falls back by scheme: 1080 for socks5, 80 for https as well as http.
  EXPECT_EQ(parseProxyUrl("socks5://h")->effectivePort(), 1080);
  EXPECT_EQ(parseProxyUrl("https://h")->effectivePort(), 80);
  EXPECT_EQ(httpFindProxyDirective(*parseProxyUrl("http://proxy.test")), "PROXY proxy.test:80");
  // User name and password are left out of the directive.
  EXPECT_EQ(httpFindProxyDirective(*parseProxyUrl("http://u:p@proxy.test:3128")), "PROXY proxy.test:3128");
}

TEST(YtdlpTaskMap, ReadsWithDefaultsAndRejectsIncompleteJobs) {
  const auto minimal = YtdlpTask::fromMap(QString(R"({"pageUrl":"https://p/w","formatSelector":"best"})"));
  ASSERT_TRUE(minimal);
  // Comparing with a job built from the same two fields shows that the rest kept their defaults;
  // the literals below then pin three of those defaults.
  EXPECT_EQ(*minimal, (YtdlpTask{.pageUrl = "https://p/w", .formatSelector = "best"}));
  EXPECT_EQ(minimal->title, "YouTube");
  EXPECT_EQ(minimal->quality, "MP4");
  EXPECT_EQ(minimal->outputExtension, "mp4");

  struct Case {
    const char* json;
    bool present;
  } rejected[] = {
      {R"({"pageUrl":"https://p/w"})", false}, {R"({"pageUrl":"  ","formatSelector":"b"})", false},
      {R"({"formatSelector":"b"})", false},    {R"(["pageUrl"])", false},
      {R"({"pageUrl":"x",)", false},           {"", false},
  };
  // Blank counts as missing, so a pageUrl of two spaces is refused like an absent one. Malformed
  // JSON, a top-level array and empty text also give an empty optional, not an exception.
  for (const auto& c : rejected)
    EXPECT_EQ(YtdlpTask::fromMap(QString(c.json)).has_value(), c.present) << c.json;

  const auto odd = YtdlpTask::fromMap(
      QString(R"({"pageUrl":"p","formatSelector":"f","extractAudio":1,"downloadSubtitles":"true",)"
              R"("estimatedBytes":12.5,"extractorArgs":"  youtube:lang=en  "})"));
  ASSERT_TRUE(odd);
  // Neither 1 nor "true" is taken as a boolean, so both flags stay false. The estimate 12.5 rounds
  // to 13, and a lone string becomes a one-entry list after trimming.
  EXPECT_FALSE(odd->extractAudio);
  EXPECT_FALSE(odd->downloadSubtitles);
  EXPECT_EQ(odd->estimatedBytes, 13);
  EXPECT_EQ(odd->extractorArgs, QStringList{"youtube:lang=en"});

  const auto list = YtdlpTask::fromMap(QString(
      R"({"pageUrl":"p","formatSelector":"f","extractorArgs":[" a ","",3,"b"],"estimatedBytes":"x"})"));
  // Blank entries and the number 3 are dropped, and " a " is trimmed.
  EXPECT_EQ(list->extractorArgs, (QStringList{"a", "b"}));
  EXPECT_EQ(list->estimatedBytes, 0);

  EXPECT_THROW(YtdlpTask::fromMap(QString(R"({"pageUrl":"p","formatSelector":"f","title":1})")),
               RecordReadError);
}

TEST(YtdlpTaskMap, WritesAllElevenKeysAndReadsThemBack) {
  const YtdlpTask task{.pageUrl = "https://p/w",
                       .formatSelector = "ba",
                       .outputExtension = "mp3",
                       .extractAudio = true,
                       .extractorArgs = {"x"}};
  const auto map = task.toMap();
  // Key order is part of the expected text, and unset optionals are written as null rather than
  // omitted.
  EXPECT_EQ(compactJson(map),
            R"({"pageUrl":"https://p/w","title":"YouTube","quality":"MP4","formatSelector":"ba",)"
            R"("outputExtension":"mp3","extractAudio":true,"estimatedBytes":0,"cookiesBrowser":null,)"
            R"("cookiesFile":null,"extractorArgs":["x"],"downloadSubtitles":false})");
  EXPECT_EQ(YtdlpTask::fromMap(map), task);
}

TEST(DownloadMetadataErrors, CarryFixedTexts) {
  using C = DownloadMetadataErrorCode;
  // One code yields two texts: the URL exception keeps the wording for invalidUrl and
  // unsupportedScheme but folds the other listed codes into "Invalid download URL".
  struct Case {
    C code;
    std::optional<int> status;
    const char* metadataText;
    const char* urlText;
  } cases[] = {
      {C::invalidUrl, {}, "Invalid URL", "Invalid URL"},
      {C::unsupportedScheme, {}, "Only HTTP/HTTPS is supported", "Only HTTP/HTTPS is supported"},
      {C::httpError, 404, "Server returned HTTP 404", "Invalid download URL"},
      {C::htmlPage, {}, "This link is an HTML page, not a direct download file", "Invalid download URL"},
      {C::timeout, {}, "The server took too long to check this link", "Invalid download URL"},
      {C::quotaExceeded,
       {},
       "Google Drive: Quota exceeded. File đã vượt quá giới hạn tải xuống.",
       "Invalid download URL"},
  };
  for (const auto& c : cases) {
    const DownloadMetadataException e(c.code, c.status);
    EXPECT_EQ(e.message(), QString::fromUtf8(c.metadataText));
    EXPECT_EQ(e.statusCode(), c.status);
    EXPECT_EQ(DownloadUrlException(c.code).message(), QString::fromUtf8(c.urlText));
  }
}

TEST(DownloadMetadataCopy, ReplacesOnlyGivenFields) {
  const DownloadMetadata m{
      .url = "u", .finalUrl = "f", .fileName = "a.bin", .totalBytes = 5, .debridProvider = "allDebrid"};
  // Members not named in the change keep their old values.
  const auto c = m.copyWith({.fileName = "b.bin", .contentDisposition = "attachment"});
  EXPECT_EQ(c.fileName, "b.bin");
  EXPECT_EQ(c.contentDisposition, QString("attachment"));
  EXPECT_EQ(c.url, "u");
  EXPECT_EQ(c.totalBytes, 5);
  EXPECT_EQ(c.debridProvider, QString("allDebrid"));
}
