/*
 * Gives each user a private folder for the instance socket and lock, and sends one message to the
 * program listening on that socket. sendInstanceMessage connects, checks that the peer runs as the
 * same user, writes the JSON as one line and waits for a line saying "ok". Folder trouble throws,
 * while connection trouble comes back as an InstanceSendResult. The folder functions only build or
 * check paths, and sending neither creates nor checks the folder.
 */
#include "kestrin/shared_store/instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kestrin {

namespace fs = std::filesystem;

namespace {

// The error is a parameter rather than read from errno here, so callers can also name one that no
// system call reported, such as ENOTDIR for a path that is no folder.
[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
  throw std::runtime_error(what + " " + path.string() + ": " + std::system_category().message(error));
}

// Sole owner of a descriptor: a copy would close the same number twice, perhaps after it was given
// to another file. A negative descriptor is allowed and not closed.
class Socket {
 public:
  explicit Socket(int fd) : _fd(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (_fd >= 0) ::close(_fd);
  }
  int get() const { return _fd; }

 private:
  int _fd;
};

bool writeAll(int fd, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed peer an
    // error return instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads up to the first line end, bounded by the deadline.
bool readAnswer(int fd, std::chrono::steady_clock::time_point deadline, std::string& line) {
  char buffer[64];
  while (line.find('\n') == std::string::npos && line.size() < 256) {
    // Worked out anew each round, so neither signals nor an answer trickling in byte by byte can
    // stretch the wait. Less than a millisecond left rounds down to 0 and counts as expired.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed the connection before finishing its line.
    if (n <= 0) return false;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  return line.find('\n') != std::string::npos;
}

}  // namespace

fs::path instanceFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime && *runtime && fs::path(runtime).is_absolute())
    return fs::path(runtime) / "kestrin";
  // A shared temporary folder: the name is guessable, so ensureInstanceFolder refuses one that
  // somebody else made first.
  std::error_code ignored;
  fs::path temp = fs::temp_directory_path(ignored);
  if (temp.empty()) temp = "/tmp";
  return temp / ("kestrin-" + std::to_string(::geteuid()));
}

fs::path instanceSocketPath(const fs::path& folder) { return folder / "instance.sock"; }

fs::path instanceLockPath(const fs::path& folder) { return folder / "instance.lock"; }

void ensureInstanceFolder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) {
    // The umask may have taken bits from the mode given to mkdir, so it is set again.
    if (::chmod(folder.c_str(), 0700) != 0) fail("cannot set the mode of folder", folder, errno);
    return;
  }
  if (errno != EEXIST) fail("cannot create folder", folder, errno);
  struct stat info {};
  // lstat does not follow a symbolic link, so a link in place of the folder fails the next test
  // even when it points to a folder.
  if (::lstat(folder.c_str(), &info) != 0) fail("cannot inspect folder", folder, errno);
  if (!S_ISDIR(info.st_mode)) fail("cannot use folder", folder, ENOTDIR);
  if (info.st_uid != ::geteuid()) fail("cannot use folder", folder, EPERM);
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
    fail("cannot set the mode of folder", folder, errno);
}

bool isSameUserPeer(uid_t peerUid, uid_t ownUid) { return peerUid == ownUid; }

std::optional<uid_t> peerUidOf(int socketFd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
    return std::nullopt;
  return credentials.uid;
}

InstanceSendResult sendInstanceMessage(const fs::path& socketPath, const nlohmann::json& message,
                                       std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socketPath.string();
  // The path needs room for its final NUL, hence >=; a longer one cannot be put into the address
  // at all.
  if (path.size() >= sizeof address.sun_path) return InstanceSendResult::noListener;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return InstanceSendResult::noListener;
  // A program that stopped accepting must not hold this process: connect and send give up then.
  const auto millis = std::max<long long>(1, timeout.count());
  timeval limit{static_cast<time_t>(millis / 1000), static_cast<suseconds_t>((millis % 1000) * 1000)};
  ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  while (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno == EINTR) continue;
    // On a Unix socket EAGAIN means that the listener's queue stayed full until the send limit ran
    // out: somebody listens but does not accept.
    return errno == EAGAIN ? InstanceSendResult::noAnswer : InstanceSendResult::noListener;
  }
  const auto peer = peerUidOf(socket.get());
  // Checked before anything is written, so the message is not handed to a process of another user.
  if (!peer || !isSameUserPeer(*peer, ::geteuid())) return InstanceSendResult::refusedPeer;

  // JSON escapes line breaks inside strings, so the only raw one is the end mark added here. Text
  // that is not UTF-8 is replaced, since dump would otherwise throw.
  const std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  if (line.size() > kMaxInstanceMessageBytes || !writeAll(socket.get(), line))
    return InstanceSendResult::noAnswer;
  std::string answer;
  // The deadline was set before connecting, so the answer gets only the time that is left.
  // noAnswer does not prove that the message went unread.
  if (!readAnswer(socket.get(), deadline, answer)) return InstanceSendResult::noAnswer;
  return answer.substr(0, answer.find('\n')) == "ok" ? InstanceSendResult::delivered
                                                     : InstanceSendResult::noAnswer;
}

}  // namespace kestrin
