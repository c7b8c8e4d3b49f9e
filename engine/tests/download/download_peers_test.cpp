// Downloads through real peers: nginx over HTTPS and HTTP/2 with a CA made for the test, and
// HTTP and SOCKS5 proxies. Credentials prove the proxy is in the path: without them it refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "download_support.h"
#include "peers.h"
#include "process.h"
#include "test_http_server.h"

namespace kestrin::testing {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t kMiB = 1024 * 1024;

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Trusts the test's CA through the standard variable curl's own tool reads, for one scope.
class TrustedCa {
 public:
  explicit TrustedCa(const fs::path& ca) {
    if (const char* old = std::getenv("CURL_CA_BUNDLE")) _previous = old;
    setenv("CURL_CA_BUNDLE", ca.c_str(), 1);
  }
  ~TrustedCa() {
    if (_previous) {
      setenv("CURL_CA_BUNDLE", _previous->c_str(), 1);
    } else {
      unsetenv("CURL_CA_BUNDLE");
    }
  }

 private:
  std::optional<std::string> _previous;
};

struct HttpsDownload : ::testing::Test {
  static void SetUpTestSuite() {
    root = new TempDir("kestrin-https-root");
    write_generated_file(root->path() / "file.bin", 61, kSize);
    NginxServer::Options options;
    options.root = root->path();
    options.https = true;
    options.access_log = true;
    nginx = new NginxServer(options);
  }
  static void TearDownTestSuite() {
    delete nginx;
    delete root;
  }
  static constexpr uint64_t kSize = 8 * kMiB + 5;
  static TempDir* root;
  static NginxServer* nginx;
  TempDir dir{"kestrin-https"};
};
TempDir* HttpsDownload::root = nullptr;
NginxServer* HttpsDownload::nginx = nullptr;

TEST_F(HttpsDownload, ProtocolChoiceReachesTheServer) {
  struct Case {
    const char* protocol;
    const char* logged;
  } cases[] = {{"auto", "HTTP/2.0"}, {"http2", "HTTP/2.0"}, {"http1", "HTTP/1.1"}};
  TrustedCa trust(nginx->ca_file());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    fs::path destination = dir.path() / (std::string(c.protocol) + ".bin");
    std::string path = std::string("/file.bin?via=") + c.protocol;
    auto task = make_task(nginx->https_url(path), destination, kSize, 4);
    task.headers_json = std::string(R"({"__kestrin_http_protocol":")") + c.protocol + "\"}";
    DownloadRun run = run_download(task);
    ASSERT_TRUE(run.status.ok()) << run.status.error();
    EXPECT_EQ(run.last().status, "completed");
    EXPECT_EQ(sha256_of_file(destination), sha256_of_generated(61, kSize));
    std::string log = read_text(nginx->prefix() / "access.log");
    EXPECT_NE(log.find("GET " + path + " " + c.logged + "\" 206"), std::string::npos) << log;
  }
}

TEST_F(HttpsDownload, UntrustedCertificateFailsClearly) {
  auto task = make_task(nginx->https_url("/file.bin"), dir.path() / "file.bin", kSize, 1);
  DownloadRun run = run_download(task);
  ASSERT_FALSE(run.status.ok());
  EXPECT_EQ(run.last().status, "failed");
  EXPECT_EQ(run.last().error_message->rfind("error sending request for url (", 0), 0u)
      << *run.last().error_message;
  EXPECT_FALSE(fs::exists(dir.path() / "file.bin"));
}

TEST_F(HttpsDownload, HttpsThroughAnHttpProxyTunnel) {
  HttpProxy proxy;
  TrustedCa trust(nginx->ca_file());
  fs::path destination = dir.path() / "tunnelled.bin";
  auto task = make_task(nginx->https_url("/file.bin?via=tunnel"), destination, kSize, 2);
  task.headers_json = R"({"__kestrin_proxy_url":")" + proxy.url() + "\"}";
  DownloadRun run = run_download(task);
  ASSERT_TRUE(run.status.ok()) << run.status.error();
  EXPECT_EQ(sha256_of_file(destination), sha256_of_generated(61, kSize));
  EXPECT_NE(read_text(nginx->prefix() / "access.log").find("GET /file.bin?via=tunnel "), std::string::npos);
}

struct ProxiedDownload : ::testing::Test {
  TestHttpServer server;
  TempDir dir{"kestrin-proxied"};
  static constexpr uint64_t kSize = 4 * kMiB + 1;

  DownloadRun fetch(const std::string& proxy_url) {
    server.add_generated("/file.bin", kSize, 71);
    auto task = make_task(server.url("/file.bin"), dir.path() / "file.bin", kSize, 2);
    task.headers_json = R"({"__kestrin_proxy_url":")" + proxy_url + "\"}";
    return run_download(task);
  }
};

TEST_F(ProxiedDownload, HttpProxyCarriesTheDownload) {
  HttpProxy proxy("kestrin", "s3cret");
  DownloadRun refused = fetch("http://127.0.0.1:" + std::to_string(proxy.port()));
  ASSERT_FALSE(refused.status.ok());
  EXPECT_EQ(refused.last().error_message.value_or(""), "HTTP Status 407 Proxy Authentication Required");
  EXPECT_TRUE(server.requests_for("/file.bin").empty());

  DownloadRun run = fetch(proxy.url());
  ASSERT_TRUE(run.status.ok()) << run.status.error();
  EXPECT_EQ(sha256_of_file(dir.path() / "file.bin"), sha256_of_generated(71, kSize));
}

TEST_F(ProxiedDownload, SocksProxyCarriesTheDownload) {
  SocksProxy proxy("kestrin", "s3cret");
  DownloadRun refused = fetch("socks5h://kestrin:wrong@127.0.0.1:" + std::to_string(proxy.port()));
  ASSERT_FALSE(refused.status.ok());
  EXPECT_EQ(refused.last().status, "failed");
  EXPECT_TRUE(server.requests_for("/file.bin").empty());
  // The password never shows in the error text.
  EXPECT_EQ(refused.last().error_message->find("wrong"), std::string::npos) << *refused.last().error_message;

  DownloadRun run = fetch(proxy.url());
  ASSERT_TRUE(run.status.ok()) << run.status.error();
  EXPECT_EQ(sha256_of_file(dir.path() / "file.bin"), sha256_of_generated(71, kSize));
}

}  // namespace
}  // namespace kestrin::testing
