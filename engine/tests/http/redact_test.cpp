#include "api/redact.h"

#include <gtest/gtest.h>

namespace api {
namespace {

TEST(Redact, BytesForLog) {
  EXPECT_EQ(bytes_for_log(0), "0 B");
  EXPECT_EQ(bytes_for_log(1023), "1023 B");
  EXPECT_EQ(bytes_for_log(1024), "1024 (1.00 KiB)");
  EXPECT_EQ(bytes_for_log(1536), "1536 (1.50 KiB)");
  EXPECT_EQ(bytes_for_log(1048576), "1048576 (1.00 MiB)");
  EXPECT_EQ(bytes_for_log(67108864), "67108864 (64.00 MiB)");
  EXPECT_EQ(bytes_for_log(1073741824ull * 3), "3221225472 (3.00 GiB)");
}

TEST(Redact, UrlsLoseQueryFragmentAndCredentials) {
  EXPECT_EQ(redacted_url_for_log("not a url"), "<invalid-url>");
  EXPECT_EQ(redacted_url_for_log("https://user:secret@example.com/a/b.zip?token=abc&x=1#frag"),
            "https://example.com/a/b.zip?__redacted__");
  EXPECT_EQ(redacted_url_for_log("http://example.com/file.bin"), "http://example.com/file.bin");
  EXPECT_EQ(redacted_url_for_log("http://example.com/f#only-fragment"), "http://example.com/f");
}

TEST(Redact, HeaderValues) {
  for (const char* name :
       {"Cookie", "set-cookie", "AUTHORIZATION", "Proxy-Authorization", "x-goog-api-key", "X-Google-Token"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(redacted_header_value(name, "secret"), "<redacted>");
  }
  EXPECT_EQ(redacted_header_value("Referer", "https://example.com/page?session=1"),
            "https://example.com/page?__redacted__");
  EXPECT_EQ(redacted_header_value("X-Plain", "HTTPS://kept.example/?q"), "HTTPS://kept.example/?q");
  std::string exact(96, 'a');
  EXPECT_EQ(redacted_header_value("X", exact), exact);
  std::string longer(97, 'b');
  EXPECT_EQ(redacted_header_value("X", longer), std::string(96, 'b') + "...<truncated>");
  // 95 ASCII bytes then a two-byte character straddling the cut: back off before it.
  std::string multibyte = std::string(95, 'c') + "\xC3\xA9" + "tail";
  EXPECT_EQ(redacted_header_value("X", multibyte), std::string(95, 'c') + "...<truncated>");
}

TEST(Redact, RequestHeaderListIsSortedAndRedacted) {
  EXPECT_EQ(request_headers_for_log({}), "{}");
  std::map<std::string, std::string> headers{{"User-Agent", "ua"}, {"Cookie", "sid=1"}, {"Accept", "*/*"}};
  EXPECT_EQ(request_headers_for_log(headers), "{Accept=*/*, Cookie=<redacted>, User-Agent=ua}");
}

TEST(Redact, ResponseHeaderListKeepsFixedOrder) {
  HttpHeaders h;
  h.add("Location", "https://cdn.example.com/f?sig=abc");
  h.add("Content-Type", "application/octet-stream");
  h.add("X-Other", "ignored");
  h.add("Content-Length", "100");
  h.add("ETag", "\"bad\x01\"");
  EXPECT_EQ(response_headers_for_log(h),
            "{content-length=100, content-type=application/octet-stream, "
            "location=https://cdn.example.com/f?__redacted__}");
  EXPECT_EQ(response_headers_for_log(HttpHeaders{}), "{}");
}

TEST(Redact, UrlsInsideErrorTexts) {
  EXPECT_EQ(redact_urls_in_text("error sending request for url (http://u:p@h.example/x?k=v): refused"),
            "error sending request for url (http://h.example/x?__redacted__): refused");
  EXPECT_EQ(redact_urls_in_text("no url here"), "no url here");
}

}  // namespace
}  // namespace api
