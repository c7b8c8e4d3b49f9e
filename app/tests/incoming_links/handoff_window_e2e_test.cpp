// A browser hand-off the way it reaches a running app: curl posts to the loopback server of the
// real root view (over the app's real services, engine and store in a temporary profile,
// offscreen); the add-download dialog shows the probed name, and accepting it downloads the file
// from the project's HTTP test server. A post from a web page reaches nothing.
#include "../add_link_pipeline/window_driving.h"
#include "../download_controller_e2e/controller_rig.h"

#include "app/app_services.h"
#include "app/views/root/incoming_link_listener_view.h"
#include "app/views/root/kestrin_app.h"
#include "test_http_server.h"

#include <kestrin/testing/qt_await.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrin {
namespace {

using testing_support::processUntil;

// An upper bound and not a delay: the waits return as soon as their condition holds.
constexpr std::chrono::milliseconds kWaitLimit{45000};
// The subfolder is added in both cases: with KESTRIN_PNG_DIR set to /out the screens go to
// /out/handoff, otherwise to kestrin-png/handoff in the temporary directory.
const QString kPngDir =
    qEnvironmentVariable("KESTRIN_PNG_DIR", QDir::tempPath() + QStringLiteral("/kestrin-png")) +
    QStringLiteral("/handoff");

// Listening on port 0 makes the system pick a port, and the probe's destruction on return releases
// it for the app. The number has to be known beforehand because the platform is given it before
// the services start and post() builds its URL from it.
quint16 freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
  return probe.serverPort();
}

// Builds the app the way it runs, but with its folders, preferences and downloads inside a
// temporary profile. SetUp returns once the hand-off server is running, so a test can post at
// once.
class HandoffWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_THROW(e2e::initEngineLibrary());
    ASSERT_TRUE(profile.isValid());
    downloads = profile.filePath(QStringLiteral("Downloads"));
    QDir().mkpath(downloads);
    // 3145745 bytes: the 17 extra keep the file from ending on a whole MiB.
    file.content = kestrin::testing::Content::generated(3 * 1024 * 1024 + 17, 5);
    // The name appears in this header and not in the path /files/r, so a dialog that shows it must
    // have got it from the server.
    file.content_disposition = "attachment; filename=\"Handoff report.bin\"";
    http.add("/files/r", file);
    // The page's link is served as well, so an empty request list at the end means that nobody
    // asked for it.
    http.add("/files/from-a-page", file);

    Platform platform;
    // Has to come before the preferences store, which takes its file path from these folders.
    platform.folders = AppFolders::under(profile.path());
    platform.clock = std::make_unique<SystemClock>();
    platform.preferences = std::make_unique<JsonFilePreferencesStore>(platform.folders.preferencesFile());
    platform.preferences->setString(settings_keys::downloadDirectory, downloads);
    platform.secureStore = std::make_unique<InMemorySecureStore>();
    platform.startup = std::make_unique<WindowsStartupService>();
    port = freePort();
    platform.handoffPort = port;
    // The platform is moved from here and is not to be used afterwards; the port is kept in a
    // member for post().
    services = std::make_unique<AppServices>(std::move(platform));
    services->start();

    window = std::make_unique<QWidget>();
    window->resize(1280, 800);
    root = new KestrinApp(*services, window.get());
    window->show();
    QApplication::setActiveWindow(window.get());
    auto* home = root->findChild<IncomingLinkListenerView*>();
    ASSERT_NE(home, nullptr);
    // The listener becomes ready while the event loop runs. A post sent earlier could find no
    // server on the port.
    ASSERT_TRUE(processUntil([&] { return home->listener().isReady(); }, kWaitLimit));
    ASSERT_TRUE(home->listener().server().isRunning());
  }
  // Also runs when an ASSERT ended SetUp early, hence the check for services; deleting a null root
  // does nothing. Downloads are cancelled first, then the view goes, then the window, and the
  // services last because the view was built on a reference to them.
  void TearDown() override {
    if (services) {
      auto stopping = services->downloads().cancelAll();
      testing_support::awaitFinished(stopping, kWaitLimit);
    }
    delete root;
    window.reset();
    services.reset();
  }

  // curl's status code for a hand-off of the link posted with that origin.
  int post(const QString& link, const QString& origin) {
    QProcess curl;
    // -o discards the body and -w prints the status code, so the output is the bare number. When
    // no answer came curl prints 000, which reads as 0.
    curl.start(QStringLiteral("curl"), {"-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", "POST", "-H",
                                        "Origin: " + origin, "-H", "Content-Type: application/json", "--data",
                                        QStringLiteral(R"({"type":"file","url":"%1"})").arg(link),
                                        QStringLiteral("http://127.0.0.1:%1/download").arg(port)});
    EXPECT_TRUE(curl.waitForStarted());
    // Waits by running the event loop. The server that has to answer curl lives on this thread, so
    // a blocking wait for the process would keep it from answering.
    EXPECT_TRUE(processUntil([&] { return curl.state() == QProcess::NotRunning; }, kWaitLimit));
    return curl.readAllStandardOutput().toInt();
  }
  // Searches subfolders too, so the test does not depend on where below the download directory the
  // file is put. The result is empty while there is no such file.
  QString findDownloaded(const QString& name) const {
    QDirIterator it(downloads, {name}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
  }
  // The hash of the bytes the test server serves, for comparison with the file on disk.
  QByteArray sourceSha256() const {
    const std::string bytes = file.content.all();
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex();
  }
  // Draws the window into an image, which also works offscreen. The result of saving is not
  // checked, so the screens do not decide whether a test passes.
  void savePng(const QString& name) const {
    QDir().mkpath(kPngDir);
    window->grab().save(QDir(kPngDir).filePath(name));
  }

  kestrin::testing::TestHttpServer http;
  kestrin::testing::Resource file;
  QTemporaryDir profile;
  QString downloads;
  quint16 port = 0;
  std::unique_ptr<AppServices> services;
  std::unique_ptr<QWidget> window;
  KestrinApp* root = nullptr;
};

TEST_F(HandoffWindow, AnExtensionsPostOpensTheDialogWithTheProbedNameAndDownloadsTheFile) {
  // First the web page: refused, and nothing of it is ever probed or shown.
  EXPECT_EQ(post(QString::fromStdString(http.url("/files/from-a-page")), QStringLiteral("https://evil.test")),
            403);

  EXPECT_EQ(post(QString::fromStdString(http.url("/files/r")),
                 QStringLiteral("chrome-extension://abcdefghijklmnop")),
            202);
  QLineEdit* name = nullptr;
  // The field is looked for by its text anywhere in the window. Hidden fields are skipped, so the
  // name has to be really on screen.
  ASSERT_TRUE(processUntil(
      [&] {
        for (QLineEdit* field : window->findChildren<QLineEdit*>())
          if (field->isVisible() && field->text() == QStringLiteral("Handoff report.bin")) name = field;
        return name != nullptr;
      },
      kWaitLimit))
      << "the add-download dialog never showed the probed name";
  savePng(QStringLiteral("handoff-add-download-dialog.png"));

  window_driving::clickWhenShown(*window, QStringLiteral("download-request-submit"), kWaitLimit);
  QString path;
  ASSERT_TRUE(processUntil(
      [&] {
        // Both conditions are needed before the file is hashed: a file of that name on disk does
        // not by itself show that its content is complete.
        path = findDownloaded(QStringLiteral("Handoff report.bin"));
        const auto items = services->downloads().state();
        return !path.isEmpty() && !items.empty() && items.front().status() == DownloadStatus::completed;
      },
      kWaitLimit))
      << "the download never completed";
  EXPECT_EQ(e2e::sha256OfFile(path), sourceSha256());
  // One download for the one accepted post. This and the next check come last, so that anything
  // started by the page's post has had the whole test to show itself.
  EXPECT_EQ(services->downloads().state().size(), 1u);
  EXPECT_TRUE(http.requests_for("/files/from-a-page").empty());
}

// The progress dialog of a probe that takes its time, saved as a screen.
TEST_F(HandoffWindow, ASlowProbeShowsThePreparingDialog) {
  kestrin::testing::Resource slow = file;
  // Holds back the response headers for 1.5 seconds, which keeps the probe pending long enough for
  // the progress dialog to be seen and saved.
  slow.delay_before_headers = std::chrono::milliseconds(1500);
  http.add("/files/slow", slow);
  // The 202 does not wait for the probe: it confirms that the hand-off was taken.
  EXPECT_EQ(post(QString::fromStdString(http.url("/files/slow")), QStringLiteral("chrome-extension://abc")),
            202);
  QLabel* preparing = nullptr;
  ASSERT_TRUE(processUntil(
      [&] {
        for (QLabel* label : window->findChildren<QLabel*>())
          if (label->isVisible() && label->text() == QStringLiteral("Preparing download link..."))
            preparing = label;
        return preparing != nullptr;
      },
      kWaitLimit));
  savePng(QStringLiteral("handoff-preparing-dialog.png"));
  // Once the headers arrive the name field must appear, so the progress dialog has to lead on to
  // the add-download dialog.
  ASSERT_TRUE(processUntil(
      [&] {
        for (QLineEdit* field : window->findChildren<QLineEdit*>())
          if (field->isVisible() && field->text() == QStringLiteral("Handoff report.bin")) return true;
        return false;
      },
      kWaitLimit));
}

}  // namespace
}  // namespace kestrin
