#include "core/curl_http_client.h"
#include "download/application/proxied_client.h"
#include "download/application/proxy_config.h"

#include "peers.h"
#include "test_http_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <string>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kestrin;
using kestrin::testing::HttpProxy;
using kestrin::testing::Resource;
using kestrin::testing::SocksProxy;
using kestrin::testing::TestHttpServer;

namespace {

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "app_http_client_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication instance(argc, argv);
  return instance;
}

// Every client needs the application's event loop, from the first test on.
[[maybe_unused]] QCoreApplication& kApp = app();

// Runs the event loop until the request completes; the deadline only guards against a hang.
HttpResult fetch(HttpClient& client, HttpRequest request) {
  app();
  std::optional<HttpResult> result;
  QEventLoop loop;
  client.send(std::move(request), [&](HttpResult r) {
    result = std::move(r);
    loop.quit();
  });
  QTimer::singleShot(20000, &loop, &QEventLoop::quit);
  if (!result) loop.exec();
  if (!result) ADD_FAILURE() << "request did not complete";
  return result.value_or(HttpResult{{}, HttpError{HttpErrorKind::network, "no result"}});
}

HttpRequest get(const std::string& url) {
  HttpRequest r;
  r.url = QString::fromStdString(url);
  r.timeout = std::chrono::seconds(10);
  return r;
}

// A loopback port on which nothing listens.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Accepts one SOCKS5 client without authentication, records the address of its CONNECT request
// and refuses it with "host unreachable".
class RecordingSocksServer {
 public:
  RecordingSocksServer() {
    _fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(_fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len);
    _port = ntohs(a.sin_port);
    _thread = std::thread([this] { serveOne(); });
  }
  ~RecordingSocksServer() {
    ::shutdown(_fd, SHUT_RDWR);
    ::close(_fd);
    _thread.join();
  }
  int port() const { return _port; }
  int addressType() const { return _atyp; }
  std::string address() const { return _address; }

 private:
  static bool readExact(int fd, unsigned char* out, size_t n) {
    size_t got = 0;
    while (got < n) {
      const auto r = ::read(fd, out + got, n - got);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }
  void serveOne() {
    const int c = ::accept(_fd, nullptr, nullptr);
    if (c < 0) return;
    unsigned char buf[512];
    if (readExact(c, buf, 2) && readExact(c, buf + 2, buf[1])) {
      const unsigned char noAuth[] = {5, 0};
      (void)!::write(c, noAuth, 2);
      if (readExact(c, buf, 4)) {
        _atyp = buf[3];
        if (_atyp == 3 && readExact(c, buf, 1)) {
          const size_t n = buf[0];
          if (readExact(c, buf, n)) _address.assign(reinterpret_cast<char*>(buf), n);
        } else if (_atyp == 1 && readExact(c, buf, 4)) {
          _address = std::to_string(buf[0]) + "." + std::to_string(buf[1]) + "." + std::to_string(buf[2]) +
                     "." + std::to_string(buf[3]);
        }
        const unsigned char unreachable[] = {5, 4, 0, 1, 0, 0, 0, 0, 0, 0};
        (void)!::write(c, unreachable, sizeof unreachable);
      }
    }
    ::close(c);
  }
  int _fd = -1;
  int _port = 0;
  std::atomic<int> _atyp{0};
  std::string _address;
  std::thread _thread;
};

}  // namespace

TEST(CurlHttpClient, FetchesBodiesHeadersAndRanges) {
  TestHttpServer server;
  server.add_generated("/file.bin", 5000, 7);
  CurlHttpClient client;

  auto whole = fetch(client, get(server.url("/file.bin")));
  ASSERT_TRUE(whole.ok()) << whole.error->message.toStdString();
  EXPECT_EQ(whole.response.statusCode, 200);
  EXPECT_EQ(whole.response.body.toStdString(), kestrin::testing::generated_bytes(7, 0, 5000));
  EXPECT_EQ(whole.response.header("CONTENT-LENGTH"), QByteArray("5000"));
  EXPECT_EQ(whole.response.header("accept-ranges"), QByteArray("bytes"));

  auto ranged = get(server.url("/file.bin"));
  ranged.headers.insert("Range", "bytes=0-0");
  ranged.headers.insert("X-Probe", "1");
  auto one = fetch(client, ranged);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one.response.statusCode, 206);
  EXPECT_EQ(one.response.body.size(), 1);
  EXPECT_EQ(one.response.header("content-range"), QByteArray("bytes 0-0/5000"));
  EXPECT_EQ(server.requests().back().header("x-probe"), std::optional<std::string>("1"));

  auto head = get(server.url("/file.bin"));
  head.method = "HEAD";
  auto h = fetch(client, head);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h.response.statusCode, 200);
  EXPECT_TRUE(h.response.body.isEmpty());
  EXPECT_EQ(server.requests().back().method, "HEAD");

  auto missing = fetch(client, get(server.url("/nothing")));
  ASSERT_TRUE(missing.ok()) << "an error status is a response";
  EXPECT_EQ(missing.response.statusCode, 404);
}

TEST(CurlHttpClient, FollowsRedirectsPerRequest) {
  TestHttpServer server;
  server.add_bytes("/final", "done");
  const auto first = server.add_redirect_chain("/hop", 3, server.url("/final"));
  CurlHttpClient client;

  auto followed = fetch(client, get(server.url(first)));
  ASSERT_TRUE(followed.ok());
  EXPECT_EQ(followed.response.statusCode, 200);
  EXPECT_EQ(followed.response.body, "done");
  EXPECT_EQ(followed.response.finalUrl.toStdString(), server.url("/final"));
  EXPECT_FALSE(followed.response.header("location")) << "headers are those of the final response";

  auto manual = get(server.url(first));
  manual.followRedirects = false;
  auto stopped = fetch(client, manual);
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(stopped.response.statusCode, 302);
  EXPECT_TRUE(stopped.response.header("location"));
  EXPECT_EQ(stopped.response.finalUrl.toStdString(), server.url(first));

  auto limited = get(server.url(first));
  limited.maxRedirects = 2;
  auto tooMany = fetch(client, limited);
  ASSERT_FALSE(tooMany.ok());
  EXPECT_EQ(tooMany.error->kind, HttpErrorKind::tooManyRedirects);

  auto headersOnly = get(server.url(first));
  headersOnly.stopAfterHeaders = true;
  server.add_generated("/final", 50 * 1024 * 1024);
  auto probed = fetch(client, headersOnly);
  ASSERT_TRUE(probed.ok()) << probed.error->message.toStdString();
  EXPECT_EQ(probed.response.statusCode, 200);
  EXPECT_EQ(probed.response.header("content-length"), QByteArray("52428800"));
  EXPECT_TRUE(probed.response.body.isEmpty());
}

TEST(CurlHttpClient, BoundsBodiesAndTime) {
  TestHttpServer server;
  server.add_generated("/big", 100000);
  Resource slow;
  slow.content = kestrin::testing::Content::bytes("late");
  slow.delay_before_headers = std::chrono::milliseconds(1000);
  server.add("/slow", slow);
  CurlHttpClient client;

  auto capped = get(server.url("/big"));
  capped.maxBodyBytes = 1000;
  auto tooLarge = fetch(client, capped);
  ASSERT_FALSE(tooLarge.ok());
  EXPECT_EQ(tooLarge.error->kind, HttpErrorKind::bodyTooLarge);

  auto timed = get(server.url("/slow"));
  timed.timeout = std::chrono::milliseconds(200);
  auto late = fetch(client, timed);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error->kind, HttpErrorKind::timeout);

  qint64 streamed = 0;
  auto stream = get(server.url("/big"));
  stream.onBody = [&](QByteArrayView chunk) {
    streamed += chunk.size();
    return true;
  };
  auto s = fetch(client, stream);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(streamed, 100000);
  EXPECT_TRUE(s.response.body.isEmpty());

  auto refuse = get(server.url("/big"));
  refuse.onBody = [](QByteArrayView) { return false; };
  auto refused = fetch(client, refuse);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error->kind, HttpErrorKind::aborted);

  for (const char* bad : {"ftp://127.0.0.1/x", "file:///etc/passwd", "not a url"}) {
    auto r = fetch(client, get(bad));
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error->kind, HttpErrorKind::invalidRequest) << bad;
  }
}

TEST(CurlHttpClient, HeadersWithLineBreaksAreRefusedBeforeAnythingIsSent) {
  TestHttpServer server;
  server.add_bytes("/x", "ok");
  CurlHttpClient client;
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {
      {"X-Note", "1\r\nX-Injected: yes"},
      {"X-Note", "1\nX-Injected: yes"},
      {"X-Injected: yes\r\nX-Note", "1"},
      {"X-Note: 1", "2"},
      {"", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = get(server.url("/x"));
    request.headers.insert(QString::fromUtf8(c.name), QString::fromUtf8(c.value));
    auto result = fetch(client, request);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error->kind, HttpErrorKind::invalidRequest);
  }
  auto withNul = get(server.url("/x"));
  withNul.headers.insert(QStringLiteral("X-Note"), QString(QStringLiteral("a")) + QChar(u'\0') + "b");
  EXPECT_FALSE(fetch(client, withNul).ok());
  EXPECT_EQ(server.request_count(), 0u);

  auto plain = get(server.url("/x"));
  plain.headers.insert(QStringLiteral("X-Note"), QStringLiteral("value: with colon; and = signs"));
  plain.headers.insert(QStringLiteral("X-Empty"), QString());
  ASSERT_TRUE(fetch(client, plain).ok());
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].header("x-note"),
            std::optional<std::string>("value: with colon; and = signs"));
  EXPECT_FALSE(server.requests()[0].header("x-injected"));
}

TEST(CurlHttpClient, CancelledRequestsNeverCallBack) {
  TestHttpServer server;
  Resource slow;
  slow.content = kestrin::testing::Content::bytes("late");
  slow.delay_before_headers = std::chrono::milliseconds(500);
  server.add("/slow", slow);
  server.add_bytes("/fast", "ok");
  CurlHttpClient client;

  bool cancelledCalled = false;
  auto handle = client.send(get(server.url("/slow")), [&](HttpResult) { cancelledCalled = true; });
  // Let the request reach the server so the cancel hits a transfer in flight.
  {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (server.connections_accepted() > 0) loop.quit();
    });
    poll.start(2);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
  }
  ASSERT_EQ(server.connections_accepted(), 1u);
  handle.cancel();
  // A later request completing proves the loop ran past the cancelled one's chance to call back.
  auto after = fetch(client, get(server.url("/fast")));
  EXPECT_TRUE(after.ok());
  EXPECT_FALSE(cancelledCalled);
  EXPECT_EQ(client.activeRequests(), 0u);

  // Closing the client drops everything in flight, silently.
  bool closedCalled = false;
  client.send(get(server.url("/slow")), [&](HttpResult) { closedCalled = true; });
  client.close();
  EXPECT_EQ(client.activeRequests(), 0u);
  auto again = fetch(client, get(server.url("/fast")));
  EXPECT_TRUE(again.ok());
  EXPECT_FALSE(closedCalled);
}

TEST(CurlHttpClient, SpeaksHttpsWithATrustedCaAndRefusesAnUntrustedOne) {
  kestrin::testing::TempDir www;
  kestrin::testing::write_generated_file(www.path() / "f.bin", 3, 2048);
  kestrin::testing::NginxServer::Options options;
  options.root = www.path();
  options.https = true;
  kestrin::testing::NginxServer nginx(options);

  CurlHttpClient untrusted;
  auto refused = fetch(untrusted, get(nginx.https_url("/f.bin")));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error->kind, HttpErrorKind::tls) << refused.error->message.toStdString();

  CurlHttpClient trusted;
  trusted.setCaFile(QString::fromStdString(nginx.ca_file().string()));
  auto ok = fetch(trusted, get(nginx.https_url("/f.bin")));
  ASSERT_TRUE(ok.ok()) << ok.error->message.toStdString();
  EXPECT_EQ(ok.response.body.toStdString(), kestrin::testing::generated_bytes(3, 0, 2048));
}

TEST(ProxiedClient, SocksProxyWithCredentialsReachesTheServer) {
  TestHttpServer server;
  server.add_bytes("/via-socks", "through socks");
  SocksProxy socks("kestrin", "s3cr:et");
  const auto port = std::to_string(socks.port());

  auto client = buildProxiedClient(
      parseProxyUrl(QString::fromStdString("socks5://kestrin:s3cr%3Aet@127.0.0.1:" + port)));
  auto ok = fetch(*client, get(server.url("/via-socks")));
  ASSERT_TRUE(ok.ok()) << ok.error->message.toStdString();
  EXPECT_EQ(ok.response.body, "through socks");

  server.clear_requests();
  auto wrong =
      buildProxiedClient(parseProxyUrl(QString::fromStdString("socks5h://kestrin:nope@127.0.0.1:" + port)));
  auto refused = fetch(*wrong, get(server.url("/via-socks")));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error->kind, HttpErrorKind::proxy);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(ProxiedClient, HttpProxyWithBasicCredentialsReachesTheServer) {
  TestHttpServer server;
  server.add_bytes("/via-http", "through tinyproxy");
  HttpProxy proxy("kestrin", "pw");
  const auto port = std::to_string(proxy.port());

  auto client =
      buildProxiedClient(parseProxyUrl(QString::fromStdString("http://kestrin:pw@127.0.0.1:" + port)));
  auto ok = fetch(*client, get(server.url("/via-http")));
  ASSERT_TRUE(ok.ok()) << ok.error->message.toStdString();
  EXPECT_EQ(ok.response.statusCode, 200);
  EXPECT_EQ(ok.response.body, "through tinyproxy");
  EXPECT_FALSE(server.requests().back().header("proxy-authorization")) << "credentials stay with the proxy";

  server.clear_requests();
  auto wrong =
      buildProxiedClient(parseProxyUrl(QString::fromStdString("http://kestrin:bad@127.0.0.1:" + port)));
  auto refused = fetch(*wrong, get(server.url("/via-http")));
  // tinyproxy refuses plain-HTTP requests with 401 instead of 407; either way the request ends at
  // the proxy and never reaches the server.
  if (refused.ok()) {
    EXPECT_EQ(refused.response.statusCode, 401);
  } else {
    EXPECT_EQ(refused.error->kind, HttpErrorKind::proxy);
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(ProxiedClient, HttpProxyGetsTheAbsoluteTargetAndBasicCredentials) {
  // The test server stands in for the proxy, so the request as the proxy sees it can be read.
  TestHttpServer fakeProxy;
  auto client = buildProxiedClient(parseProxyUrl(
      QString::fromStdString("http://al%40ice:p%3Aw@127.0.0.1:" + std::to_string(fakeProxy.port()))));
  fetch(*client, get("http://downloads.example.invalid/file.bin?x=1"));
  ASSERT_EQ(fakeProxy.request_count(), 1u);
  const auto seen = fakeProxy.requests().front();
  EXPECT_EQ(seen.target, "http://downloads.example.invalid/file.bin?x=1");
  // base64("al@ice:p:w")
  EXPECT_EQ(seen.header("proxy-authorization"), std::optional<std::string>("Basic YWxAaWNlOnA6dw=="));
}

TEST(ProxiedClient, UnreachableProxyFailsAndNothingGoesDirect) {
  TestHttpServer server;
  server.add_bytes("/secret", "should not be fetched");
  const auto port = std::to_string(closedPort());
  for (const std::string scheme : {"socks5", "socks5h", "http", "https"}) {
    server.clear_requests();
    auto client = buildProxiedClient(parseProxyUrl(QString::fromStdString(scheme + "://127.0.0.1:" + port)));
    auto r = fetch(*client, get(server.url("/secret")));
    ASSERT_FALSE(r.ok()) << scheme;
    EXPECT_EQ(r.error->kind, HttpErrorKind::proxy) << scheme << ": " << r.error->message.toStdString();
    EXPECT_EQ(server.request_count(), 0u) << scheme;
  }
}

TEST(ProxiedClient, SocksSchemesBothLeaveNameResolutionToTheProxy) {
  for (const std::string scheme : {"socks5", "socks5h"}) {
    RecordingSocksServer socks;
    auto client = buildProxiedClient(
        parseProxyUrl(QString::fromStdString(scheme + "://127.0.0.1:" + std::to_string(socks.port()))));
    auto r = fetch(*client, get("http://downloads.example.invalid/file.bin"));
    ASSERT_FALSE(r.ok()) << scheme;
    EXPECT_EQ(r.error->kind, HttpErrorKind::proxy) << scheme;
    EXPECT_EQ(socks.addressType(), 3) << scheme << ": the target went as a domain name";
    EXPECT_EQ(socks.address(), "downloads.example.invalid") << scheme;
  }
}

TEST(ProxiedClient, AProxyThatCannotBeSetUpFailsEveryRequest) {
  TestHttpServer server;
  server.add_bytes("/secret", "should not be fetched");
  ProxyConfig broken{"http", "127.0.0.1", 0, {}, {}, "http://127.0.0.1:0"};
  auto client = buildProxiedClient(broken);
  auto r = fetch(*client, get(server.url("/secret")));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->kind, HttpErrorKind::proxy);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(ProxiedClient, WithoutConfigurationConnectsDirectly) {
  TestHttpServer server;
  server.add_bytes("/direct", "direct");
  auto client = buildProxiedClient(std::nullopt);
  auto r = fetch(*client, get(server.url("/direct")));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.response.body, "direct");
}
