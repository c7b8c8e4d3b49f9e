// The hand-off as a browser extension makes it, against the real kestrin program on a virtual X
// display in a private profile: curl posts a link of the project's HTTP test server; the
// add-download dialog comes up, a click on its Download button (found on a grab of the screen)
// accepts it, and the file lands in the download folder under the probed name with the source's
// bytes. A post from a web page is refused and never probed; a kestrin: link opened by a second
// kestrin reaches the same dialog; clients that hold connections open do not lock posts out.
#include "test_http_server.h"

#include <gtest/gtest.h>

#include <kestrin/testing/program_home.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHostAddress>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kestrin::testing_support::ProgramHome;
using kestrin::testing_support::VirtualDisplay;

const QString kProgram = QStringLiteral(KESTRIN_PROGRAM);
const QString kScreenGrab = QStringLiteral(KESTRIN_SCREEN_GRAB);
const QString kPngDir =
    qEnvironmentVariable("KESTRIN_PNG_DIR", QDir::tempPath() + QStringLiteral("/kestrin-png")) +
    QStringLiteral("/handoff");
constexpr auto kLimit = 60s;

// Runs until done holds or the limit passes; the program is another process, so the test can
// only look again.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = kLimit) {
  QDeadlineTimer deadline(limit);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents();
    QThread::msleep(100);
  }
  return true;
}

quint16 freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
  return probe.serverPort();
}

int run(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
        QByteArray* out = nullptr) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(program, arguments);
  if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) return -1;
  if (out) *out = p.readAllStandardOutput();
  return p.exitCode();
}

// The centre of the window's primary button: the saturated accent block in the lower right of
// the dialog card.
std::optional<QPoint> primaryButton(const QImage& screen) {
  QRect box;
  for (int y = screen.height() / 2; y < screen.height(); y += 2) {
    for (int x = screen.width() * 5 / 8; x < screen.width(); x += 2) {
      const QColor c = screen.pixelColor(x, y);
      if (c.blue() > 180 && c.red() < 120 && c.green() < 110) box |= QRect(x, y, 1, 1);
    }
  }
  if (box.width() < 60 || box.height() < 20) return std::nullopt;
  return box.center();
}

// The program in a private profile on a virtual display, with the project's HTTP test server.
class HandoffProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display.ready()) GTEST_SKIP() << "xvfb-run could not start an X server";
    if (QStandardPaths::findExecutable("xdotool").isEmpty()) GTEST_SKIP() << "xdotool is not installed";
    file.content = kestrin::testing::Content::generated(2 * 1024 * 1024 + 99, 21);
    file.content_disposition = "attachment; filename=\"Handoff report.bin\"";
    http.add("/files/r", file);
    http.add("/files/from-a-page", file);

    downloads = home.path(QStringLiteral("Downloads"));
    QDir().mkpath(downloads);
    ASSERT_TRUE(
        home.writePreferences(QStringLiteral(R"({"download_directory": "%1"})").arg(downloads).toUtf8()));
    port = freePort();
    env = display.on(home.environment(QStringLiteral("xcb")));
    env.insert("KESTRIN_HANDOFF_PORT", QString::number(port));

    program.setProcessEnvironment(env);
    program.start(kProgram, {});
    ASSERT_TRUE(program.waitForStarted(10000));
    QByteArray out;
    ASSERT_TRUE(eventually([&] {
      out += program.readAllStandardOutput();
      return out.contains("window exposed\n") || program.state() == QProcess::NotRunning;
    }));
    ASSERT_TRUE(out.contains("window exposed\n")) << program.readAllStandardError().toStdString();
  }
  void TearDown() override {
    if (program.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    EXPECT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
  }

  // curl's status for a hand-off of the link posted with that origin.
  int post(const std::string& link, const QString& origin) {
    QByteArray code;
    run("curl",
        {"-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", "POST", "-H", "Origin: " + origin, "-H",
         "Content-Type: application/json", "--data",
         QStringLiteral(R"({"type":"file","url":"%1"})").arg(QString::fromStdString(link)),
         QStringLiteral("http://127.0.0.1:%1/download").arg(port)},
        env, &code);
    return code.toInt();
  }
  // Waits for the dialog of the probed link on a grab of the screen (kept as shot), clicks its
  // Download button and waits for the whole file under the probed name.
  void confirmAndWaitForTheFile(const char* probedPath, const QString& shot) {
    QDir().mkpath(kPngDir);
    std::optional<QPoint> button;
    ASSERT_TRUE(eventually([&] {
      if (http.requests_for(probedPath).empty()) return false;
      if (run(kScreenGrab, {shot}, env) != 0) return false;
      button = primaryButton(QImage(shot));
      return button.has_value();
    })) << "the add-download dialog never came up";
    ASSERT_EQ(
        run("xdotool",
            {"mousemove", QString::number(button->x()), QString::number(button->y()), "click", "1"}, env),
        0);
    const QByteArray source =
        QCryptographicHash::hash(QByteArray::fromStdString(file.content.all()), QCryptographicHash::Sha256)
            .toHex();
    ASSERT_TRUE(eventually([&] {
      QDirIterator it(downloads, {"Handoff report.bin"}, QDir::Files, QDirIterator::Subdirectories);
      if (!it.hasNext()) return false;
      QFile f(it.next());
      if (!f.open(QIODevice::ReadOnly)) return false;
      return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex() == source;
    })) << "the file never arrived whole under the probed name";
  }

  VirtualDisplay display;
  kestrin::testing::TestHttpServer http;
  kestrin::testing::Resource file;
  ProgramHome home;
  QString downloads;
  quint16 port = 0;
  QProcessEnvironment env;
  QProcess program;
};

TEST_F(HandoffProgram, AnExtensionsPostIsConfirmedInTheWindowAndDownloaded) {
  EXPECT_EQ(post(http.url("/files/from-a-page"), "https://evil.test"), 403);
  EXPECT_EQ(post(http.url("/files/r"), "chrome-extension://abcdefghijklmnop"), 202);
  confirmAndWaitForTheFile("/files/r", QDir(kPngDir).filePath("handoff-program-dialog.png"));
  // Refused at the door: by the time the later post has downloaded, nothing probed the first.
  EXPECT_TRUE(http.requests_for("/files/from-a-page").empty());
}

TEST_F(HandoffProgram, FortySlowClientsDoNotLockTheHandoffsOut) {
  // Each sends its request head a byte a second and never finishes it.
  const QByteArray head =
      QStringLiteral("POST /download HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n").arg(port).toUtf8();
  std::vector<std::unique_ptr<QTcpSocket>> slow;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(std::make_unique<QTcpSocket>());
    slow.back()->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
  }
  ASSERT_TRUE(eventually([&] {
    return std::all_of(slow.begin(), slow.end(),
                       [](const auto& s) { return s->state() == QAbstractSocket::ConnectedState; });
  }));
  int sent = 0;
  QTimer dribble;
  QObject::connect(&dribble, &QTimer::timeout, [&] {
    for (const auto& s : slow)
      if (s->state() == QAbstractSocket::ConnectedState) s->write(head.mid(sent % head.size(), 1));
    ++sent;
  });
  dribble.start(1000);
  ASSERT_TRUE(eventually([&] { return sent >= 1; }));

  int accepted = 0;
  for (int i = 0; i < 20; ++i)
    accepted +=
        post(http.url("/files/r") + "?n=" + std::to_string(i), "chrome-extension://abcdefghijklmnop") == 202;
  EXPECT_EQ(accepted, 20);
}

TEST_F(HandoffProgram, ALinkOpenedByASecondKestrinDoesWhatThePostDoes) {
  const QString link =
      QStringLiteral("kestrin://download?url=") +
      QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(http.url("/files/r"))));
  // The second program hands the link to the first and ends without a window of its own.
  EXPECT_EQ(run(kProgram, {link}, env), 0);
  confirmAndWaitForTheFile("/files/r", QDir(kPngDir).filePath("handoff-program-scheme-dialog.png"));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
