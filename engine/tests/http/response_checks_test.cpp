#include "api/response_checks.h"

#include <curl/curl.h>

#include <gtest/gtest.h>

#include "api/http_client.h"

namespace api {
namespace {

std::string error_of(const forge::Status& status) { return status.ok() ? "ok" : status.error(); }

TEST(ResponseChecks, Status) {
  EXPECT_EQ(error_of(validate_response_status(true, 206)), "ok");
  EXPECT_EQ(error_of(validate_response_status(true, 200)), "Server ignored Range request");
  EXPECT_EQ(error_of(validate_response_status(true, 416)), "HTTP Status 416 Range Not Satisfiable");
  EXPECT_EQ(error_of(validate_response_status(false, 200)), "ok");
  EXPECT_EQ(error_of(validate_response_status(false, 206)), "HTTP Status 206 Partial Content");
  EXPECT_EQ(error_of(validate_response_status(false, 404)), "HTTP Status 404 Not Found");
  EXPECT_EQ(error_of(validate_response_status(false, 429)), "HTTP Status 429 Too Many Requests");
  EXPECT_EQ(error_of(validate_response_status(false, 599)), "HTTP Status 599");
}

TEST(ResponseChecks, ContentRange) {
  const std::string missing = "Range response missing valid Content-Range";
  struct Case {
    std::vector<std::pair<const char*, const char*>> headers;
    uint64_t start, end, total;
    std::string expected;
  } cases[] = {
      {{{"Content-Range", "bytes 0-99/100"}, {"Content-Length", "100"}}, 0, 99, 100, "ok"},
      {{{"Content-Range", "BYTES 0-99/100"}}, 0, 99, 100, "ok"},
      {{{"Content-Range", "  bytes  +0 - 99 / 100 "}}, 0, 99, 100, "ok"},
      {{{"Content-Range", "bytes 0-99/*"}}, 0, 99, 100, missing},
      {{}, 0, 99, 100, missing},
      {{{"Content-Range", "items 0-99/100"}}, 0, 99, 100, missing},
      {{{"Content-Range", "bytes 0-100/100"}}, 0, 100, 100, missing},
      {{{"Content-Range", "bytes 9-3/100"}}, 9, 3, 100, missing},
      {{{"Content-Range", "bytes 0-99/100\x01"}}, 0, 99, 100, missing},
      {{{"Content-Range", "bytes 0-99/100"}, {"Content-Length", "50"}},
       0,
       99,
       100,
       "Range response Content-Length mismatch (requested 100, got 50)"},
      {{{"Content-Range", "bytes 0-99/100"}, {"Content-Length", "abc"}}, 0, 99, 100, "ok"},
      {{{"Content-Range", "bytes 10-99/100"}},
       0,
       99,
       100,
       "Range response Content-Range mismatch (requested 0-99, got 10-99)"},
      {{{"Content-Range", "bytes 0-99/200"}},
       0,
       99,
       100,
       "Range response total size mismatch (metadata 100, Content-Range 200)"},
      {{{"Content-Range", "bytes 0-99/200"}}, 0, 99, 0, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    HttpHeaders h;
    for (const auto& [name, value] : c.headers) h.add(name, value);
    EXPECT_EQ(error_of(validate_range_response_headers(h, c.start, c.end, c.total)), c.expected);
  }
}

TEST(ResponseChecks, FinalSize) {
  EXPECT_TRUE(validate_final_file_size(0, 5).ok());
  EXPECT_TRUE(validate_final_file_size(10, 10).ok());
  EXPECT_EQ(error_of(validate_final_file_size(10, 9)),
            "Downloaded size did not match expected size (expected 10, actual 9)");
}

TEST(ResponseChecks, RetryAfterDelay) {
  struct Case {
    std::optional<std::string> header;
    uint32_t waits;
    uint64_t seconds;
  } cases[] = {{"0", 0, 1},
               {"120", 0, 60},
               {"+5", 3, 5},
               {" 7 ", 0, 7},
               {"-5", 1, 4},
               {"Wed, 21 Oct 2015 07:28:00 GMT", 7, 60},
               {std::nullopt, 0, 2},
               {std::nullopt, 1, 4},
               {std::nullopt, 4, 32},
               {std::nullopt, 5, 60},
               {"", 2, 8},
               {"+", 0, 2},
               {"99999999999999999999999", 3, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header.value_or("<none>"));
    EXPECT_EQ(rate_limit_delay(c.header, c.waits), c.seconds);
  }
}

TEST(ResponseChecks, StreamCapByHost) {
  EXPECT_EQ(active_stream_limit(0, "http://example.com/f"), 1u);
  EXPECT_EQ(active_stream_limit(8, "https://drive.google.com/uc?id=1"), 1u);
  EXPECT_EQ(active_stream_limit(8, "https://drive.usercontent.google.com/download?id=1"), 1u);
  EXPECT_EQ(active_stream_limit(8, "https://www.dropbox.com/s/x"), 2u);
  EXPECT_EQ(active_stream_limit(40, "http://example.com/f"), 32u);
  EXPECT_EQ(active_stream_limit(4, "http://example.com/f"), 4u);
  EXPECT_TRUE(is_google_drive_url("HTTPS://DRIVE.GOOGLE.COM/file"));
  EXPECT_FALSE(is_google_drive_url("https://drive.google.com"));  // host must be followed by '/'
  EXPECT_FALSE(is_google_drive_url("https://notdrive.google.company/x"));
}

TEST(ResponseChecks, RedirectTargets) {
  struct Case {
    const char* url;
    bool blocked;
  } cases[] = {
      {"http://[::1]/x", true},
      {"http://[::]/x", true},
      {"http://10.1.2.3/x", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://0.0.0.0/", true},
      {"http://172.16.0.1/", true},
      {"http://172.31.255.255/", true},
      {"http://192.168.1.1/", true},
      {"http://169.254.169.254/", true},
      {"http://LOCALHOST/", true},
      {"http://app.localhost/", true},
      {"ftp://example.com/f", true},
      {"file:///etc/passwd", true},
      {"http://172.32.0.1/", false},
      {"https://example.com/f", false},
      {"http://11.0.0.1/", false},
      {"http://[2001:db8::1]/", false},
      {"not a url", true},
      // Other spellings of loopback and private hosts.
      {"http://localhost./x", true},
      {"http://127.0.0.1./x", true},
      {"http://2130706433/", true},
      {"http://0x7f000001/", true},
      {"http://[::ffff:127.0.0.1]/", true},
      {"http://[::ffff:7f00:1]/", true},
      {"http://[::ffff:10.0.0.1]/", true},
      {"http://[::ffff:8.8.8.8]/", false},
      {"http://example.com./f", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(redirect_target_is_blocked(c.url), c.blocked);
  }
}

TEST(ResponseChecks, RedirectChainLimit) {
  std::vector<std::string> chain;
  for (int i = 0; i < 9; ++i) chain.push_back("https://example.com/" + std::to_string(i));
  EXPECT_TRUE(check_redirect("https://example.com/next", chain).ok());
  chain.push_back("https://example.com/9");
  EXPECT_EQ(error_of(check_redirect("https://example.com/next", chain)), "too many redirects");
  EXPECT_EQ(error_of(check_redirect("http://127.0.0.1/x", {"https://example.com/"})),
            "redirect to a disallowed or internal host");
  EXPECT_TRUE(
      check_redirect("http://127.0.0.1/x", {"https://example.com/"}, /*allow_local_targets=*/true).ok());
  EXPECT_FALSE(check_redirect("ftp://127.0.0.1/x", {"https://example.com/"}, true).ok());
}

}  // namespace
}  // namespace api

namespace api {
namespace {

TEST(ClientErrors, TextsTheAppRecognises) {
  std::string dns = send_error_text("http://u:p@files.example/x?token=1", CURLE_COULDNT_RESOLVE_HOST,
                                    "Could not resolve host: files.example");
  EXPECT_EQ(
      dns,
      "error sending request for url (http://files.example/x?__redacted__): dns error: failed to lookup "
      "address information: Could not resolve host: files.example");
  std::string refused = send_error_text("http://127.0.0.1:1/f", CURLE_COULDNT_CONNECT, "");
  EXPECT_EQ(refused.rfind("error sending request for url (http://127.0.0.1:1/f): ", 0), 0u);
  EXPECT_GT(refused.size(), std::string("error sending request for url (http://127.0.0.1:1/f): ").size());
  EXPECT_NE(send_error_text("http://h/f", CURLE_OPERATION_TIMEDOUT, "Connection timed out after 15001 ms")
                .find("operation timed out"),
            std::string::npos);
}

TEST(ClientErrors, ProxyCredentialsAreLeftOut) {
  EXPECT_EQ(proxy_url_without_credentials("socks5h://user:pw@127.0.0.1:1080"), "socks5h://127.0.0.1:1080");
  EXPECT_EQ(proxy_url_without_credentials("http://127.0.0.1:3128/"), "http://127.0.0.1:3128/");
  EXPECT_EQ(proxy_url_without_credentials("user:p@ss@host:1"), "host:1");
  auto built = HttpClient::build(HttpClientOptions{HttpProtocol::Auto, std::string("nonsense")});
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().rfind("Invalid proxy URL 'nonsense': ", 0), 0u);
}

}  // namespace
}  // namespace api
