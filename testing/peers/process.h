// A child process in its own process group, for peers that tests start and must not outlive.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::testing {

class ChildProcess {
 public:
  ChildProcess() = default;
  // Starts argv[0] (looked up in PATH when it has no slash) with no shell; standard output and
  // error go to `log_file` when given, else to /dev/null. Throws std::runtime_error on failure.
  ChildProcess(std::vector<std::string> argv, std::optional<std::filesystem::path> log_file = {});
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return _pid; }
  bool running();
  // Exit status once ended (the signal number plus 128 when it was killed).
  std::optional<int> exit_code();
  // Blocks until the child ends; its exit code.
  int wait();
  // SIGTERM to the whole group, then SIGKILL after `grace`; reaps the child.
  void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

 private:
  pid_t _pid = -1;
  std::optional<int> _status;
};

// Runs a command to its end and returns its exit code; output goes to `log_file` when given.
int run_command(const std::vector<std::string>& argv, std::optional<std::filesystem::path> log_file = {});

// A TCP port on 127.0.0.1 that was free a moment ago (the system chose it).
std::uint16_t pick_free_port();
// True when something accepts TCP connections on 127.0.0.1:port.
bool port_answers(std::uint16_t port);
// Waits until the port answers or the process ends; throws with `what` and the log on failure.
void wait_for_port(std::uint16_t port, ChildProcess& process, const std::string& what,
                   const std::filesystem::path& log_file,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(15000));

// A folder under the system's temporary directory, removed with its contents on destruction.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "kestrin-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return _path; }

 private:
  std::filesystem::path _path;
};

}  // namespace kestrin::testing
