// Real peers that tests start on free loopback ports and stop on destruction: nginx (plain
// HTTP/1.1, HTTPS with HTTP/2 under a test CA made at start, optional limit_rate), microsocks
// (SOCKS5) and tinyproxy (HTTP proxy). Each constructor returns once its port answers and throws
// std::runtime_error with the peer's log when it cannot start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "process.h"

namespace kestrin::testing {

// A CA and a server certificate for "localhost" and 127.0.0.1, made with the openssl tool.
struct TestCertificates {
  std::filesystem::path ca_file;
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
};
TestCertificates make_test_certificates(const std::filesystem::path& folder);

class NginxServer {
 public:
  struct Options {
    std::filesystem::path root;  // folder served at "/"
    bool https = false;          // also listen with TLS and HTTP/2
    std::string limit_rate;      // per connection, nginx syntax ("8m"); empty = none
    unsigned worker_processes = 1;
    bool access_log = false;  // written to <prefix>/access.log
    // nginx directives added inside the server block, e.g. "location = /gone { return 410; }".
    std::string extra_server_config;
  };

  explicit NginxServer(Options options);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  std::uint16_t port() const { return _port; }
  std::uint16_t https_port() const { return _https_port; }  // 0 without https
  std::string url(std::string_view path) const;             // http://127.0.0.1:port/...
  std::string https_url(std::string_view path) const;       // https://localhost:port/...
  // The CA that signed the server certificate (empty without https).
  const std::filesystem::path& ca_file() const { return _certs.ca_file; }
  const std::filesystem::path& prefix() const { return _dir.path(); }

 private:
  TempDir _dir{"kestrin-nginx"};
  TestCertificates _certs;
  std::uint16_t _port = 0;
  std::uint16_t _https_port = 0;
  ChildProcess _process;
};

class SocksProxy {
 public:
  // Without a user name the proxy takes anyone from loopback.
  explicit SocksProxy(std::string user = {}, std::string password = {});
  std::uint16_t port() const { return _port; }
  // "socks5h://[user:password@]127.0.0.1:port" for libcurl-style clients.
  std::string url() const;
  // Everything microsocks has written so far; it logs one "client[fd] peer: connected to
  // host:port" line for every connection it makes on a client's behalf.
  std::string log() const;

 private:
  TempDir _dir{"kestrin-socks"};
  std::string _user;
  std::string _password;
  std::uint16_t _port = 0;
  ChildProcess _process;
};

class HttpProxy {
 public:
  // With a user name, clients must send Basic credentials (407 otherwise).
  explicit HttpProxy(std::string user = {}, std::string password = {});
  std::uint16_t port() const { return _port; }
  // "http://[user:password@]127.0.0.1:port".
  std::string url() const;

 private:
  TempDir _dir{"kestrin-tinyproxy"};
  std::string _user;
  std::string _password;
  std::uint16_t _port = 0;
  ChildProcess _process;
};

}  // namespace kestrin::testing
