#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

#include <chrono>
#include <functional>
#include <stdexcept>

namespace kestrin {

// The server could not bind its port (in use, or not allowed).
class LocalHandoffServerStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How long and how many clients the hand-off server serves at once.
struct HandoffServerLimits {
  // From the connection's arrival to its answer; then it is closed unanswered.
  std::chrono::milliseconds requestTimeout{10000};
  // Connections beyond this are closed as soon as they arrive.
  int maxOpenConnections = 32;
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
  int openConnections() const { return _open; }

 private:
  class Connection;

  void acceptPending();

  quint16 _port;
  Limits _limits;
  QTcpServer _server;
  LinkCallback _onLink;
  int _open = 0;
};

}  // namespace kestrin
