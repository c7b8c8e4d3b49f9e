#include "api/request_profile.h"

#include <gtest/gtest.h>

namespace api {
namespace {

TEST(RequestProfile, TextThatIsNotAnObjectOfStringsGivesDefaults) {
  for (const char* text : {"", "[]", "not json", R"({"User-Agent":"x","n":5})", "null", "\"text\""}) {
    SCOPED_TRACE(text);
    RequestMetadata m = parse_request_metadata(text);
    EXPECT_TRUE(m.headers.empty());
    EXPECT_FALSE(m.proxy_url.has_value());
    EXPECT_FALSE(m.smart_auto);
    EXPECT_EQ(m.http_protocol, HttpProtocol::Auto);
    EXPECT_EQ(m.preferred_connection_count, 0u);
  }
}

TEST(RequestProfile, ReservedKeysAreReadInAnyCaseAndNeverSent) {
  RequestMetadata m = parse_request_metadata(
      R"({"__KESTRIN_SMART_AUTO":"TRUE","__kestrin_proxy_url":"  socks5h://127.0.0.1:9050 ",)"
      R"("__Kestrin_Http_Protocol":" HTTP/2 ","__kestrin_preferred_connection_count":"+8",)"
      R"J("__kestrin_later":"x","__kestrin":"kept","User-Agent":"Agent/1.0 (x)"})J");
  EXPECT_TRUE(m.smart_auto);
  ASSERT_TRUE(m.proxy_url.has_value());
  EXPECT_EQ(*m.proxy_url, "socks5h://127.0.0.1:9050");
  EXPECT_EQ(m.http_protocol, HttpProtocol::Http2);
  EXPECT_EQ(m.preferred_connection_count, 8u);
  std::map<std::string, std::string> expected{{"__kestrin", "kept"}, {"User-Agent", "Agent/1.0 (x)"}};
  EXPECT_EQ(m.headers, expected);
}

TEST(RequestProfile, SmartAutoValues) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"1", true},    {"true", true}, {"TrUe", true}, {" true", false},
               {"yes", false}, {"0", false},   {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string json = std::string(R"({"__kestrin_smart_auto":")") + c.value + "\"}";
    EXPECT_EQ(parse_request_metadata(json).smart_auto, c.on);
  }
}

TEST(RequestProfile, ProtocolValues) {
  struct Case {
    const char* value;
    HttpProtocol protocol;
  } cases[] = {
      {"1", HttpProtocol::Http1},       {"h1", HttpProtocol::Http1},       {"H1", HttpProtocol::Http1},
      {"1.1", HttpProtocol::Http1},     {"http/1.1", HttpProtocol::Http1}, {"2", HttpProtocol::Http2},
      {"2.0", HttpProtocol::Http2},     {"http2", HttpProtocol::Http2},    {" HTTP/2 ", HttpProtocol::Http2},
      {"http/2.0", HttpProtocol::Auto}, {"http/1", HttpProtocol::Auto},    {"auto", HttpProtocol::Auto},
      {"", HttpProtocol::Auto}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string json = std::string(R"({"__kestrin_http_protocol":")") + c.value + "\"}";
    EXPECT_EQ(parse_request_metadata(json).http_protocol, c.protocol);
  }
  EXPECT_STREQ(http_protocol_log_name(HttpProtocol::Auto), "auto");
  EXPECT_STREQ(http_protocol_log_name(HttpProtocol::Http1), "http1");
  EXPECT_STREQ(http_protocol_log_name(HttpProtocol::Http2), "http2");
}

TEST(RequestProfile, PreferredCountValues) {
  struct Case {
    const char* value;
    size_t count;
  } cases[] = {{"8", 8},  {"+8", 8}, {"-1", 0}, {"8 ", 0},
               {" 8", 0}, {"", 0},   {"+", 0},  {"99999999999999999999999", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string json = std::string(R"({"__kestrin_preferred_connection_count":")") + c.value + "\"}";
    EXPECT_EQ(parse_request_metadata(json).preferred_connection_count, c.count);
  }
}

TEST(RequestProfile, BlankProxyIsIgnored) {
  EXPECT_FALSE(parse_request_metadata(R"({"__kestrin_proxy_url":"   "})").proxy_url.has_value());
}

TEST(RequestProfile, HeadersThatCouldInjectLinesAreDropped) {
  RequestMetadata m = parse_request_metadata(
      R"({"X-Ok":"fine","X-Bad":"a\r\nX-Injected: 1","X-Lf":"a\nb","Bad Name":"v","Bad:Name":"v","":"v",)"
      R"("X-Nul":"a\u0000b","X-Empty":""})");
  std::map<std::string, std::string> expected{{"X-Empty", ""}, {"X-Ok", "fine"}};
  EXPECT_EQ(m.headers, expected);
}

}  // namespace
}  // namespace api
