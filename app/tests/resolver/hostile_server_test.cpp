// The link probe against servers that misbehave on purpose: what the user gets must be a clear
// failure or sound metadata, never a hang, a name that leaves the folder, or leaked secrets.
#include "download/application/download_host_table.h"
#include "download/application/download_metadata_resolver.h"
#include "download/application/proxied_client.h"
#include "raw_http_server.h"
#include "test_http_server.h"

#include "../forge/qt_await.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QStringList>
#include <QtGlobal>

namespace kestrin {
namespace {

using testing_support::awaitFinished;
using testing_support::failureOf;
using testing_support::messageOf;
using testing_support::RawHttpServer;
namespace kt = kestrin::testing;

struct Outcome {
  std::optional<DownloadMetadata> metadata;
  std::exception_ptr error;
};

Outcome resolveWith(const std::string& url, DownloadMetadataResolver::Options options = {},
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(8000)) {
  std::shared_ptr<HttpClient> client{buildProxiedClient(std::nullopt)};
  DownloadMetadataResolver resolver(client, timeout);
  QFuture<DownloadMetadata> f = resolver.resolve(QString::fromStdString(url), options);
  EXPECT_TRUE(awaitFinished(f));
  Outcome o;
  o.error = failureOf(f);
  if (!o.error) o.metadata = f.result();
  return o;
}

// Streams header lines until the client hangs up, at most `limit` bytes.
RawHttpServer::Script endlessHeaders(std::size_t lineBytes, std::size_t limit) {
  return [lineBytes, limit](const std::string&, const std::function<bool(const std::string&)>& send) {
    if (!send("HTTP/1.1 200 OK\r\n")) return;
    std::size_t sent = 0;
    for (int i = 0; sent < limit; ++i) {
      const std::string line = "X-Filler-" + std::to_string(i) + ": " + std::string(lineBytes, 'a') + "\r\n";
      if (!send(line)) return;
      sent += line.size();
    }
  };
}

TEST(HostileServer, EndlessOrGiantHeadersFailTheProbeInsteadOfHanging) {
  struct Case {
    const char* name;
    std::size_t lineBytes;
  };
  for (const Case& c : {Case{"many short lines", 40}, Case{"one line that never ends", 64 * 1024 * 1024}}) {
    SCOPED_TRACE(c.name);
    RawHttpServer server(endlessHeaders(c.lineBytes, 256u * 1024 * 1024));
    QElapsedTimer clock;
    clock.start();
    const Outcome o = resolveWith(server.url("/file.bin"), {}, std::chrono::milliseconds(30000));
    EXPECT_FALSE(o.metadata);
    ASSERT_TRUE(o.error);
    EXPECT_LT(clock.elapsed(), 20000)
        << "the answer was given up on only at the time-out: " << messageOf(o.error);
  }
}

// Answers with exactly the given header block and no body.
RawHttpServer::Script fixedAnswer(std::string head) {
  return [head](const std::string&, const std::function<bool(const std::string&)>& send) { send(head); };
}

// libcurl itself refuses some of these answers; what it lets through must read as no size.
TEST(HostileServer, UnusableContentLengthGivesAnUnknownSizeOrAClearFailure) {
  for (const char* length : {"99999999999999999999999", "-5", "abc", "12abc", " "}) {
    SCOPED_TRACE(length);
    RawHttpServer server(fixedAnswer(std::string("HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\n"
                                                 "Connection: close\r\nContent-Length: ") +
                                     length + "\r\n\r\n"));
    const Outcome o = resolveWith(server.url("/pack.zip"));
    if (!o.metadata) {
      EXPECT_FALSE(messageOf(o.error).empty());
      continue;
    }
    EXPECT_EQ(o.metadata->fileName, QStringLiteral("pack.zip"));
    EXPECT_EQ(o.metadata->totalBytes, 0);
  }
}

TEST(HostileServer, ABodyThatNeverEndsIsNotReadByTheProbe) {
  // Every request, HEAD included, gets headers followed by a body without end.
  RawHttpServer server([](const std::string&, const std::function<bool(const std::string&)>& send) {
    if (!send("HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nTransfer-Encoding: chunked\r\n\r\n"))
      return;
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'z') + "\r\n";
    for (int i = 0; i < 4096; ++i) {
      if (!send(chunk)) return;
    }
  });
  QElapsedTimer clock;
  clock.start();
  const Outcome o = resolveWith(server.url("/stream.zip"), {}, std::chrono::milliseconds(30000));
  ASSERT_TRUE(o.metadata) << messageOf(o.error);
  EXPECT_EQ(o.metadata->fileName, QStringLiteral("stream.zip"));
  EXPECT_EQ(o.metadata->totalBytes, 0);
  EXPECT_LT(clock.elapsed(), 20000) << "the probe read the body until the time-out";
}

TEST(HostileServer, DispositionNamesNeverLeaveTheDownloadFolder) {
  const std::vector<std::string> dispositions = {
      "attachment; filename=\"../../etc/passwd\"",
      "attachment; filename=\"/etc/passwd\"",
      "attachment; filename=\"..\\\\..\\\\evil.exe\"",
      "attachment; filename*=UTF-8''..%2F..%2Fescape.sh",
      "attachment; filename*=UTF-8''%2Fabs%2Fpath.txt",
      "attachment; filename*=UTF-8''a%00b%0A%0Dc.txt",
      "attachment; filename*=UTF-8''%FF%FE%2F..%2Fbad.txt",
      "attachment; filename*=UTF-8''%E2%82",
      "attachment; filename*=UTF-8''%zz..%2f",
      "attachment; filename=\"..\"",
      "attachment; filename=\".\"",
      "attachment; filename=\"a\x01\x1f\x7f"
      "b.bin\"",
  };
  for (const auto& disposition : dispositions) {
    SCOPED_TRACE(disposition);
    kt::TestHttpServer server;
    kt::Resource r;
    r.content = kt::Content::bytes("x");
    r.content_disposition = disposition;
    server.add("/get", r);
    const Outcome o = resolveWith(server.url("/get"));
    ASSERT_TRUE(o.metadata) << messageOf(o.error);
    const QString name = o.metadata->fileName;
    EXPECT_FALSE(name.isEmpty());
    EXPECT_FALSE(name.contains(QLatin1Char('/'))) << name.toStdString();
    EXPECT_FALSE(name.contains(QLatin1Char('\\'))) << name.toStdString();
    EXPECT_FALSE(name.startsWith(QLatin1Char('.'))) << name.toStdString();
    for (const QChar ch : name) EXPECT_GE(ch.unicode(), 0x20) << name.toStdString();
    EXPECT_FALSE(name.contains(QChar(0x7f))) << name.toStdString();
  }
}

TEST(HostileServer, RedirectLoopsFailWithTheRedirectError) {
  kt::TestHttpServer server;
  server.add_redirect("/a", "/b");
  server.add_redirect("/b", "/a");
  const Outcome o = resolveWith(server.url("/a"));
  ASSERT_FALSE(o.metadata);
  try {
    std::rethrow_exception(o.error);
  } catch (const DownloadProbeTransportException& e) {
    EXPECT_EQ(e.kind(), HttpErrorKind::tooManyRedirects);
  } catch (...) {
    ADD_FAILURE() << messageOf(o.error);
  }
  EXPECT_LE(server.request_count(), 40u);
}

TEST(HostileServer, CrossHostRedirectsDropTheCallersCookiesAndCredentials) {
  kt::TestHttpServer origin;
  kt::TestHttpServer other;
  kt::Resource r;
  r.content = kt::Content::generated(1000);
  r.content_disposition = "attachment; filename=\"moved.bin\"";
  other.add("/moved.bin", r);
  // The same machine under another name is another host for cookies.
  origin.add_redirect("/start", "http://localhost:" + std::to_string(other.port()) + "/moved.bin");
  DownloadMetadataResolver::Options options;
  options.requestHeaders.insert(QStringLiteral("Cookie"), QStringLiteral("session=s3cret"));
  options.requestHeaders.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer t0ken"));
  options.requestHeaders.insert(QStringLiteral("Referer"), QStringLiteral("http://example.invalid/"));
  const Outcome o = resolveWith(origin.url("/start"), options);
  ASSERT_TRUE(o.metadata) << messageOf(o.error);
  EXPECT_EQ(o.metadata->fileName, QStringLiteral("moved.bin"));
  ASSERT_FALSE(origin.requests().empty());
  EXPECT_EQ(origin.requests().front().header("cookie"), std::optional<std::string>("session=s3cret"));
  ASSERT_FALSE(other.requests().empty());
  for (const auto& req : other.requests()) {
    EXPECT_FALSE(req.header("cookie")) << req.method;
    EXPECT_FALSE(req.header("authorization")) << req.method;
  }
}

// The probe's console trace, gathered while a test runs.
class TraceCapture {
 public:
  TraceCapture() {
    lines().clear();
    _previous = qInstallMessageHandler(&TraceCapture::handle);
  }
  ~TraceCapture() { qInstallMessageHandler(_previous); }
  QString text() const { return lines().join(QLatin1Char('\n')); }

 private:
  static QStringList& lines() {
    static QStringList all;
    return all;
  }
  static void handle(QtMsgType, const QMessageLogContext&, const QString& message) { lines() << message; }
  QtMessageHandler _previous = nullptr;
};

TEST(HostileServer, CredentialsInTheLinkStayOutOfTheTrace) {
  kt::TestHttpServer server;
  server.add_generated("/private/file.bin", 1000);
  server.add_redirect("/start", "http://mallory:l0cati0n@127.0.0.1:" + std::to_string(server.port()) +
                                    "/private/file.bin?sig=abc");
  TraceCapture trace;
  const std::string link =
      "http://alice:s3cr3t@127.0.0.1:" + std::to_string(server.port()) + "/start?token=t0k3n";
  const Outcome o = resolveWith(link);
  ASSERT_TRUE(o.metadata) << messageOf(o.error);
  const QString text = trace.text();
  EXPECT_TRUE(text.contains(QStringLiteral("[MetadataResolver]"))) << "the trace was not captured";
  for (const char* secret : {"s3cr3t", "alice", "t0k3n", "l0cati0n", "mallory", "sig=abc"})
    EXPECT_FALSE(text.contains(QLatin1String(secret))) << secret << " in:\n" << text.toStdString();
}

}  // namespace
}  // namespace kestrin
