/*
 * Turns nginx, microsocks and tinyproxy into fixtures that live as long as a C++ object. A
 * constructor picks a port, puts its config (microsocks takes arguments instead) and log in its
 * own temporary folder, starts the child and waits for the port. start_with_retries wraps these
 * steps and tells a lost port from a real failure by the log text that wait_for_port puts in its
 * exception. The process member is declared after the folder, so the child is stopped before its
 * files are deleted.
 */
#include "peers.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace kestrin::testing {

namespace {

// Counts the first start too: the fifth failure is thrown, not retried.
constexpr int kStartAttempts = 5;

std::string quoted(const std::filesystem::path& p) { return "\"" + p.string() + "\""; }

void write_file(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::trunc);
  out << text;
  // Flushing before the test brings out write errors still held in the buffer, which the
  // destructor would swallow. A failed open also ends up here, because the stream stays in its
  // failed state.
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The log is opened for appending, so the message also holds the output of earlier commands that
// shared it. A command killed by SIGKILL is reported as 137 (128 + 9).
void run_or_throw(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  int code = run_command(argv, log);
  if (code != 0) {
    throw std::runtime_error(argv[0] + " failed with " + std::to_string(code) + ":\n" + read_file(log));
  }
}

// Ports are chosen free but handed over by number, so another process may take one first; such a
// start is tried again on new ports.
template <typename Start>
void start_with_retries(const std::string& what, Start start) {
  for (int attempt = 1;; ++attempt) {
    try {
      start();
      return;
    } catch (const std::runtime_error& e) {
      // Matches the system's "Address already in use", which the peer writes to its log and
      // wait_for_port copies into the exception. Other errors, such as a missing program or a bad
      // config, would fail the same way again, so they are thrown at once with the peer's name in
      // front.
      bool port_taken = std::string(e.what()).find("in use") != std::string::npos;
      if (!port_taken || attempt == kStartAttempts) {
        throw std::runtime_error(what + ": " + e.what());
      }
    }
  }
}

// "u" and "p" give "u:p@"; an empty user gives nothing, whatever the password. Both are inserted
// verbatim, so callers should choose values without characters reserved in URLs.
std::string credentials(const std::string& user, const std::string& password) {
  return user.empty() ? std::string() : user + ":" + password + "@";
}

}  // namespace

TestCertificates make_test_certificates(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  TestCertificates certs{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
  auto ca_key = folder / "ca.key";
  auto csr = folder / "server.csr";
  auto ext = folder / "server.ext";
  auto log = folder / "openssl.log";
  // TLS clients match the host against subjectAltName, so both the name and the loopback addresses
  // are listed. The extensions go through a file because the signing step below reads them with
  // -extfile.
  write_file(ext,
             "basicConstraints=critical,CA:FALSE\n"
             "keyUsage=critical,digitalSignature,keyEncipherment\n"
             "extendedKeyUsage=serverAuth\n"
             "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n");
  // The CA comes first because the last step signs with its key. -nodes leaves the keys
  // unencrypted: neither openssl nor nginx can ask for a passphrase here, as the children's
  // standard input is /dev/null.
  run_or_throw({"openssl",
                "req",
                "-x509",
                "-newkey",
                "ec",
                "-pkeyopt",
                "ec_paramgen_curve:prime256v1",
                "-nodes",
                "-keyout",
                ca_key.string(),
                "-out",
                certs.ca_file.string(),
                "-days",
                "2",
                "-subj",
                "/CN=Kestrin Test CA",
                "-addext",
                "basicConstraints=critical,CA:TRUE",
                "-addext",
                "keyUsage=critical,keyCertSign,cRLSign"},
               log);
  run_or_throw({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", certs.key_file.string(), "-out", csr.string(), "-subj", "/CN=localhost"},
               log);
  run_or_throw({"openssl", "x509", "-req", "-in", csr.string(), "-CA", certs.ca_file.string(), "-CAkey",
                ca_key.string(), "-CAcreateserial", "-out", certs.cert_file.string(), "-days", "2",
                "-extfile", ext.string()},
               log);
  return certs;
}

NginxServer::NginxServer(Options options) {
  const auto& dir = _dir.path();
  if (options.root.empty()) options.root = dir / "www";
  std::filesystem::create_directories(options.root);
  // Made once, outside the retried part, because certificates do not depend on the port.
  if (options.https) _certs = make_test_certificates(dir / "tls");
  // The config points the nginx temp paths here, so the server does not need write access to its
  // built-in locations.
  for (const char* sub : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    std::filesystem::create_directories(dir / "temp" / sub);
  }
  auto conf = dir / "nginx.conf";
  auto log = dir / "error.log";

  start_with_retries("nginx", [&] {
    _port = pick_free_port();
    _https_port = options.https ? pick_free_port() : 0;
    std::ostringstream c;
    // In the foreground the started process stays the nginx master. A daemonising one would exit
    // at once, which wait_for_port takes for a failed start, and would leave the process group
    // that stop() signals.
    c << "daemon off;\n"
      << "master_process on;\n"
      << "worker_processes " << std::max(1u, options.worker_processes) << ";\n";
    // Workers drop to the configured user when started as root; root keeps the temp prefix usable.
    if (::geteuid() == 0) c << "user root;\n";
    c << "pid " << quoted(dir / "nginx.pid") << ";\n"
      << "error_log " << quoted(log) << " info;\n"
      << "events { worker_connections 4096; }\n"
      << "http {\n"
      << "  default_type application/octet-stream;\n"
      << "  types { text/html html; text/plain txt; }\n"
      << "  access_log " << (options.access_log ? quoted(dir / "access.log") : "off") << ";\n"
      << "  client_body_temp_path " << quoted(dir / "temp/client_body") << ";\n"
      << "  proxy_temp_path " << quoted(dir / "temp/proxy") << ";\n"
      << "  fastcgi_temp_path " << quoted(dir / "temp/fastcgi") << ";\n"
      << "  uwsgi_temp_path " << quoted(dir / "temp/uwsgi") << ";\n"
      << "  scgi_temp_path " << quoted(dir / "temp/scgi") << ";\n"
      << "  sendfile on;\n  tcp_nopush on;\n"
      << "  keepalive_timeout 65;\n  keepalive_requests 100000;\n"
      << "  server {\n"
      << "    listen 127.0.0.1:" << _port << ";\n";
    // A second listen in the same server block, so both ports share the root, the rate limit and
    // the extra directives.
    if (options.https) {
      c << "    listen 127.0.0.1:" << _https_port << " ssl http2;\n"
        << "    ssl_certificate " << quoted(_certs.cert_file) << ";\n"
        << "    ssl_certificate_key " << quoted(_certs.key_file) << ";\n"
        << "    ssl_protocols TLSv1.2 TLSv1.3;\n";
    }
    c << "    server_name localhost;\n"
      << "    root " << quoted(options.root) << ";\n";
    if (!options.limit_rate.empty()) c << "    limit_rate " << options.limit_rate << ";\n";
    if (!options.extra_server_config.empty()) c << "    " << options.extra_server_config << "\n";
    // nginx refuses a duplicate location, so extra_server_config must not bring its own "location
    // /". More specific ones, such as "location = /gone", win over this.
    c << "    location / { }\n"
      << "  }\n"
      << "}\n";
    write_file(conf, c.str());
    // The child appends to its log. An "in use" left from the previous attempt would make an
    // unrelated failure look like a taken port and be retried.
    std::filesystem::remove(log);
    // The assignment also stops a child left over from a failed attempt. Errors nginx reports
    // before it has read error_log reach the same file through -e and the redirected output.
    _process =
        ChildProcess({"nginx", "-p", dir.string() + "/", "-c", conf.string(), "-e", log.string()}, log);
    wait_for_port(_port, _process, "nginx", log);
    if (_https_port) wait_for_port(_https_port, _process, "nginx", log);
  });
}

// Ends the master and its workers while the folder still exists. The proxies below get the same
// order from member destruction alone.
NginxServer::~NginxServer() { _process.stop(); }

std::string NginxServer::url(std::string_view path) const {
  std::string out = "http://127.0.0.1:" + std::to_string(_port);
  if (path.empty() || path.front() != '/') out += '/';
  return out.append(path);
}

// Uses the name, not the address, to match the certificate's common name. Only meaningful with
// options.https, since the port is 0 otherwise.
std::string NginxServer::https_url(std::string_view path) const {
  std::string out = "https://localhost:" + std::to_string(_https_port);
  if (path.empty() || path.front() != '/') out += '/';
  return out.append(path);
}

SocksProxy::SocksProxy(std::string user, std::string password)
    : _user(std::move(user)), _password(std::move(password)) {
  auto log = _dir.path() / "microsocks.log";
  start_with_retries("microsocks", [&] {
    _port = pick_free_port();
    std::vector<std::string> argv{"microsocks", "-i", "127.0.0.1", "-p", std::to_string(_port)};
    // A password without a user name is ignored, here and in url().
    if (!_user.empty()) {
      argv.insert(argv.end(), {"-u", _user, "-P", _password});
    }
    std::filesystem::remove(log);
    _process = ChildProcess(argv, log);
    wait_for_port(_port, _process, "microsocks", log);
  });
}

// The "h" in socks5h makes the client pass host names to the proxy instead of resolving them
// itself.
std::string SocksProxy::url() const {
  return "socks5h://" + credentials(_user, _password) + "127.0.0.1:" + std::to_string(_port);
}

// Reads the file afresh on each call, so a test can poll it while the proxy runs; a file that
// cannot be opened gives an empty string.
std::string SocksProxy::log() const {
  std::ifstream in(_dir.path() / "microsocks.log", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

HttpProxy::HttpProxy(std::string user, std::string password)
    : _user(std::move(user)), _password(std::move(password)) {
  const auto& dir = _dir.path();
  auto conf = dir / "tinyproxy.conf";
  auto log = dir / "tinyproxy.log";
  start_with_retries("tinyproxy", [&] {
    _port = pick_free_port();
    std::ostringstream c;
    c << "Port " << _port << "\n"
      << "Listen 127.0.0.1\n"
      << "Timeout 600\n"
      << "MaxClients 256\n"
      << "Allow 127.0.0.1\n"
      << "LogLevel Info\n"
      << "PidFile " << quoted(dir / "tinyproxy.pid") << "\n"
      << "DisableViaHeader Yes\n";
    if (!_user.empty()) c << "BasicAuth " << _user << " " << _password << "\n";
    write_file(conf, c.str());
    std::filesystem::remove(log);
    // -d keeps tinyproxy in the foreground, needed for the same reason as nginx's "daemon off".
    _process = ChildProcess({"tinyproxy", "-d", "-c", conf.string()}, log);
    wait_for_port(_port, _process, "tinyproxy", log);
  });
}

std::string HttpProxy::url() const {
  return "http://" + credentials(_user, _password) + "127.0.0.1:" + std::to_string(_port);
}

}  // namespace kestrin::testing
