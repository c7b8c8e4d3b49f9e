#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>

namespace kestrin {

// The server could not bind its port (in use, or not allowed).
class LocalHandoffServerStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How long and how many clients the hand-off server serves at once.
struct HandoffServerLimits {
  // From the connection's arrival to its request line and header fields; then it is answered
  // 408, so a client that trickles its head cannot hold a slot for long.
  std::chrono::milliseconds headTimeout{2000};
  // From the connection's arrival to its answer; then it is answered 408 (or closed, when it has
  // its answer already but does not read it).
  std::chrono::milliseconds requestTimeout{10000};
  // Requests in progress at once. When all are taken, a new connection displaces the oldest one
  // that has not delivered its head (answered 503); when none can be displaced, the new one is
  // read only as far as its head and then takes a slot that came free meanwhile or is answered
  // 503 with "Retry-After: 1".
  int maxOpenConnections = 32;
  // A connection younger than this is not displaced: it may not have had its turn to be read.
  std::chrono::milliseconds displaceGrace{100};
  // Connections waiting for a slot beyond this are answered 503 unread.
  int maxWaitingConnections = 256;
};

// The loopback HTTP server that browser extensions hand downloads to. It listens on
// 127.0.0.1 only and serves one request per connection: GET /health, POST /download with a JSON
// hand-off, and the CORS preflight. Browser extensions and clients without an Origin are served;
// web pages (any other origin, "null" included) are refused, and so is a Host other than this
// server's own loopback address, so a page cannot reach it through a rebound name either.
// Nothing of a request's headers or body is ever logged.
class LocalHandoffServer : public QObject {
  Q_OBJECT

 public:
  static constexpr quint16 kDefaultPort = 17395;
  static constexpr qsizetype kMaxHeaderBytes = 16 * 1024;
  static constexpr qsizetype kMaxBodyBytes = 1024 * 1024;
  // Connections the system keeps for the server before it accepts them: a burst of hand-offs
  // must not overflow into SYN retries, which cost a client a second or more.
  static constexpr int kListenBacklog = 1024;

  using Limits = HandoffServerLimits;

  using LinkCallback = std::function<void(const QString& link)>;

  // Port 0 takes any free port (tests); port() tells which once started.
  explicit LocalHandoffServer(quint16 port = kDefaultPort, Limits limits = {}, QObject* parent = nullptr);
  ~LocalHandoffServer() override;

  // Binds and serves until stop; onLink gets the internal link of every accepted hand-off.
  // Throws LocalHandoffServerStartError when it cannot bind. Does nothing while running.
  void start(LinkCallback onLink);
  // Stops listening and drops the open connections.
  void stop();

  bool isRunning() const { return _server.isListening(); }
  quint16 port() const { return isRunning() ? _server.serverPort() : _port; }
  // Connections holding a slot (not yet answered).
  int openConnections() const { return static_cast<int>(_holders.size()); }
  // Connections over the cap reading their head.
  int waitingConnections() const { return _waiting; }
  // Hand-offs whose body is still being read, or that wait for an earlier one.
  int handoffsBeingRead() const { return static_cast<int>(_handoffs.size()); }

 private:
  class Connection;

  void acceptPending();
  // Gives the connection a slot: a free one, or that of the oldest connection without its
  // head, which is answered 503. False when every slot is busy with a request under way.
  bool takeSlot(Connection* connection);
  void releaseSlot(Connection* connection);
  // Reads a hand-off body (a large one off the UI thread), then hands its link on and answers
  // its connection, in the order the hand-offs arrived.
  void acceptHandoff(Connection* connection, const QByteArray& body, const QByteArray& allowOrigin);
  void deliverInOrder();

  quint16 _port;
  Limits _limits;
  QTcpServer _server;
  LinkCallback _onLink;
  QList<Connection*> _holders;  // in the order they took their slots
  struct HandoffInOrder;
  std::deque<std::shared_ptr<HandoffInOrder>> _handoffs;  // being read, in arrival order
  int _waiting = 0;
};

}  // namespace kestrin
