// The browser page with the real web engine against the project's test server: pages load,
// caught files go through the real add-download dialog into the real controller and engine
// with the page's cookie and user agent, "Grab all from page" fills the grab-all sheet, and
// the history and cookies outlast the page's profile.
#include "../add_link_pipeline/pipeline_fixture.h"
#include "../add_link_pipeline/window_driving.h"
#include "browser/browser_history_controller.h"
#include "browser/presentation/browser_screen.h"
#include "settings/diagnostic_log_controller.h"
#include "shell_api/shell_state.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace kestrin::add_link_test {
namespace {

// Pictures go where KESTRIN_PNG_DIR says, else into the temporary folder.
QString pngDir() {
  const QString folder =
      qEnvironmentVariable("KESTRIN_PNG_DIR", QDir::tempPath() + QStringLiteral("/kestrin-png")) +
      QStringLiteral("/browser");
  QDir().mkpath(folder);
  return folder;
}

using window_driving::clickWhenShown;
using window_driving::visibleChild;

constexpr std::chrono::milliseconds kPageLimit{30000};

// Stands in for the desktop's handler of a scheme and writes down what it was asked to open.
class ExternalOpenRecorder : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> opened;

 public slots:
  void open(const QUrl& url) { opened.push_back(url); }
};

class BrowserScreenE2E : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    profilePath = dir.filePath(QStringLiteral("web-profile"));
    prefsFile = dir.filePath(QStringLiteral("prefs.json"));
    preferences = std::make_unique<JsonFilePreferencesStore>(prefsFile);
    diagnostics = std::make_unique<DiagnosticLogController>(*preferences, clock);
    // Upper-case extension and a query: still a file for the browser.
    zip = serve("/files/Pack.ZIP", 256 * 1024);
    zip.url += QStringLiteral("?v=1");
    kestrin::testing::Resource exported;
    exported.content = kestrin::testing::Content::bytes(std::string(4096, 'x'));
    exported.content_type = "text/csv";
    exported.content_disposition = "attachment; filename=\"report.csv\"";
    server.add("/export", exported);
    kestrin::testing::Resource page;
    page.content = kestrin::testing::Content::bytes(
        "<!doctype html><html><head><title>Kestrin Test Page</title></head><body>"
        "<h1>Test downloads</h1>"
        "<p><a id='zip' href='/files/Pack.ZIP?v=1'>Pack.ZIP</a></p>"
        "<p><a id='export' href='/export'>export</a></p>"
        "<p><a id='external' href='kestrin-e2e-scheme://run/this'>external</a></p>"
        "<p><a href='/files/manual.pdf'>manual.pdf</a> <a href='/about.html'>about</a></p>"
        "<video src='/media/clip.mp4'></video>"
        "</body></html>");
    page.content_type = "text/html; charset=utf-8";
    page.headers = {{"Set-Cookie", "sid=e2e-cookie; Path=/; Max-Age=3600"}};
    server.add("/page", page);
  }
  void TearDown() override {
    closeWindow();
    PipelineTest::TearDown();
  }

  void openWindow() {
    history = std::make_unique<BrowserHistoryController>(*preferences, clock);
    window = std::make_unique<QWidget>();
    window->resize(1100, 720);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    screen = new BrowserScreen({
        .downloads = controller(),
        .settings = [this] { return rig->settings; },
        .diagnosticLog = *diagnostics,
        .history = *history,
        .l10n = [] { return lookupAppL10n("en"); },
        .profileStoragePath = profilePath,
        .browser = {.startPageUrl = url("/page"), .searchEndpoint = url("/")},
        .shell = &shell,
    });
    layout->addWidget(screen);
    window->show();
    ASSERT_TRUE(processUntil([this] { return screen->webView() != nullptr; }, kPageLimit));
    loads = 0;
    QObject::connect(screen->webView(), &QWebEngineView::loadFinished, screen,
                     [this](bool ok) { loads += ok; });
  }
  void closeWindow() {
    window.reset();
    screen = nullptr;
    history.reset();
  }
  // Waits for the page at the address to have finished loading.
  void waitForPage(const QString& address) {
    ASSERT_TRUE(processUntil(
        [&] {
          return !history->state().empty() && history->state().front().url == address &&
                 screen->webView()->url().toString() == address;
        },
        kPageLimit))
        << "page never loaded: " << screen->webView()->url().toString().toStdString();
  }
  void runScript(const QString& script) { screen->webView()->page()->runJavaScript(script); }
  // Clicks the element as a user does, with the mouse on its centre, so the page sees a real
  // gesture.
  void clickElement(const QString& id) {
    std::optional<QPoint> centre;
    screen->webView()->page()->runJavaScript(
        QStringLiteral("(function(){var r=document.getElementById('%1').getBoundingClientRect();"
                       "return [r.left + r.width / 2, r.top + r.height / 2];})()")
            .arg(id),
        [&centre](const QVariant& result) {
          const QVariantList xy = result.toList();
          if (xy.size() == 2) centre = QPoint(qRound(xy[0].toDouble()), qRound(xy[1].toDouble()));
        });
    ASSERT_TRUE(processUntil([&] { return centre.has_value(); }, kPageLimit));
    QWidget* target = screen->webView()->focusProxy();
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, *centre);
  }
  void click(const QString& name) { clickWhenShown(*window, name, kPageLimit); }

  QString profilePath;
  QString prefsFile;
  std::unique_ptr<JsonFilePreferencesStore> preferences;
  SystemClock clock;
  std::unique_ptr<DiagnosticLogController> diagnostics;
  std::unique_ptr<BrowserHistoryController> history;
  std::unique_ptr<QWidget> window;
  BrowserScreen* screen = nullptr;
  int loads = 0;  // pages the web view finished loading since it was made
  Served zip;
};

TEST_F(BrowserScreenE2E, CaughtFilesGoThroughTheDialogWithThePageCookieAndDownload) {
  openWindow();
  const QString pageUrl = url("/page");
  waitForPage(pageUrl);
  EXPECT_EQ(history->state().front().title, QStringLiteral("Kestrin Test Page"));
  EXPECT_EQ(screen->addressField()->text(), pageUrl);
  EXPECT_TRUE(static_cast<bool>(shell.browserBackHandler().state()));

  processUntil([] { return false; }, std::chrono::milliseconds(400));  // let the page paint once
  window->grab().save(pngDir() + QStringLiteral("/browser_loaded_page.png"));

  // A link of a scheme the engine does not serve is not handed to the desktop to open.
  ExternalOpenRecorder external;
  QDesktopServices::setUrlHandler(QStringLiteral("kestrin-e2e-scheme"), &external, "open");
  clickElement(QStringLiteral("external"));

  // A link to a .zip: the page stays, the dialog opens, the file downloads with the cookie.
  clickElement(QStringLiteral("zip"));
  click(QStringLiteral("download-request-submit"));
  waitUntilCompleted(zip.url);
  EXPECT_EQ(screen->webView()->url().toString(), pageUrl);
  QDesktopServices::unsetUrlHandler(QStringLiteral("kestrin-e2e-scheme"));
  EXPECT_TRUE(external.opened.isEmpty()) << external.opened.first().toString().toStdString();
  const auto item = itemFor(zip.url);
  QFile saved(item->destinationPath());
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(QCryptographicHash::hash(saved.readAll(), QCryptographicHash::Sha256).toHex(), zip.sha256);
  const std::optional<QString> agent = item->requestHeaders().value(QStringLiteral("User-Agent"));
  ASSERT_TRUE(agent);
  EXPECT_EQ(item->requestHeaders().value(QStringLiteral("Cookie")), QStringLiteral("sid=e2e-cookie"));
  EXPECT_EQ(QFileInfo(item->destinationPath()).fileName(), QStringLiteral("Pack.ZIP"));
  const auto fileRequests = server.requests_for("/files/Pack.ZIP");
  ASSERT_FALSE(fileRequests.empty());
  for (const auto& r : fileRequests) {
    EXPECT_EQ(r.header("Cookie").value_or(""), "sid=e2e-cookie") << r.method;
    EXPECT_EQ(QString::fromStdString(r.header("User-Agent").value_or("")), *agent) << r.method;
  }

  // A link without a file extension that the server sends as an attachment: the engine's own
  // download is cancelled and the file comes through the dialog instead.
  runScript(QStringLiteral("document.getElementById('export').click()"));
  click(QStringLiteral("download-request-submit"));
  const QString exportUrl = url("/export");
  waitUntilCompleted(exportUrl);
  EXPECT_EQ(QFileInfo(itemFor(exportUrl)->destinationPath()).fileName(), QStringLiteral("report.csv"));
  EXPECT_FALSE(
      QFileInfo::exists(QDir(screen->profile()->downloadPath()).filePath(QStringLiteral("report.csv"))));

  // "Download current URL" shows what was found before the dialog; Skip ends it quietly.
  const Served iso = serve("/files/disk.iso", 128 * 1024);
  screen->addressField()->setText(iso.url);
  click(QStringLiteral("browser-download-current"));
  ASSERT_TRUE(processUntil(
      [this] { return visibleChild(*window, QStringLiteral("browser-detected-download-now")) != nullptr; },
      kPageLimit));
  window->grab().save(pngDir() + QStringLiteral("/browser_detected_download.png"));
  click(QStringLiteral("browser-detected-skip"));
  ASSERT_TRUE(processUntil([this] { return !OverlaySheet::isOpenIn(screen); }, kPageLimit));
  EXPECT_FALSE(itemFor(iso.url));
  EXPECT_EQ(visibleChild(*window, QStringLiteral("download-request-submit")), nullptr);
}

TEST_F(BrowserScreenE2E, GrabAllListsThePageLinksInTheSheet) {
  openWindow();
  waitForPage(url("/page"));
  click(QStringLiteral("browser-grab-all"));
  // The sheet shows before its rows are laid out; a loaded machine can paint between the two.
  ASSERT_TRUE(
      processUntil([this] { return visibleChild(*window, QStringLiteral("grab-all-row-name-0")) != nullptr; },
                   kPageLimit));
  QStringList names;
  for (int i = 0; visibleChild(*window, QStringLiteral("grab-all-row-name-%1").arg(i)); ++i) {
    auto* label = visibleChild(*window, QStringLiteral("grab-all-row-name-%1").arg(i));
    names << label->property("text").toString();
    if (names.back().isEmpty()) names.back() = label->toolTip();
  }
  EXPECT_TRUE(names.join(QLatin1Char(' ')).contains(QStringLiteral("Pack.ZIP")))
      << names.join(',').toStdString();
  EXPECT_TRUE(names.join(QLatin1Char(' ')).contains(QStringLiteral("manual.pdf")))
      << names.join(',').toStdString();
  EXPECT_TRUE(names.join(QLatin1Char(' ')).contains(QStringLiteral("clip.mp4")))
      << names.join(',').toStdString();
  EXPECT_FALSE(names.join(QLatin1Char(' ')).contains(QStringLiteral("about")))
      << names.join(',').toStdString();
  window->grab().save(pngDir() + QStringLiteral("/browser_grab_all.png"));
  click(QStringLiteral("grab-all-close"));
}

TEST_F(BrowserScreenE2E, HistoryAndCookiesOutlastTheProfile) {
  openWindow();
  waitForPage(url("/page"));
  closeWindow();
  EXPECT_FALSE(static_cast<bool>(shell.browserBackHandler().state()));

  // A new page, profile object and history store on the same folder and preferences file.
  preferences = std::make_unique<JsonFilePreferencesStore>(prefsFile);
  history = std::make_unique<BrowserHistoryController>(*preferences, clock);
  ASSERT_FALSE(history->state().empty());
  EXPECT_EQ(history->state().front().url, url("/page"));
  history.reset();

  server.clear_requests();
  server.add_html("/blank", "<html><head><title>Blank</title></head><body>blank</body></html>");
  openWindow();
  ASSERT_TRUE(processUntil([this] { return loads >= 1; }, kPageLimit));
  screen->addressField()->setText(url("/blank"));
  screen->go();
  waitForPage(url("/blank"));
  ASSERT_GE(history->state().size(), 2u);
  EXPECT_EQ(history->state()[1].url, url("/page"));
  // The cookie the first profile was given comes back from disk: the browser sends it unasked.
  const auto blank = server.requests_for("/blank");
  ASSERT_FALSE(blank.empty());
  EXPECT_EQ(blank.front().header("Cookie").value_or(""), "sid=e2e-cookie");

  // The shell's back goes back in the page while it can.
  const BrowserBackHandler back = shell.browserBackHandler().state();
  ASSERT_TRUE(static_cast<bool>(back));
  QFuture<bool> wentBack = back();
  ASSERT_TRUE(awaitFinished(wentBack));
  EXPECT_TRUE(wentBack.result());
  // The page it went back to is a visit of its own, now the newest.
  waitForPage(url("/page"));
  QFuture<bool> atStart = back();
  ASSERT_TRUE(awaitFinished(atStart));
  EXPECT_FALSE(atStart.result());

  // The history sheet lists both, newest first, each once; tapping one loads it again.
  screen->showHistory();
  QList<QAbstractButton*> rows;
  ASSERT_TRUE(processUntil(
      [&] {
        rows = window->findChildren<QAbstractButton*>(QStringLiteral("browser-history-entry"));
        return rows.size() >= 2 && rows[1]->isVisible();
      },
      kPageLimit));
  EXPECT_EQ(rows[0]->accessibleName(), QStringLiteral("Kestrin Test Page"));
  EXPECT_EQ(rows[1]->accessibleName(), QStringLiteral("Blank"));
  window->grab().save(pngDir() + QStringLiteral("/browser_history_sheet.png"));
  QTest::mouseClick(rows[1], Qt::LeftButton, Qt::NoModifier, rows[1]->rect().center());
  waitForPage(url("/blank"));
  EXPECT_EQ(screen->addressField()->text(), url("/blank"));
}

}  // namespace
}  // namespace kestrin::add_link_test

#include "browser_screen_e2e_test.moc"
