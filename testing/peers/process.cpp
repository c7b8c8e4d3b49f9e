/*
 * Starts children with posix_spawn, watches them and makes sure they end. A ChildProcess is
 * described by _pid and _status: no positive pid means nothing to manage, a pid without status
 * means running or not yet reaped, and a pid with status means reaped. A child can be reaped only
 * once, so exit_code(), wait() and stop() store the result in _status and look there first. The
 * port helpers let a caller choose a port, start a peer on it and wait until it answers.
 */
#include "process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kestrin::testing {

namespace {

// An exit with 3 gives 3; death by SIGTERM (15) gives 143.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::string read_tail(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  // Keeps the end, where the reason for a failure usually stands: of 10000 bytes, the last 4000.
  if (text.size() > 4000) text = text.substr(text.size() - 4000);
  return text;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, std::optional<std::filesystem::path> log_file) {
  if (argv.empty()) throw std::invalid_argument("empty command");
  // The pointers refer to the strings in argv, a by-value parameter that outlives the spawn call;
  // the list must end with a null pointer.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string out = log_file ? log_file->string() : "/dev/null";
  // Appending lets several commands share one log. Standard error is then duplicated from this
  // descriptor, so both streams land in one file.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Blocked and ignored signals survive exec. Without this reset, a test runner that ignores
  // SIGTERM would pass that on, and stop() could sit out its whole grace period.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGHUP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Group 0 means a new group whose id is the child's pid, which is what lets stop() signal -_pid.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  int rc = posix_spawnp(&_pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (rc != 0) {
    _pid = -1;
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
}

ChildProcess::~ChildProcess() { stop(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : _pid(other._pid), _status(other._status) {
  // Leaves the source with nothing to stop, so only one object ever signals and reaps the child.
  other._pid = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The old child must end before its pid is overwritten, or nobody could reap it. This can
    // block for the default grace period.
    stop();
    _pid = other._pid;
    _status = other._status;
    other._pid = -1;
  }
  return *this;
}

bool ChildProcess::running() { return _pid > 0 && !exit_code().has_value(); }

std::optional<int> ChildProcess::exit_code() {
  if (_status || _pid <= 0) return _status;
  int status = 0;
  pid_t r = ::waitpid(_pid, &status, WNOHANG);
  // waitpid returns 0 while the child still runs, which leaves _status empty.
  if (r == _pid) _status = decode_status(status);
  return _status;
}

int ChildProcess::wait() {
  if (_status || _pid <= 0) return _status.value_or(-1);
  int status = 0;
  while (::waitpid(_pid, &status, 0) < 0) {
    // A signal handler may interrupt the wait, which is then resumed; other errors give -1, as
    // does an object without a child.
    if (errno != EINTR) return -1;
  }
  _status = decode_status(status);
  return *_status;
}

// Polls every 10 ms and returns early once the child ends. SIGKILL goes to the group even then,
// for workers that outlived their parent. Afterwards _pid is -1, so a second call does nothing,
// while _status still answers exit_code().
void ChildProcess::stop(std::chrono::milliseconds grace) {
  if (_pid <= 0) return;
  if (_status) {
    // Already reaped: its id may belong to someone else by now.
    _pid = -1;
    return;
  }
  // The group goes too: peers such as nginx fork workers of their own.
  ::kill(-_pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (!exit_code() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-_pid, SIGKILL);
  if (!_status) {
    int status = 0;
    if (::waitpid(_pid, &status, 0) == _pid) _status = decode_status(status);
  }
  _pid = -1;
}

int run_command(const std::vector<std::string>& argv, std::optional<std::filesystem::path> log_file) {
  ChildProcess child(argv, std::move(log_file));
  return child.wait();
}

// Binding to port 0 makes the system choose, and getsockname reads the choice back. The socket
// never listens or connects, so closing it leaves no lingering connection to block the peer's own
// bind.
std::uint16_t pick_free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A successful probe is a real connection, closed again without sending data.
bool port_answers(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

void wait_for_port(std::uint16_t port, ChildProcess& process, const std::string& what,
                   const std::filesystem::path& log_file, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (port_answers(port)) return;
    // Ends the wait early when the peer has died. The log tail in the message is what
    // start_with_retries searches. On a timeout the child is left running for its owner to stop.
    if (auto code = process.exit_code()) {
      throw std::runtime_error(what + " exited with " + std::to_string(*code) + ":\n" + read_tail(log_file));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error(what + " did not answer on port " + std::to_string(port) + ":\n" +
                           read_tail(log_file));
}

TempDir::TempDir(const std::string& prefix) {
  std::string templ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the XXXXXX in place, so the buffer must be writable and holds the real name
  // afterwards. The folder is open to its owner only.
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  _path = templ;
}

TempDir::~TempDir() {
  // With an error code remove_all does not throw for files it cannot delete, as a destructor must
  // not; they are left behind.
  std::error_code ec;
  std::filesystem::remove_all(_path, ec);
}

}  // namespace kestrin::testing
