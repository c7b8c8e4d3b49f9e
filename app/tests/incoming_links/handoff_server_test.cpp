// The loopback hand-off server over real sockets: what each request is answered with, and the
// bounds that keep a page or a stuck client from holding it.
#include "incoming/local_handoff_server.h"

#include <kestrin/testing/qt_await.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace kestrin {
namespace {

using testing_support::processUntil;

// What a client got back, taken apart. A status of 0 means no complete response head arrived. The
// raw bytes are kept so that a failed check can print them and a test can tell an empty reply from
// a malformed one.
struct Answer {
  // Set by Client::waitForClose; parseAnswer leaves it false because the bytes alone do not show
  // whether the connection ended.
  bool closed = false;
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  QByteArray raw;
};

// Cuts the bytes at the first blank line. Without one it returns early with just raw filled in.
// The body is whatever follows the head, with no look at Content-Length, so the caller must pass
// everything read up to the close.
Answer parseAnswer(const QByteArray& raw) {
  Answer a;
  a.raw = raw;
  const qsizetype end = raw.indexOf("\r\n\r\n");
  if (end < 0) return a;
  // Splitting on the line feed leaves a carriage return at the end of the lines; the trimmed()
  // calls below take it off.
  const QList<QByteArray> lines = raw.left(end).split('\n');
  const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
  // For "HTTP/1.1 202 Accepted" the second word gives 202. A status line of a single word leaves
  // 0.
  if (statusLine.size() >= 2) a.status = statusLine[1].toInt();
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon < 0) continue;
    a.headers[lines[i].left(colon).trimmed().toLower().toStdString()] =
        lines[i].mid(colon + 1).trimmed().toStdString();
  }
  a.body = raw.mid(end + 4).toStdString();
  return a;
}

// One client connection that writes the bytes and reads until the server closes.
class Client {
 public:
  // connectToHost returns at once, and the handlers are attached before the event loop runs again,
  // so no early signal is missed. The wait also ends on a disconnect, so a connection that the
  // server closes straight away does not hold it. The handlers capture this, which is why a Client
  // has to stay at one address; tests that need several keep them behind unique_ptr.
  explicit Client(quint16 port) {
    _socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    QObject::connect(&_socket, &QTcpSocket::readyRead, [this] { _raw += _socket.readAll(); });
    QObject::connect(&_socket, &QTcpSocket::disconnected, [this] { _closed = true; });
    processUntil([this] { return _socket.state() == QAbstractSocket::ConnectedState || _closed; });
  }
  // Can be called several times to send a request in pieces. flush() pushes what the socket will
  // take now instead of leaving it for the next turn of the event loop.
  void send(const QByteArray& bytes) {
    _socket.write(bytes);
    _socket.flush();
  }
  // A timeout is recorded as a failure but does not stop the test: whatever arrived is still
  // parsed, so the checks that follow can show how far the answer got.
  Answer waitForClose() {
    EXPECT_TRUE(processUntil([this] { return _closed; })) << "the server never closed the connection";
    // Picks up bytes still in the socket's buffer that no readyRead handler has collected.
    _raw += _socket.readAll();
    Answer a = parseAnswer(_raw);
    a.closed = _closed;
    return a;
  }
  bool closed() const { return _closed; }
  QTcpSocket& socket() { return _socket; }

 private:
  QTcpSocket _socket;
  QByteArray _raw;
  bool _closed = false;
};

// Builds a whole HTTP/1.1 request. The entries of headers come without line ends, which are added
// here. The host is a parameter of its own because the server checks it and some tests send a
// wrong one.
QByteArray request(const QByteArray& method, const QByteArray& path, const QByteArray& host,
                   const QList<QByteArray>& headers, const QByteArray& body = {}) {
  QByteArray out = method + ' ' + path + " HTTP/1.1\r\nHost: " + host + "\r\n";
  for (const QByteArray& h : headers) out += h + "\r\n";
  // A POST states its length even when the body is empty, giving "Content-Length: 0". Other
  // methods carry the header only when they have a body.
  if (!body.isEmpty() || method == "POST")
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  return out + "\r\n" + body;
}

// Runs a server with default limits for each test and collects the links it hands over. A test
// that needs other limits calls startServer again, which replaces both the server and the host
// text.
class HandoffServer : public ::testing::Test {
 protected:
  void SetUp() override { startServer({}); }
  void startServer(LocalHandoffServer::Limits limits) {
    // Port 0 lets the system choose a free port. The assignment destroys any earlier server before
    // the new one is started.
    server = std::make_unique<LocalHandoffServer>(0, limits);
    server->start([this](const QString& link) { links << link; });
    ASSERT_TRUE(server->isRunning());
    // Has to be rebuilt with every server, since the Host header must name the current port: a
    // request with another port is answered 403.
    host = "127.0.0.1:" + QByteArray::number(server->port());
  }
  // One connection for one request: it sends the bytes, then relies on the server closing the
  // connection to know that the answer is complete.
  Answer exchange(const QByteArray& bytes) {
    Client client(server->port());
    client.send(bytes);
    return client.waitForClose();
  }

  std::unique_ptr<LocalHandoffServer> server;
  QByteArray host;
  QStringList links;
};

constexpr const char* kBody = R"({"type":"file","url":"https://h.test/f.bin"})";

// One request and the answer expected for it. A null contentType leaves that header out, as a null
// origin does. allowOrigin says whether the origin must be echoed back, so a row that sets it also
// needs an origin. queued says whether the request must hand over a link.
struct RouteCase {
  const char* name;
  const char* method;
  const char* path;
  const char* origin;  // nullptr: no Origin header
  const char* contentType;
  const char* body;
  int status;
  bool allowOrigin;
  const char* answerBody;  // nullptr: not checked
  bool queued;
};

class Routes : public HandoffServer, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(Routes, AnswerWithTheirStatusAndCorsHeaders) {
  const RouteCase& c = GetParam();
  QList<QByteArray> headers;
  if (c.origin) headers << QByteArray("Origin: ") + c.origin;
  if (c.contentType) headers << QByteArray("Content-Type: ") + c.contentType;
  // Not const, because operator[] on the header map is not a const operation. A header that is
  // missing reads as an empty string and fails the comparison instead of throwing.
  Answer a = exchange(request(c.method, c.path, host, headers, c.body));

  EXPECT_EQ(a.status, c.status) << a.raw.toStdString();
  // Checked for every row, so refusals such as 403, 404 and 415 must carry these two headers as
  // well.
  EXPECT_EQ(a.headers["access-control-allow-methods"], "GET, POST, OPTIONS");
  EXPECT_EQ(a.headers["access-control-allow-headers"], "content-type, x-kestrin-extension");
  if (c.allowOrigin) {
    EXPECT_EQ(a.headers["access-control-allow-origin"], c.origin);
    // The answer differs by origin, so a cache must not reuse it for another one; Vary tells it
    // so.
    EXPECT_EQ(a.headers["vary"], "Origin");
  } else {
    // Uses count() because the header must be absent, and operator[] would add it to the map and
    // read the same as an empty value.
    EXPECT_EQ(a.headers.count("access-control-allow-origin"), 0u);
    EXPECT_EQ(a.headers.count("vary"), 0u);
  }
  if (c.answerBody) {
    EXPECT_EQ(a.body, c.answerBody);
    EXPECT_EQ(a.headers["content-type"], "application/json; charset=utf-8");
  }
  // The link must already have been handed over by the time the client sees its answer, as nothing
  // waits here.
  EXPECT_EQ(links.size(), c.queued ? 1 : 0);
  if (c.queued) {
    EXPECT_EQ(links.first().toStdString(), "pellmoor://download?url=https%3A%2F%2Fh.test%2Ff.bin");
  }
}

constexpr const char* kExt = "chrome-extension://abcdefghijklmnop";
constexpr const char* kJson = "application/json";

// The rows fix these rules. Both extension schemes are echoed back, and a request without an
// origin is served without CORS headers. A web page or the origin "null" gets 403 for POST and
// OPTIONS. /health answers a web page, but with no allow-origin header, so a browser keeps the
// answer from the page's script. A query string does not change the route, method names are
// case-sensitive ("get" is 404), and the content type is compared without its case or parameters.
INSTANTIATE_TEST_SUITE_P(
    Server, Routes,
    ::testing::Values(
        RouteCase{"ExtensionPost", "POST", "/download", kExt, kJson, kBody, 202, true, R"({"ok":true})",
                  true},
        RouteCase{"FirefoxExtensionPost", "POST", "/download", "moz-extension://1234-5678", kJson, kBody, 202,
                  true, R"({"ok":true})", true},
        RouteCase{"NoOriginPost", "POST", "/download?from=cli", nullptr, kJson, kBody, 202, false,
                  R"({"ok":true})", true},
        RouteCase{"WebPagePost", "POST", "/download", "https://evil.test", kJson, kBody, 403, false, nullptr,
                  false},
        RouteCase{"NullOriginPost", "POST", "/download", "null", kJson, kBody, 403, false, nullptr, false},
        RouteCase{"NullOriginOptions", "OPTIONS", "/download", "null", nullptr, "", 403, false, nullptr,
                  false},
        RouteCase{"ExtensionOptions", "OPTIONS", "/anything", kExt, nullptr, "", 204, true, nullptr, false},
        RouteCase{"WebPageOptions", "OPTIONS", "/download", "http://localhost:3000", nullptr, "", 403, false,
                  nullptr, false},
        RouteCase{"HealthForAWebPage", "GET", "/health", "https://evil.test", nullptr, "", 200, false,
                  R"({"ok":true,"name":"Kestrin"})", false},
        RouteCase{"HealthForAnExtension", "GET", "/health?x=1", kExt, nullptr, "", 200, true,
                  R"({"ok":true,"name":"Kestrin"})", false},
        RouteCase{"HeadHealth", "HEAD", "/health", nullptr, nullptr, "", 404, false, nullptr, false},
        RouteCase{"LowerCaseMethod", "get", "/health", nullptr, nullptr, "", 404, false, nullptr, false},
        RouteCase{"GetDownload", "GET", "/download", kExt, nullptr, "", 404, true, nullptr, false},
        RouteCase{"JsonWithCharset", "POST", "/download", kExt, "Application/JSON; charset=utf-8", kBody, 202,
                  true, R"({"ok":true})", true},
        RouteCase{"PlainText", "POST", "/download", kExt, "text/plain", kBody, 415, true, nullptr, false},
        RouteCase{"NoContentType", "POST", "/download", kExt, nullptr, kBody, 415, true, nullptr, false},
        RouteCase{"Array", "POST", "/download", kExt, kJson, "[1,2]", 400, true,
                  R"({"ok":false,"error":"FormatException: Expected a JSON object."})", false},
        RouteCase{"FtpLink", "POST", "/download", kExt, kJson, R"({"url":"ftp://h.test/f"})", 400, true,
                  R"({"ok":false,"error":"FormatException: Only HTTP and HTTPS URLs are valid."})", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandoffServer, BodiesThatAreNotJsonOrNotUtf8AreRefusedAsFormatErrors) {
  // The first body is an object that breaks off after its key; the second is complete but holds
  // the byte FF, which cannot occur in UTF-8.
  for (const QByteArray& body : {QByteArray("{\"url\": "), QByteArray("{\"url\":\"https://h.test/\xff\"}")}) {
    const Answer a = exchange(request(
        "POST", "/download", host, {"Origin: " + QByteArray(kExt), "Content-Type: application/json"}, body));
    EXPECT_EQ(a.status, 400);
    // rfind with position 0 tests for a prefix. The text after it is left open, so the test does
    // not depend on the JSON reader's wording.
    EXPECT_EQ(a.body.rfind(R"({"ok":false,"error":"FormatException: )", 0), 0u) << a.body;
  }
  EXPECT_TRUE(links.isEmpty());
}

TEST_F(HandoffServer, OnlyItsOwnLoopbackHostIsServed) {
  const QByteArray port = QByteArray::number(server->port());
  struct Case {
    QByteArray host;
    int status;
  };
  // The host has to match in full, apart from its case. Putting a 1 before the port (50000 becomes
  // 150000) catches a comparison of the ending alone, "localhost.evil.test" catches a comparison
  // of the beginning, and the bare address shows that the port is required.
  for (const Case& c :
       {Case{"127.0.0.1:" + port, 202}, Case{"localhost:" + port, 202}, Case{"LOCALHOST:" + port, 202},
        Case{"evil.test:" + port, 403}, Case{"127.0.0.1", 403}, Case{"127.0.0.1:1" + port, 403},
        Case{"localhost.evil.test:" + port, 403}}) {
    const Answer a =
        exchange(request("POST", "/download", c.host, {"Content-Type: application/json"}, kBody));
    EXPECT_EQ(a.status, c.status) << c.host.toStdString();
  }
  // Even /health, which needs no origin, is refused when the Host header is absent.
  const Answer noHost = exchange("GET /health HTTP/1.1\r\n\r\n");
  EXPECT_EQ(noHost.status, 403);
  // The three rows that expect 202 each handed over one link; the refused ones added none.
  EXPECT_EQ(links.size(), 3);
}

TEST_F(HandoffServer, ABodyDeclaredTooLargeIsRefusedBeforeItIsSent) {
  Client client(server->port());
  // 1048577 is one byte more than 1 MiB (1048576). No body byte follows, so the 413 can only come
  // from the declared length.
  client.send("POST /download HTTP/1.1\r\nHost: " + host +
              "\r\nContent-Type: application/json\r\nContent-Length: 1048577\r\n\r\n");
  const Answer a = client.waitForClose();
  EXPECT_EQ(a.status, 413);
  EXPECT_TRUE(links.isEmpty());

  // The largest body allowed still gets through to the JSON reader.
  QByteArray padded = QByteArray(kBody);
  // Inserts a "pad" key right after the opening brace. The 9 stands for the characters around the
  // filling: seven in front ("pad":" with its quotes and colon) and two behind (the closing quote
  // and the comma). Size + 9 + (limit - size - 9) is exactly the limit.
  padded.insert(
      1, "\"pad\":\"" + QByteArray(LocalHandoffServer::kMaxBodyBytes - padded.size() - 9, 'x') + "\",");
  ASSERT_EQ(padded.size(), LocalHandoffServer::kMaxBodyBytes);
  const Answer fits =
      exchange(request("POST", "/download", host, {"Content-Type: application/json"}, padded));
  EXPECT_EQ(fits.status, 202);
}

TEST_F(HandoffServer, AChunkedBodyIsCutOffOnceItGrowsTooLarge) {
  Client client(server->port());
  client.send("POST /download HTTP/1.1\r\nHost: " + host +
              "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
  // A chunk is its length in hexadecimal, the data and a line end: 64 * 1024 is 65536, written as
  // 10000.
  const QByteArray chunk = QByteArray::number(64 * 1024, 16) + "\r\n" + QByteArray(64 * 1024, 'x') + "\r\n";
  // Sixteen chunks make exactly 1 MiB, so the seventeenth (1114112 bytes in all) goes over it. No
  // closing zero-length chunk is sent, so the refusal has to come from the running size. The loop
  // ends early once the server has closed.
  for (int i = 0; i < 17 && !client.closed(); ++i) {
    client.send(chunk);
    // Runs the event loop until the chunk has left the socket's buffer, which lets the server read
    // on this same thread between two sends.
    processUntil([&] { return client.socket().bytesToWrite() == 0; });
  }
  const Answer a = client.waitForClose();
  EXPECT_EQ(a.status, 413);
  EXPECT_TRUE(links.isEmpty());
}

TEST_F(HandoffServer, AHeaderBlockOver16KiBIsRefused) {
  // The filler value alone is as long as the limit, so the request line and the other headers push
  // the block past it.
  const Answer a = exchange(
      request("GET", "/health", host, {"X-Filler: " + QByteArray(LocalHandoffServer::kMaxHeaderBytes, 'a')}));
  EXPECT_EQ(a.status, 431);
  // 15 KiB of filler leaves 1 KiB for the rest of the head, which stays below 16 KiB.
  const Answer fits = exchange(request("GET", "/health", host, {"X-Filler: " + QByteArray(15 * 1024, 'a')}));
  EXPECT_EQ(fits.status, 200);
}

// A well-formed hand-off from an extension origin, used where a test is about load, timing or
// order and the request itself has to be acceptable.
QByteArray extensionPost(const QByteArray& host, const QByteArray& body = kBody) {
  return request("POST", "/download", host, {"Origin: " + QByteArray(kExt), "Content-Type: application/json"},
                 body);
}

TEST_F(HandoffServer, AClientTooSlowIsAnswered408AtEachLimit) {
  // Replaces the server that SetUp started. The limits not named keep their defaults. The two
  // times lie 400 ms apart so that the checks below can tell which limit answered.
  startServer(
      {.headTimeout = std::chrono::milliseconds(200), .requestTimeout = std::chrono::milliseconds(600)});
  // The head a byte at a time: the head limit answers it, long before the request limit.
  Client slowHead(server->port());
  // Part of the request line, and then nothing more: the head never becomes complete.
  slowHead.send("POST /download HT");
  // The head whole, the body short of its length: the request limit answers, with CORS.
  Client slowBody(server->port());
  // The body sent is 7 bytes of the 40 declared, so the request stays unfinished although its head
  // is whole.
  slowBody.send("POST /download HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + kExt +
                "\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n{\"url\":");

  Answer head = slowHead.waitForClose();
  EXPECT_EQ(head.status, 408) << head.raw.toStdString();
  // Waiting for the first client ran the event loop for the second one as well. It must still be
  // open here, after about 200 ms of its 600 ms.
  EXPECT_FALSE(slowBody.closed()) << "a request whose head came gets the whole request's time";
  Answer body = slowBody.waitForClose();
  EXPECT_EQ(body.status, 408) << body.raw.toStdString();
  // The origin came with the complete head, so the timeout answer can echo it and the extension
  // can read the status.
  EXPECT_EQ(body.headers["access-control-allow-origin"], kExt);
  // The timed-out connections must give their places back; the request after this shows that the
  // server still serves.
  EXPECT_TRUE(processUntil([&] { return server->openConnections() == 0; }));
  EXPECT_EQ(exchange(request("GET", "/health", host, {})).status, 200);
  EXPECT_TRUE(links.isEmpty());
}

TEST_F(HandoffServer, OverTheCapAClientIsTold503WithRetryAfterAndCors) {
  startServer({.maxOpenConnections = 3});
  // Three requests under way: heads in, bodies still coming. None of them can be displaced.
  std::vector<std::unique_ptr<Client>> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(std::make_unique<Client>(server->port()));
    // One byte of a declared 200 keeps the request under way for as long as the test needs its
    // slot taken.
    busy.back()->send("POST /download HTTP/1.1\r\nHost: " + host +
                      "\r\nContent-Type: application/json\r\nContent-Length: 200\r\n\r\n{");
  }
  // Without this wait the next request could reach the server while a slot is still free and be
  // accepted.
  ASSERT_TRUE(processUntil([&] { return server->openConnections() == 3; }));

  // The refused client's head is still read, since its origin has to be known before it can be
  // echoed in the 503.
  Answer refused = exchange(extensionPost(host));
  EXPECT_EQ(refused.status, 503) << refused.raw.toStdString();
  EXPECT_EQ(refused.headers["retry-after"], "1");
  EXPECT_EQ(refused.headers["access-control-allow-origin"], kExt);
  EXPECT_EQ(refused.headers["access-control-allow-methods"], "GET, POST, OPTIONS");
  Answer page = exchange(request("POST", "/download", host,
                                 {"Origin: https://evil.test", "Content-Type: application/json"}, kBody));
  // The same request gets 403 from a server with room. At the cap the 503 comes first, still
  // without an allow-origin header for the page.
  EXPECT_EQ(page.status, 503);
  EXPECT_EQ(page.headers.count("access-control-allow-origin"), 0u);
  EXPECT_TRUE(links.isEmpty());

  // A slot that comes free serves the next one.
  busy.front()->socket().abort();
  // The server learns of the abort through the event loop, so the freed slot has to show before
  // the next request is sent.
  ASSERT_TRUE(processUntil([&] { return server->openConnections() == 2; }));
  EXPECT_EQ(exchange(extensionPost(host)).status, 202);
}

TEST_F(HandoffServer, SlowClientsHoldingEverySlotGiveWayToRealHandoffs) {
  // With a grace of zero, a client whose head is unfinished can be displaced at once.
  startServer({.maxOpenConnections = 4, .displaceGrace = std::chrono::milliseconds(0)});
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < 6; ++i) {
    slow.push_back(std::make_unique<Client>(server->port()));
    // An unfinished request line, in contrast to the test above, where the heads were complete and
    // the connections could not be displaced. Six such clients compete for four slots.
    slow.back()->send("POST /down");
  }
  ASSERT_TRUE(processUntil([&] { return server->openConnections() == 4; }));

  for (int i = 0; i < 5; ++i) {
    // Each exchange runs to its close before the next begins, so at any moment one real hand-off
    // needs a slot held by a slow client.
    const Answer a = exchange(extensionPost(host));
    EXPECT_EQ(a.status, 202) << "hand-off " << i << ": " << a.raw.toStdString();
  }
  EXPECT_EQ(links.size(), 5);
  // Each slow client that gave way was told to come back, not cut off.
  for (auto& client : slow) {
    const Answer a = client->waitForClose();
    // A displaced client gets 503. One that still held a slot stays until its head time runs out
    // and gets 408.
    EXPECT_TRUE(a.status == 503 || a.status == 408) << a.raw.toStdString();
  }
}

// Opens all connections before running the event loop, so they reach the server together. It uses
// plain sockets because the Client constructor waits for its connection and would make them arrive
// one after another.
TEST_F(HandoffServer, ABurstOfHandoffsIsAnsweredWhole) {
  constexpr int kBurst = 100;
  std::vector<std::unique_ptr<QTcpSocket>> sockets;
  // Sized up front: the handlers write to raws[i] by index, and the vector does not change its
  // size while they are connected.
  std::vector<QByteArray> raws(kBurst);
  int closed = 0;
  const QByteArray bytes = extensionPost(host);
  for (int i = 0; i < kBurst; ++i) {
    auto socket = std::make_unique<QTcpSocket>();
    QTcpSocket* s = socket.get();
    QObject::connect(s, &QTcpSocket::connected, [s, bytes] { s->write(bytes); });
    QObject::connect(s, &QTcpSocket::readyRead, [s, &raws, i] { raws[i] += s->readAll(); });
    QObject::connect(s, &QTcpSocket::disconnected, [&closed] { ++closed; });
    s->connectToHost(QHostAddress(QHostAddress::LocalHost), server->port());
    sockets.push_back(std::move(socket));
  }
  ASSERT_TRUE(processUntil([&] { return closed == kBurst; }));
  int accepted = 0;
  for (const QByteArray& raw : raws) {
    const Answer a = parseAnswer(raw);
    EXPECT_TRUE(a.status == 202 || a.status == 503) << raw.toStdString();
    if (a.status == 202) ++accepted;
  }
  // The loop above accepts a 503 so that it can print any other status; this line then requires
  // that none of the 100 was turned away under the default limits.
  EXPECT_EQ(accepted, kBurst);
  EXPECT_EQ(links.size(), accepted);
}

// A hand-off of a file whose link is padded to about padBytes: large enough to be read off the
// event loop's thread.
QByteArray largeHandoff(const QByteArray& fileName, int padBytes) {
  // The name goes into the URL as it is and needs characters that require no escaping, so that
  // tests can look for it in the resulting link. The padding sits in the query, which leaves the
  // name as the last part of the path.
  return R"({"type":"file","url":"https://h.test/)" + fileName + "?pad=" + QByteArray(padBytes, 'a') +
         R"("})";
}

// True once the server is seen reading a hand-off while the event loop runs, false once one
// was taken instead (read on the loop's own thread).
bool seenBeingRead(const LocalHandoffServer& server, const QStringList& links) {
  // Waiting for either outcome ends the wait promptly even when the body was read too quickly to
  // be caught; the return below then tells the two apart.
  EXPECT_TRUE(processUntil([&] { return server.handoffsBeingRead() == 1 || !links.isEmpty(); }));
  return server.handoffsBeingRead() == 1 && links.isEmpty();
}

// The window's event loop serves the server: reading a body of a megabyte (its JSON, then its
// link) on that thread held the window for a good part of a tenth of a second. It is read on
// another thread, and a hand-off that comes in meanwhile still waits its turn.
TEST_F(HandoffServer, AMegabyteHandoffIsReadOffTheWindowsThreadAndKeepsItsPlaceInLine) {
  // The padding of 1000000 bytes leaves 48576 below 1 MiB for the rest of the JSON; the next line
  // checks the total.
  const QByteArray big = largeHandoff("long.bin", 1000 * 1000);
  ASSERT_LE(big.size(), LocalHandoffServer::kMaxBodyBytes);
  Client first(server->port());
  first.send(extensionPost(host, big));
  // The event loop runs on while the body is read: the hand-off is seen being read, not done.
  EXPECT_TRUE(seenBeingRead(*server, links)) << "the body was read on the event loop's thread";
  // Sent while the first body is still being read. The small body would be ready sooner, so the
  // order of the links below shows that it waited.
  Client second(server->port());
  second.send(extensionPost(host, kBody));
  const Answer firstAnswer = first.waitForClose();
  const Answer secondAnswer = second.waitForClose();
  EXPECT_EQ(firstAnswer.status, 202) << firstAnswer.body;
  EXPECT_EQ(secondAnswer.status, 202) << secondAnswer.body;
  ASSERT_EQ(links.size(), 2);
  EXPECT_TRUE(links[0].contains(QStringLiteral("long.bin"))) << links[0].left(80).toStdString();
  EXPECT_TRUE(links[1].contains(QStringLiteral("f.bin"))) << links[1].toStdString();
  EXPECT_EQ(server->handoffsBeingRead(), 0);
}

// Bytes sent after the request while its large body is read elsewhere are not a second
// hand-off: one request a connection.
TEST_F(HandoffServer, BytesAfterALargeHandoffAreNotReadAsAnother) {
  Client client(server->port());
  client.send(extensionPost(host, largeHandoff("one.bin", 200 * 1000)));
  ASSERT_TRUE(seenBeingRead(*server, links));
  // A complete second request on the same connection, sent while the first is still being read. It
  // has to be valid, or its missing link would prove nothing.
  client.send(extensionPost(host, kBody));
  const Answer answer = client.waitForClose();
  EXPECT_EQ(answer.status, 202) << answer.body;
  ASSERT_EQ(links.size(), 1) << links.join(QLatin1Char(' ')).left(200).toStdString();
  EXPECT_TRUE(links[0].contains(QStringLiteral("one.bin")));
}

// A client that leaves while its large hand-off is read still hands its link over.
TEST_F(HandoffServer, AHandoffWhoseClientLeftWhileItWasReadIsStillTaken) {
  {
    Client client(server->port());
    client.send(extensionPost(host, largeHandoff("left.bin", 200 * 1000)));
    ASSERT_TRUE(seenBeingRead(*server, links));
    // abort() drops the connection at once. The check before it makes sure that the body had fully
    // arrived and its reading had begun.
    client.socket().abort();
  }
  ASSERT_TRUE(processUntil([&] { return !links.isEmpty(); }));
  EXPECT_TRUE(links[0].contains(QStringLiteral("left.bin")));
  // The count may fall only after the link was handed over, so it is waited for and not read once.
  EXPECT_TRUE(processUntil([&] { return server->handoffsBeingRead() == 0; }));
}

TEST(HandoffServerStart, FailsWhenThePortIsHeldAndStopsOnRequest) {
  QTcpServer holder;
  ASSERT_TRUE(holder.listen(QHostAddress(QHostAddress::LocalHost), 0));
  // Constructing the server with a port in use is harmless; the port is claimed in start(), which
  // throws.
  LocalHandoffServer server(holder.serverPort());
  EXPECT_THROW(server.start([](const QString&) {}), LocalHandoffServerStartError);
  EXPECT_FALSE(server.isRunning());

  LocalHandoffServer free(0);
  free.start([](const QString&) {});
  const quint16 port = free.port();
  Client open(port);
  // A connected client is not yet an accepted one: the server has to have counted the connection
  // for stop() to have something to close.
  ASSERT_TRUE(processUntil([&] { return free.openConnections() == 1; }));
  free.stop();
  // stop() closes an idle connection without sending an answer, so the client sees the close and
  // no bytes.
  EXPECT_TRUE(open.waitForClose().raw.isEmpty());
  QTcpSocket probe;
  probe.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
  // Nothing listens on the port any more. A blocking wait will do here, because no server on this
  // thread has to respond.
  EXPECT_FALSE(probe.waitForConnected(2000));
}

}  // namespace
}  // namespace kestrin
