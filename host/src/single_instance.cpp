/*
 * Makes this process the listener on a per-user Unix socket, or passes its links to the one
 * already there. claimInstance takes a file lock, tries to send its message, and only when nobody
 * listens opens a socket and wraps it in an InstanceServer. From then on the event loop drives the
 * server: accept checks the peer's user, read gathers one line, dispatch checks its JSON and calls
 * a handler, and the sender is told ok or refused.
 */
#include "single_instance.h"

#include <kestrin/shared_store/instance_channel.h>

#include <nlohmann/json.hpp>

#include <QDebug>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

namespace kestrin::host {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A peer that has not sent its one line by then is dropped.
constexpr int kMessageTimeoutMs = 10000;

std::string systemReason(const std::string& what, const fs::path& path, int error) {
  return what + " " + path.string() + ": " + std::system_category().message(error);
}

// Closes its descriptor at the end of the scope unless release has handed it on. Copying is
// deleted because two owners would close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : _fd(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (_fd >= 0) ::close(_fd);
  }
  int get() const { return _fd; }
  int release() { return std::exchange(_fd, -1); }

 private:
  int _fd;
};

// Returns 0 when there is no file; lstat looks at the path itself and does not follow a symbolic
// link.
ino_t inodeOf(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Binds and listens on a new socket at path, replacing whatever socket file is left there.
int listenAt(const fs::path& path, std::string& reason) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The path needs room for its ending zero: with the 108 bytes Linux gives sun_path, 107
  // characters fit and 108 do not.
  if (text.size() >= sizeof address.sun_path) {
    reason = "the socket path " + text + " is too long";
    return -1;
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    // Only a socket may be replaced. A regular file or a symbolic link stays, and the claim fails
    // with a reason.
    if (!S_ISSOCK(info.st_mode)) {
      reason = systemReason("cannot replace", path, EEXIST);
      return -1;
    }
    // Nobody answered on it: the program that made it is gone.
    ::unlink(path.c_str());
  }
  Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    reason = systemReason("cannot create a socket for", path, errno);
    return -1;
  }
  // The mode is narrowed between bind and listen, because a socket that is not yet listening
  // refuses connections.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), SOMAXCONN) != 0) {
    // The reason is built before the unlink, which could overwrite errno.
    reason = systemReason("cannot listen on", path, errno);
    ::unlink(path.c_str());
    return -1;
  }
  return fd.release();
}

json messageFor(const QStringList& links) {
  // An open message with no links would be refused by dispatch, so an empty list has to become a
  // show.
  if (links.isEmpty()) return {{"kind", kInstanceShowKind}};
  json urls = json::array();
  for (const QString& link : links) urls.push_back(link.toStdString());
  return {{"kind", kInstanceOpenKind}, {"urls", std::move(urls)}};
}

}  // namespace

// Members initialise in the order of their declaration, _socketPath before _socketInode, and
// inodeOf depends on that. The inode later tells this server's socket file from a successor's.
InstanceServer::InstanceServer(int listeningFd, fs::path socketPath, PeerUid peerUid, QObject* parent)
    : QObject(parent),
      _fd(listeningFd),
      _socketPath(std::move(socketPath)),
      _socketInode(inodeOf(_socketPath)),
      _peerUid(peerUid ? std::move(peerUid) : PeerUid(&peerUidOf)) {
  // Accepted here rather than by QLocalServer, which would remove the socket file on closing
  // even when it is no longer this server's.
  ::fcntl(_fd, F_SETFL, ::fcntl(_fd, F_GETFL) | O_NONBLOCK);
  _notifier = new QSocketNotifier(_fd, QSocketNotifier::Read, this);
  connect(_notifier, &QSocketNotifier::activated, this, &InstanceServer::accept);
}

InstanceServer::~InstanceServer() {
  // The notifier goes first, so it never watches a closed descriptor number.
  delete _notifier;
  ::close(_fd);
  // A program that took the socket over after this one keeps its own.
  const ino_t current = inodeOf(_socketPath);
  if (current != 0 && current == _socketInode) ::unlink(_socketPath.c_str());
}

void InstanceServer::setHandlers(Handlers handlers) { _handlers = std::move(handlers); }

bool InstanceServer::listening() const { return _fd >= 0; }

void InstanceServer::accept() {
  // Takes everything that is waiting. The listening socket is non-blocking, so an empty queue
  // makes accept4 fail instead of hanging the event loop.
  for (;;) {
    const int client = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) {
      if (errno == EINTR) continue;
      return;  // nothing more waiting, or the peer gave up already
    }
    const auto uid = _peerUid(client);
    // An unknown user id is treated like a foreign one, and the check comes before a byte is read.
    if (!uid || !isSameUserPeer(*uid, ::geteuid())) {
      qWarning().noquote() << "[Kestrin] refused a connection from another user on" << _socketPath.c_str();
      ::close(client);
      continue;
    }
    auto* socket = new QLocalSocket(this);
    // On success the socket object owns the descriptor; on failure it is still ours to close.
    if (!socket->setSocketDescriptor(client)) {
      ::close(client);
      delete socket;
      continue;
    }
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // Counts from the accept and is not extended by later bytes. With the socket as context, the
    // timer is dropped if the socket is deleted first.
    QTimer::singleShot(kMessageTimeoutMs, socket, [socket] { socket->abort(); });
    // A line may come in several pieces; the lambda's share keeps the buffer alive between them.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] { read(socket, *buffer); });
    // Bytes that were there before readyRead was connected might not signal again.
    if (socket->bytesAvailable() > 0) read(socket, *buffer);
  }
}

void InstanceServer::read(QLocalSocket* socket, QByteArray& buffer) {
  buffer += socket->readAll();
  const qsizetype end = buffer.indexOf('\n');
  // Before a newline arrives the whole buffer is measured, afterwards the line alone. A line of
  // exactly the limit passes; one byte more drops the connection without an answer.
  if (end < 0 ? buffer.size() > static_cast<qsizetype>(kMaxInstanceMessageBytes)
              : end > static_cast<qsizetype>(kMaxInstanceMessageBytes)) {
    socket->abort();
    return;
  }
  if (end < 0) return;
  // One message a connection: whatever follows the line is not read.
  disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
  // The handler runs before the answer is written, so a slow one uses up the sender's waiting
  // time.
  const bool taken = dispatch(buffer.left(end).toStdString());
  socket->write(taken ? "ok\n" : "refused\n");
  // Closes only after the pending answer has been written, unlike abort.
  socket->disconnectFromServer();
}

bool InstanceServer::dispatch(const std::string& line) {
  // With exceptions turned off, malformed input yields a discarded value, which is not an object
  // and is refused below.
  const json message = json::parse(line, nullptr, false);
  if (!message.is_object()) return false;
  const auto kind = message.find("kind");
  if (kind == message.end() || !kind->is_string()) return false;
  if (*kind == kInstanceOpenKind) {
    const auto urls = message.find("urls");
    if (urls == message.end() || !urls->is_array() || urls->empty()) return false;
    QStringList links;
    for (const auto& url : *urls) {
      // One entry that is not a string refuses the whole message before the handler has seen a
      // link.
      if (!url.is_string()) return false;
      links << QString::fromStdString(url.get<std::string>());
    }
    if (_handlers.open) _handlers.open(links);
    return true;
  }
  if (*kind == kInstanceShowKind) {
    if (_handlers.show) _handlers.show();
    return true;
  }
  if (*kind == kInstanceHandoffsKind) {
    if (_handlers.handoffsAvailable) _handlers.handoffsAvailable();
    return true;
  }
  // Needs no handler: the ok alone shows that the event loop is answering.
  if (*kind == kInstancePingKind) return true;
  return false;
}

InstanceClaim claimInstance(const fs::path& folder, const QStringList& links,
                            const InstanceOptions& options) {
  // The outcome starts as alone, so a return that sets nothing but a reason means running without
  // a socket.
  InstanceClaim claim;
  try {
    ensureInstanceFolder(folder);
  } catch (const std::exception& e) {
    claim.reason = e.what();
    return claim;
  }
  const fs::path lockPath = instanceLockPath(folder);
  // The lock goes when this descriptor closes on return. O_CLOEXEC keeps a started program from
  // holding it on, and O_NOFOLLOW makes the open fail on a symbolic link.
  Descriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) {
    claim.reason = systemReason("cannot open", lockPath, errno);
    return claim;
  }
  // Held only while one process decides: the one after it finds its socket listening.
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    claim.reason = systemReason("cannot lock", lockPath, errno);
    return claim;
  }

  const fs::path socketPath = instanceSocketPath(folder);
  // Asked under the lock: otherwise two programs started together could both find no listener, and
  // the second would unlink the socket the first had just made.
  switch (sendInstanceMessage(socketPath, messageFor(links), options.answerTimeout)) {
    case InstanceSendResult::delivered:
      claim.outcome = InstanceClaim::Outcome::forwarded;
      return claim;
    case InstanceSendResult::noAnswer:
      claim.outcome = InstanceClaim::Outcome::notAnswered;
      claim.reason = "the running Kestrin did not answer on " + socketPath.string();
      return claim;
    case InstanceSendResult::refusedPeer:
      claim.reason = "the socket " + socketPath.string() + " belongs to another user";
      return claim;
    case InstanceSendResult::noListener:
      break;
  }
  const int fd = listenAt(socketPath, claim.reason);
  if (fd < 0) return claim;
  claim.outcome = InstanceClaim::Outcome::primary;
  // Connections made before the event loop runs wait in the socket's queue, which leaves the
  // caller time to set the handlers.
  claim.server = std::make_unique<InstanceServer>(fd, socketPath, options.peerUid);
  return claim;
}

}  // namespace kestrin::host
