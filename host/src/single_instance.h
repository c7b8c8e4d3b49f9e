#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLocalSocket;
class QSocketNotifier;

namespace kestrin::host {

// The first kestrin of a user listens on the per-user socket; the ones started after it hand it
// their links (or ask it to show its window) and end. See kestrin/shared_store/instance_channel.h
// for the socket and its messages.
class InstanceServer : public QObject {
  Q_OBJECT

 public:
  struct Handlers {
    std::function<void(const QStringList& links)> open;
    std::function<void()> show;
    std::function<void()> handoffsAvailable;
  };
  // The user id of a connected peer; nullopt when it cannot be told.
  using PeerUid = std::function<std::optional<uid_t>(int socketFd)>;

  // Takes over a bound, listening Unix socket at socketPath, and closes it at the end.
  InstanceServer(int listeningFd, std::filesystem::path socketPath, PeerUid peerUid = {},
                 QObject* parent = nullptr);
  // Stops listening and removes the socket file, unless another program has replaced it.
  ~InstanceServer() override;

  // Install before the event loop runs: messages are read only there.
  void setHandlers(Handlers handlers);

  bool listening() const;

 private:
  void accept();
  void read(QLocalSocket* socket, QByteArray& buffer);
  bool dispatch(const std::string& line);

  int _fd;
  QSocketNotifier* _notifier = nullptr;
  std::filesystem::path _socketPath;
  ino_t _socketInode = 0;
  PeerUid _peerUid;
  Handlers _handlers;
};

struct InstanceClaim {
  enum class Outcome {
    primary,      // this process listens now: server is set
    forwarded,    // the running program took the links (or the show): end with 0
    notAnswered,  // a program listens but did not take them: end with a failure
    alone,        // no socket can be had; run without one
  };
  Outcome outcome = Outcome::alone;
  std::unique_ptr<InstanceServer> server;
  std::string reason;  // for notAnswered and alone
};

struct InstanceOptions {
  // How long a running program may take to answer; it may still be starting.
  std::chrono::milliseconds answerTimeout{30000};
  InstanceServer::PeerUid peerUid;
};

// Connect-or-listen under the folder's lock file: when a program answers on the socket, hands it
// the links (a "show" when there are none); otherwise removes a socket left behind by a program
// that is gone and listens on a new one.
InstanceClaim claimInstance(const std::filesystem::path& folder, const QStringList& links,
                            const InstanceOptions& options = {});

}  // namespace kestrin::host
