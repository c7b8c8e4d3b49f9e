// The test server seen from Qt's network stack, as app tests use it.
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTest>

#include "test_http_server.h"

namespace {

// Checks the test server through QNetworkAccessManager: one ranged download that succeeds and one
// body cut off partway. Each test starts its own server, adds a resource, and passes the reply
// through wait_for, which runs a local event loop until finished is emitted. The isFinished check
// matters because a signal emitted earlier would never quit the loop.
QNetworkReply* wait_for(QNetworkReply* reply) {
  if (!reply->isFinished()) {
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return reply;
}

}  // namespace

class TestHttpServerFromQt : public QObject {
  Q_OBJECT

 private slots:
  void servesRangesToQNetworkAccessManager() {
    kestrin::testing::TestHttpServer server;
    server.add_generated("/file.bin", 4096, 5);
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QString::fromStdString(server.url("/file.bin"))));
    request.setRawHeader("Range", "bytes=100-199");
    // Declared after manager, so the reply is deleted before the manager that is its parent.
    QScopedPointer<QNetworkReply> reply(wait_for(manager.get(request)));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 206);
    QCOMPARE(reply->rawHeader("Content-Range"), QByteArray("bytes 100-199/4096"));
    // Both range ends are inclusive: 199 - 100 + 1 = 100 bytes, starting at offset 100.
    QCOMPARE(reply->readAll().toStdString(), kestrin::testing::generated_bytes(5, 100, 100));
    QCOMPARE(server.requests_for("/file.bin").at(0).header("range").value_or(""),
             std::string("bytes=100-199"));
  }

  void reportsDroppedConnectionsToQt() {
    kestrin::testing::TestHttpServer server;
    kestrin::testing::Resource r;
    r.content = kestrin::testing::Content::generated(100000, 6);
    kestrin::testing::Fault cut;
    cut.close_after_body_bytes = 1000;
    r.faults.push_back(cut);
    server.add("/file.bin", r);
    QNetworkAccessManager manager;
    QScopedPointer<QNetworkReply> reply(
        wait_for(manager.get(QNetworkRequest(QUrl(QString::fromStdString(server.url("/file.bin")))))));
    // Any error passes, since the test doesn't depend on which code Qt picks.
    QVERIFY(reply->error() != QNetworkReply::NoError);
  }
};

QTEST_GUILESS_MAIN(TestHttpServerFromQt)
#include "test_http_server_qt_test.moc"
