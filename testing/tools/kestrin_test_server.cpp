// Runs the test HTTP server from the command line, for scripts and benchmarks:
//   kestrin-test-server [--throttle BPS] [--no-ranges] [--file PATH=SIZE[:SEED]]...
// Prints "port N" on its first line, then serves until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "test_http_server.h"

namespace {

int usage() {
  std::cerr << "usage: kestrin-test-server [--throttle BPS] [--no-ranges] "
               "[--file PATH=SIZE[:SEED]]...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Blocked before the server starts its threads, so only sigwait below sees them.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::uint64_t throttle = 0;
  bool ranges = true;
  struct File {
    std::string path;
    std::uint64_t size;
    std::uint64_t seed;
  };
  std::vector<File> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    try {
      if (arg == "--throttle") {
        throttle = std::stoull(next());
      } else if (arg == "--no-ranges") {
        ranges = false;
      } else if (arg == "--file") {
        std::string file_arg = next();
        auto eq = file_arg.find('=');
        if (eq == std::string::npos || eq == 0) return usage();
        File f{file_arg.substr(0, eq), 0, 1};
        std::string rest = file_arg.substr(eq + 1);
        auto colon = rest.find(':');
        f.size = std::stoull(rest.substr(0, colon));
        if (colon != std::string::npos) f.seed = std::stoull(rest.substr(colon + 1));
        if (f.path.front() != '/') f.path.insert(f.path.begin(), '/');
        files.push_back(f);
      } else {
        return usage();
      }
    } catch (const std::exception&) {
      return usage();
    }
  }

  kestrin::testing::TestHttpServer server;
  for (const auto& f : files) {
    kestrin::testing::Resource r;
    r.content = kestrin::testing::Content::generated(f.size, f.seed);
    r.ranges = ranges;
    r.throttle_bytes_per_second = throttle;
    r.etag = "\"" + std::to_string(f.seed) + "-" + std::to_string(f.size) + "\"";
    server.add(f.path, std::move(r));
  }
  std::printf("port %u\n", static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop_signals, &sig);
  server.stop();
  return 0;
}
