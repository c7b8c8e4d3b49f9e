#include "incoming/local_handoff_server.h"

#include "core/json.h"
#include "incoming/handoff_request_parser.h"
#include "incoming/local_handoff_link.h"

#include <QHostAddress>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <utility>

namespace kestrin {

namespace {

constexpr const char* kJsonContentType = "application/json; charset=utf-8";

struct Response {
  int status = 404;
  QByteArray body;
};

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
    case 413:
      return "Content Too Large";
    case 415:
      return "Unsupported Media Type";
    case 431:
      return "Request Header Fields Too Large";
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

}  // namespace

// One client connection: reads one request within the limits, answers it, closes.
class LocalHandoffServer::Connection : public QObject {
 public:
  Connection(LocalHandoffServer* server, QTcpSocket* socket)
      : QObject(server),
        _server(server),
        _socket(socket),
        _parser(LocalHandoffServer::kMaxHeaderBytes, LocalHandoffServer::kMaxBodyBytes) {
    socket->setParent(this);
    ++_server->_open;
    _deadline.setSingleShot(true);
    connect(&_deadline, &QTimer::timeout, this, [this] { _socket->abort(); });
    _deadline.start(_server->_limits.requestTimeout);
    connect(socket, &QTcpSocket::readyRead, this, [this] { read(); });
    connect(socket, &QTcpSocket::disconnected, this, [this] { finish(); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this] {
      if (_socket->state() == QAbstractSocket::UnconnectedState) finish();
    });
    if (socket->bytesAvailable() > 0) read();
  }
  ~Connection() override { --_server->_open; }

  void drop() { _socket->abort(); }

 private:
  void read() {
    if (_answered) {
      _socket->readAll();
      return;
    }
    switch (_parser.feed(_socket->readAll())) {
      case HandoffRequestParser::State::needMore:
        return;
      case HandoffRequestParser::State::headerTooLarge:
        return answer({431, {}}, {});
      case HandoffRequestParser::State::bodyTooLarge:
        return answer({413, {}}, {});
      case HandoffRequestParser::State::malformed:
        return answer({400, {}}, {});
      case HandoffRequestParser::State::done:
        return serve(_parser.request());
    }
  }

  void serve(const HandoffHttpRequest& request) {
    const std::optional<QByteArray> origin = request.header("origin");
    const bool allowed = isAllowedOrigin(origin);
    const QByteArray allowOrigin = allowed && origin ? *origin : QByteArray();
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
      return answer(acceptHandoff(request.body), allowOrigin);
    }
    answer({404, {}}, allowOrigin);
  }

  Response acceptHandoff(const QByteArray& body) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(body);
    if (decoder.hasError()) return {400, failureBody(QStringLiteral("Invalid UTF-8 byte sequence."))};
    Json json;
    try {
      json = Json::parse(text.toStdString());
    } catch (const Json::parse_error& e) {
      return {400, failureBody(QString::fromUtf8(e.what()))};
    }
    QString link;
    try {
      link = localHandoffDownloadLink(json);
    } catch (const HandoffFormatException& e) {
      return {400, failureBody(e.message())};
    }
    // Queued before the answer goes out; the answer never waits for the user.
    if (_server->_onLink) _server->_onLink(link);
    Json accepted = Json::object();
    accepted["ok"] = true;
    return {202, jsonBody(accepted)};
  }

  void answer(const Response& response, const QByteArray& allowOrigin) {
    // The deadline keeps running: a client that never reads the answer is closed all the same.
    _answered = true;
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    out += "access-control-allow-methods: GET, POST, OPTIONS\r\n";
    out += "access-control-allow-headers: content-type, x-kestrin-extension\r\n";
    if (!allowOrigin.isEmpty()) {
      out += "access-control-allow-origin: " + allowOrigin + "\r\n";
      out += "vary: Origin\r\n";
    }
    if (!response.body.isEmpty()) out += QByteArray("content-type: ") + kJsonContentType + "\r\n";
    out += "content-length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += "connection: close\r\n\r\n";
    out += response.body;
    _socket->write(out);
    _socket->disconnectFromHost();
  }

  void finish() {
    if (_finished) return;
    _finished = true;
    deleteLater();
  }

  LocalHandoffServer* _server;
  QTcpSocket* _socket;
  HandoffRequestParser _parser;
  QTimer _deadline;
  bool _answered = false;
  bool _finished = false;
};

LocalHandoffServer::LocalHandoffServer(quint16 port, Limits limits, QObject* parent)
    : QObject(parent), _port(port), _limits(limits) {
  connect(&_server, &QTcpServer::newConnection, this, [this] { acceptPending(); });
}

LocalHandoffServer::~LocalHandoffServer() { stop(); }

void LocalHandoffServer::start(LinkCallback onLink) {
  if (isRunning()) return;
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
  for (Connection* connection : findChildren<Connection*>(Qt::FindDirectChildrenOnly)) {
    connection->drop();
    delete connection;
  }
}

void LocalHandoffServer::acceptPending() {
  while (QTcpSocket* socket = _server.nextPendingConnection()) {
    if (_open >= _limits.maxOpenConnections) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    new Connection(this, socket);
  }
}

}  // namespace kestrin
