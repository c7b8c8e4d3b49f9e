#include "peers.h"

#include <gtest/gtest.h>

#include "curl_fetch.h"
#include "test_http_server.h"

using kestrin::testing::fetch;
using kestrin::testing::FetchOptions;
using kestrin::testing::HttpProxy;
using kestrin::testing::NginxServer;
using kestrin::testing::SocksProxy;
using kestrin::testing::TempDir;
using kestrin::testing::TestHttpServer;

namespace {

std::string expected(std::uint64_t first, std::uint64_t length) {
  return kestrin::testing::generated_bytes(11, first, length);
}

}  // namespace

TEST(NginxServer, ServesRangesOverPlainHttp) {
  TempDir www;
  kestrin::testing::write_generated_file(www.path() / "file.bin", 11, 100000);
  NginxServer::Options options;
  options.root = www.path();
  NginxServer nginx(options);

  auto whole = fetch(nginx.url("/file.bin"));
  ASSERT_EQ(whole.code, CURLE_OK) << whole.error;
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, expected(0, 100000));
  EXPECT_TRUE(whole.has_header("etag"));
  EXPECT_EQ(whole.http_version, CURL_HTTP_VERSION_1_1);

  FetchOptions o;
  o.range = "1000-1999";
  auto part = fetch(nginx.url("/file.bin"), o);
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.header("content-range"), "bytes 1000-1999/100000");
  EXPECT_EQ(part.body, expected(1000, 1000));
  EXPECT_EQ(fetch(nginx.url("/missing")).status, 404);
}

TEST(NginxServer, SpeaksHttp2OverTlsWithTheTestCa) {
  TempDir www;
  kestrin::testing::write_generated_file(www.path() / "file.bin", 11, 50000);
  NginxServer::Options options;
  options.root = www.path();
  options.https = true;
  NginxServer nginx(options);
  ASSERT_TRUE(std::filesystem::exists(nginx.ca_file()));

  FetchOptions o;
  o.ca_file = nginx.ca_file().string();
  o.http2 = true;
  o.range = "0-9";
  auto res = fetch(nginx.https_url("/file.bin"), o);
  ASSERT_EQ(res.code, CURLE_OK) << res.error;
  EXPECT_EQ(res.http_version, CURL_HTTP_VERSION_2_0);
  EXPECT_EQ(res.status, 206);
  EXPECT_EQ(res.body, expected(0, 10));

  FetchOptions untrusted;
  untrusted.ca_file = (www.path() / "none.pem").string();
  EXPECT_NE(fetch(nginx.https_url("/file.bin"), untrusted).code, CURLE_OK);
  // The plain listener stays available beside the TLS one.
  EXPECT_EQ(fetch(nginx.url("/file.bin")).status, 200);
}

TEST(NginxServer, LimitsTheRateOfEachConnection) {
  TempDir www;
  kestrin::testing::write_generated_file(www.path() / "file.bin", 11, 300 * 1024);
  NginxServer::Options options;
  options.root = www.path();
  options.limit_rate = "100k";
  NginxServer nginx(options);
  auto res = fetch(nginx.url("/file.bin"));
  ASSERT_EQ(res.code, CURLE_OK) << res.error;
  EXPECT_EQ(res.body.size(), 300u * 1024);
  // 300 KiB at 100 KiB/s: well over a second even allowing for the first burst.
  EXPECT_GE(res.seconds, 1.0);
}

TEST(NginxServer, TakesExtraServerDirectives) {
  NginxServer::Options options;
  options.extra_server_config = "location = /gone { return 410; }";
  NginxServer nginx(options);
  EXPECT_EQ(fetch(nginx.url("/gone")).status, 410);
}

TEST(NginxServer, StopsItsProcessGroupOnDestruction) {
  std::uint16_t port = 0;
  {
    NginxServer nginx(NginxServer::Options{});
    port = nginx.port();
    ASSERT_TRUE(kestrin::testing::port_answers(port));
  }
  EXPECT_FALSE(kestrin::testing::port_answers(port));
}

TEST(SocksProxy, CarriesRequestsToTheTestServer) {
  TestHttpServer server;
  server.add_bytes("/hello", "through socks");
  SocksProxy open_proxy;
  FetchOptions o;
  o.proxy = open_proxy.url();
  auto res = fetch(server.url("/hello"), o);
  ASSERT_EQ(res.code, CURLE_OK) << res.error;
  EXPECT_EQ(res.body, "through socks");
}

TEST(SocksProxy, DemandsItsCredentials) {
  TestHttpServer server;
  server.add_bytes("/hello", "authorised");
  SocksProxy proxy("kuser", "kpass");
  FetchOptions o;
  o.proxy = proxy.url();
  EXPECT_EQ(proxy.url(), "socks5h://kuser:kpass@127.0.0.1:" + std::to_string(proxy.port()));
  auto res = fetch(server.url("/hello"), o);
  ASSERT_EQ(res.code, CURLE_OK) << res.error;
  EXPECT_EQ(res.body, "authorised");

  o.proxy = "socks5h://kuser:wrong@127.0.0.1:" + std::to_string(proxy.port());
  EXPECT_NE(fetch(server.url("/hello"), o).code, CURLE_OK);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpProxy, ForwardsRequestsToTheTestServer) {
  TestHttpServer server;
  server.add_bytes("/hello", "through tinyproxy");
  HttpProxy proxy;
  FetchOptions o;
  o.proxy = proxy.url();
  o.range = "0-6";
  auto res = fetch(server.url("/hello"), o);
  ASSERT_EQ(res.code, CURLE_OK) << res.error;
  EXPECT_EQ(res.status, 206);
  EXPECT_EQ(res.body, "through");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("range"), "bytes=0-6");
}

TEST(HttpProxy, AnswersWithoutCredentials407) {
  TestHttpServer server;
  server.add_bytes("/hello", "authorised");
  HttpProxy proxy("puser", "ppass");
  FetchOptions o;
  o.proxy = proxy.url();
  auto res = fetch(server.url("/hello"), o);
  ASSERT_EQ(res.code, CURLE_OK) << res.error;
  EXPECT_EQ(res.body, "authorised");

  o.proxy = "http://127.0.0.1:" + std::to_string(proxy.port());
  EXPECT_EQ(fetch(server.url("/hello"), o).status, 407);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(Proxies, TunnelHttpsToNginx) {
  TempDir www;
  kestrin::testing::write_generated_file(www.path() / "file.bin", 11, 20000);
  NginxServer::Options options;
  options.root = www.path();
  options.https = true;
  NginxServer nginx(options);
  HttpProxy http_proxy("tuser", "tpass");
  SocksProxy socks_proxy("suser", "spass");
  for (const std::string& proxy : {http_proxy.url(), socks_proxy.url()}) {
    SCOPED_TRACE(proxy);
    FetchOptions o;
    o.proxy = proxy;
    o.ca_file = nginx.ca_file().string();
    o.http2 = true;
    auto res = fetch(nginx.https_url("/file.bin"), o);
    ASSERT_EQ(res.code, CURLE_OK) << res.error;
    EXPECT_EQ(res.http_version, CURL_HTTP_VERSION_2_0);
    EXPECT_EQ(res.body, expected(0, 20000));
  }
}
