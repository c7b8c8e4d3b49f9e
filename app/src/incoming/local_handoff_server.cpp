#include "incoming/local_handoff_server.h"

#include "core/json.h"
#include "core/process/background.h"
#include "incoming/handoff_request_parser.h"
#include "incoming/local_handoff_link.h"

#include <QFutureWatcher>
#include <QHostAddress>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace kestrin {

namespace {

constexpr const char* kJsonContentType = "application/json; charset=utf-8";

struct Response {
  int status = 404;
  QByteArray body;
};

// The client is told when to come back; an extension can then tell "busy" from "not running".
const Response kBusy{503, {}};
const Response kTimedOut{408, {}};

QByteArray reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 408:
      return "Request Timeout";
    case 413:
      return "Content Too Large";
    case 415:
      return "Unsupported Media Type";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Not Found";
  }
}

// Extensions post from their own pages; a missing origin is a native client. Everything else,
// the opaque "null" included, is a web page.
bool isAllowedOrigin(const std::optional<QByteArray>& origin) {
  if (!origin || origin->isEmpty()) return true;
  const QUrl url(QString::fromUtf8(*origin), QUrl::StrictMode);
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("chrome-extension") || scheme == QLatin1String("moz-extension") ||
         scheme == QLatin1String("safari-web-extension");
}

// The CORS origin to echo: the allowed origin as sent, empty for none.
QByteArray allowOriginFor(const std::optional<QByteArray>& origin) {
  return origin && isAllowedOrigin(origin) ? *origin : QByteArray();
}

bool isJsonContentType(const std::optional<QByteArray>& contentType) {
  if (!contentType) return false;
  const QByteArray media = contentType->split(';').first().trimmed().toLower();
  return media == "application/json";
}

// Only the server's own loopback names: a rebound DNS name carries its own Host.
bool isOwnHost(const std::optional<QByteArray>& host, quint16 port) {
  if (!host) return false;
  const QByteArray suffix = ':' + QByteArray::number(port);
  const QByteArray value = host->toLower();
  return value == "127.0.0.1" + suffix || value == "localhost" + suffix;
}

QByteArray jsonBody(const Json& json) { return QByteArray::fromStdString(json.dump()); }

QByteArray failureBody(const QString& message) {
  Json body = Json::object();
  body["ok"] = false;
  body["error"] = (QStringLiteral("FormatException: ") + message).toStdString();
  return jsonBody(body);
}

struct HandoffOutcome {
  Response response;
  QString link;  // empty when refused
};

// Reads a hand-off body into its internal link. Pure work on the body alone, so it may run off
// the UI thread.
HandoffOutcome readHandoff(const QByteArray& body) {
  QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  const QString text = decoder.decode(body);
  if (decoder.hasError()) return {{400, failureBody(QStringLiteral("Invalid UTF-8 byte sequence."))}, {}};
  Json json;
  try {
    json = Json::parse(text.toStdString());
  } catch (const Json::parse_error& e) {
    return {{400, failureBody(QString::fromUtf8(e.what()))}, {}};
  }
  QString link;
  try {
    link = localHandoffDownloadLink(json);
  } catch (const HandoffFormatException& e) {
    return {{400, failureBody(e.message())}, {}};
  }
  Json accepted = Json::object();
  accepted["ok"] = true;
  return {{202, jsonBody(accepted)}, link};
}

// Below this a body is read at once: its reading costs less than the hop to another thread.
constexpr qsizetype kBackgroundBodyBytes = 64 * 1024;

}  // namespace

// One client connection: reads one request within the limits, answers it, closes. It holds one
// of the server's slots from its arrival, or, when none was free, waits for its head and asks
// again.
class LocalHandoffServer::Connection : public QObject {
 public:
  Connection(LocalHandoffServer* server, QTcpSocket* socket)
      : QObject(server),
        _server(server),
        _socket(socket),
        _parser(LocalHandoffServer::kMaxHeaderBytes, LocalHandoffServer::kMaxBodyBytes),
        _arrived(std::chrono::steady_clock::now()) {
    socket->setParent(this);
    const Limits& limits = _server->_limits;
    _headDeadline.setSingleShot(true);
    connect(&_headDeadline, &QTimer::timeout, this, [this] {
      if (!_answered && !_parser.headComplete()) answer(kTimedOut, {});
    });
    _headDeadline.start(std::min(limits.headTimeout, limits.requestTimeout));
    _deadline.setSingleShot(true);
    connect(&_deadline, &QTimer::timeout, this, [this] {
      // A client that never reads its answer is closed all the same.
      if (_answered) return _socket->abort();
      answer(kTimedOut, allowOriginFor(_parser.headField("origin")));
    });
    _deadline.start(limits.requestTimeout);
    connect(socket, &QTcpSocket::readyRead, this, [this] { read(); });
    connect(socket, &QTcpSocket::disconnected, this, [this] { finish(); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this] {
      if (_socket->state() == QAbstractSocket::UnconnectedState) finish();
    });
    _holdsSlot = _server->takeSlot(this);
    if (!_holdsSlot) {
      if (_server->_waiting >= limits.maxWaitingConnections) {
        answer(kBusy, {});
        return;
      }
      _waits = true;
      ++_server->_waiting;
    }
    if (socket->bytesAvailable() > 0) read();
  }
  ~Connection() override { release(); }

  bool awaitingHead() const { return !_answered && !_parser.headComplete(); }
  std::chrono::steady_clock::time_point arrived() const { return _arrived; }

  // Reads what the system holds for this connection already, without waiting: a head that
  // has arrived but not yet been read must not count as missing.
  void pull() {
    if (_socket->state() == QAbstractSocket::ConnectedState) _socket->waitForReadyRead(0);
  }
  // Gives up its slot to a newer connection.
  void displace() { answer(kBusy, {}); }
  void drop() { _socket->abort(); }

  bool answered() const { return _answered; }
  void answer(const Response& response, const QByteArray& allowOrigin) {
    // The request deadline keeps running: a client that never reads the answer is closed then.
    _answered = true;
    _headDeadline.stop();
    release();
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    out += "access-control-allow-methods: GET, POST, OPTIONS\r\n";
    out += "access-control-allow-headers: content-type, x-kestrin-extension\r\n";
    if (!allowOrigin.isEmpty()) {
      out += "access-control-allow-origin: " + allowOrigin + "\r\n";
      out += "vary: Origin\r\n";
    }
    if (response.status == kBusy.status) out += "retry-after: 1\r\n";
    if (!response.body.isEmpty()) out += QByteArray("content-type: ") + kJsonContentType + "\r\n";
    out += "content-length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += "connection: close\r\n\r\n";
    out += response.body;
    _socket->write(out);
    _socket->disconnectFromHost();
  }

 private:
  void read() {
    // Bytes after the request, also while its body is still being read elsewhere, are dropped.
    if (_answered || _served) {
      _socket->readAll();
      return;
    }
    const HandoffRequestParser::State state = _parser.feed(_socket->readAll());
    if (_waits && _parser.headComplete()) {
      release();
      _holdsSlot = _server->takeSlot(this);
      if (!_holdsSlot) return answer(kBusy, allowOriginFor(_parser.headField("origin")));
    }
    switch (state) {
      case HandoffRequestParser::State::needMore:
        return;
      case HandoffRequestParser::State::headerTooLarge:
        return answer({431, {}}, {});
      case HandoffRequestParser::State::bodyTooLarge:
        return answer({413, {}}, allowOriginFor(_parser.headField("origin")));
      case HandoffRequestParser::State::malformed:
        return answer({400, {}}, {});
      case HandoffRequestParser::State::done:
        return serve(_parser.request());
    }
  }

  void serve(const HandoffHttpRequest& request) {
    _served = true;
    const std::optional<QByteArray> origin = request.header("origin");
    const bool allowed = isAllowedOrigin(origin);
    const QByteArray allowOrigin = allowOriginFor(origin);
    if (!isOwnHost(request.header("host"), _server->port())) return answer({403, {}}, allowOrigin);
    if (request.method == "OPTIONS") return answer({allowed ? 204 : 403, {}}, allowOrigin);
    if (request.method == "GET" && request.path == "/health") {
      Json health = Json::object();
      health["ok"] = true;
      health["name"] = "Kestrin";
      return answer({200, jsonBody(health)}, allowOrigin);
    }
    if (request.method == "POST" && request.path == "/download") {
      if (!allowed) return answer({403, {}}, allowOrigin);
      if (!isJsonContentType(request.header("content-type"))) return answer({415, {}}, allowOrigin);
      return _server->acceptHandoff(this, request.body, allowOrigin);
    }
    answer({404, {}}, allowOrigin);
  }

  // Leaves its slot, or the waiting connections.
  void release() {
    if (_holdsSlot) _server->releaseSlot(this);
    if (_waits) --_server->_waiting;
    _holdsSlot = false;
    _waits = false;
  }

  void finish() {
    if (_finished) return;
    _finished = true;
    release();
    deleteLater();
  }

  LocalHandoffServer* _server;
  QTcpSocket* _socket;
  HandoffRequestParser _parser;
  std::chrono::steady_clock::time_point _arrived;
  QTimer _headDeadline;
  QTimer _deadline;
  bool _holdsSlot = false;
  bool _waits = false;
  bool _answered = false;
  bool _served = false;
  bool _finished = false;
};

LocalHandoffServer::LocalHandoffServer(quint16 port, Limits limits, QObject* parent)
    : QObject(parent), _port(port), _limits(limits) {
  connect(&_server, &QTcpServer::newConnection, this, [this] { acceptPending(); });
}

LocalHandoffServer::~LocalHandoffServer() { stop(); }

void LocalHandoffServer::start(LinkCallback onLink) {
  if (isRunning()) return;
  _server.setListenBacklogSize(kListenBacklog);
  if (!_server.listen(QHostAddress(QHostAddress::LocalHost), _port)) {
    throw LocalHandoffServerStartError(QStringLiteral("Cannot listen on 127.0.0.1:%1: %2")
                                           .arg(_port)
                                           .arg(_server.errorString())
                                           .toStdString());
  }
  _onLink = std::move(onLink);
}

void LocalHandoffServer::stop() {
  _server.close();
  _onLink = nullptr;
  _handoffs.clear();
  for (Connection* connection : findChildren<Connection*>(Qt::FindDirectChildrenOnly)) {
    connection->drop();
    delete connection;
  }
}

void LocalHandoffServer::acceptPending() {
  while (QTcpSocket* socket = _server.nextPendingConnection()) new Connection(this, socket);
}

bool LocalHandoffServer::takeSlot(Connection* connection) {
  const auto fits = [this] { return _holders.size() < _limits.maxOpenConnections; };
  if (!fits()) {
    // Their heads may be waiting unread behind this burst of arrivals.
    for (Connection* holder : QList<Connection*>(_holders))
      if (_holders.contains(holder) && holder->awaitingHead()) holder->pull();
  }
  if (!fits()) {
    const auto now = std::chrono::steady_clock::now();
    const auto oldest = std::find_if(_holders.cbegin(), _holders.cend(), [&](const Connection* holder) {
      return holder->awaitingHead() && now - holder->arrived() >= _limits.displaceGrace;
    });
    if (oldest == _holders.cend()) return false;
    (*oldest)->displace();
  }
  _holders.append(connection);
  return true;
}

void LocalHandoffServer::releaseSlot(Connection* connection) { _holders.removeOne(connection); }

struct LocalHandoffServer::HandoffInOrder {
  QPointer<Connection> connection;  // gone when its client left before the answer
  QByteArray allowOrigin;
  std::optional<HandoffOutcome> outcome;
};

void LocalHandoffServer::acceptHandoff(Connection* connection, const QByteArray& body,
                                       const QByteArray& allowOrigin) {
  auto entry = std::make_shared<HandoffInOrder>(HandoffInOrder{connection, allowOrigin, std::nullopt});
  _handoffs.push_back(entry);
  if (body.size() < kBackgroundBodyBytes) {
    entry->outcome = readHandoff(body);
    deliverInOrder();
    return;
  }
  // Reading a body of a megabyte (its JSON, then its link) held the window for a good part of a
  // tenth of a second.
  auto* watcher = new QFutureWatcher<HandoffOutcome>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, entry] {
    watcher->deleteLater();
    try {
      entry->outcome = watcher->result();
    } catch (const std::exception& e) {
      // Only running out of memory gets here; the client is told and may send it again.
      entry->outcome = HandoffOutcome{{500, failureBody(QString::fromUtf8(e.what()))}, {}};
    }
    deliverInOrder();
  });
  watcher->setFuture(runInBackground([body] { return readHandoff(body); }));
}

void LocalHandoffServer::deliverInOrder() {
  // Hand-offs reach the app in the order they arrived, whichever was read first.
  while (!_handoffs.empty() && _handoffs.front()->outcome) {
    const std::shared_ptr<HandoffInOrder> entry = _handoffs.front();
    _handoffs.pop_front();
    // Queued before the answer goes out; the answer never waits for the user.
    if (!entry->outcome->link.isEmpty() && _onLink) _onLink(entry->outcome->link);
    // A connection answered meanwhile (its deadline passed) is not answered twice.
    if (entry->connection && !entry->connection->answered())
      entry->connection->answer(entry->outcome->response, entry->allowOrigin);
  }
}

}  // namespace kestrin
