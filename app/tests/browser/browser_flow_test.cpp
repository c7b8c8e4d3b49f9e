// The browser's download flow on real parts: the real controller over the native engine and
// the real probe against the project's test server, with a stand-in page that answers the
// cookies a browser would send and dialogs that answer from a script.
#include "../add_link_pipeline/pipeline_fixture.h"
#include "browser/browser_download_flow.h"
#include "core/clock.h"
#include "l10n/app_l10n_x.h"
#include "settings/diagnostic_log_controller.h"

#include <QFile>

#include <map>

namespace kestrin::add_link_test {
namespace {

// Cookies by origin ("127.0.0.1:port"), as the web view's store would give them, and a user agent.
class StandInPage final : public BrowserPageAccess {
 public:
  // The headers depend on the address asked for: the user agent is always there, while Cookie is
  // added only when the origin has an entry, so a test that sets no cookies gets a map with
  // User-Agent alone.
  QFuture<HeaderMap> requestHeaders(const QString& url) override {
    asked.push_back(url);
    HeaderMap headers;
    const QUrl u(url);
    const auto cookie = cookies.find(u.host() + QLatin1Char(':') + QString::number(u.port(80)));
    if (cookie != cookies.end()) headers.insert(QStringLiteral("Cookie"), cookie->second);
    headers.insert(QStringLiteral("User-Agent"), QStringLiteral("KestrinTestBrowser/1.0"));
    return ready(headers);
  }
  QFuture<QList<GrabbedLink>> scanLinks() override { return ready(links); }
  bool hasWebView() const override { return true; }
  bool isShown() const override { return shown; }
  int windowWidth() const override { return 1200; }

  // The value is the whole Cookie header, with several cookies already joined by "; ".
  std::map<QString, QString> cookies;
  QList<GrabbedLink> links;
  QStringList asked;
  bool shown = true;
};

class BrowserFlowTest : public PipelineTest {
 protected:
  // Builds the flow at the first call and hands out the same one afterwards. The dialogs, notices
  // and page go in by address and the settings through a callback, so a test may change those at
  // any time, but probeTimeout is read here once and must be set before the first call.
  BrowserDownloadFlow& flow() {
    if (!_flow) {
      _flow = std::make_unique<BrowserDownloadFlow>(BrowserDownloadFlow::Services{
          .controller = rig->controller.get(),
          .dialogs = &dialogs,
          .detectedDownload =
              [this](const DownloadMetadata& m) {
                // The entry lets logOf show whether this step ran and where it stood among the
                // dialogs. The answer is read when the step runs, so a test can change it between
                // downloads.
                log.push_back("detected");
                detected = m;
                return ready(detectedAnswer);
              },
          .notices = &notices,
          .diagnosticLog = &diagnostics,
          .page = &page,
          .settings = [this] { return rig->settings; },
          .l10n = [] { return lookupAppL10n("en"); },
          .directories = {},
          .clientFactory = {},
          .probeTimeout = probeTimeout,
      });
    }
    return *_flow;
  }
  // The host is spelled as a number because the cookie lookup compares text; a key with
  // "localhost" would not match the test server's links.
  QString origin(const kestrin::testing::TestHttpServer& s) const {
    return QStringLiteral("127.0.0.1:") + QString::number(s.port());
  }
  static std::vector<std::string> cookiesSeenBy(const kestrin::testing::TestHttpServer& s) {
    std::vector<std::string> out;
    for (const auto& r : s.requests()) {
      if (const auto c = r.header("Cookie")) out.push_back(r.method + " " + r.path + " " + *c);
    }
    return out;
  }

  StandInPage page;
  // The order of these members matters: the store's path comes from the base fixture's dir, and
  // the diagnostic log takes the store and the clock in its constructor, so both must be declared
  // before it.
  JsonFilePreferencesStore preferences{dir.filePath(QStringLiteral("prefs.json"))};
  SystemClock clock;
  DiagnosticLogController diagnostics{preferences, clock};
  // Stays empty until the detected step runs, so a value here proves that it was asked and with
  // what metadata.
  std::optional<DownloadMetadata> detected;
  bool detectedAnswer = false;
  std::chrono::milliseconds probeTimeout{8000};
  // Declared last so that it is destroyed first, while the page and the diagnostic log it points
  // to still exist.
  std::unique_ptr<BrowserDownloadFlow> _flow;
};

// Follows one caught link from the headers through the probe and the dialog to the saved file,
// checking at each stage that the page's cookie and agent were carried along.
TEST_F(BrowserFlowTest, CaughtLinkDownloadsWithThePageCookieAndUserAgent) {
  const Served file = serve("/files/archive.zip", 300 * 1024);
  page.cookies[origin(server)] = QStringLiteral("sid=abc; theme=dark");
  dialogs.requestAnswer = acceptAsOffered;
  finish(flow().confirmDownload(file.url, std::nullopt, std::nullopt, true));

  // The filter names both steps, so a "detected" entry would show up here. With true as the fourth
  // argument the flow goes straight to the request dialog.
  EXPECT_EQ(logOf({"detected", "request"}), std::vector<std::string>{"request"});
  ASSERT_TRUE(dialogs.requestParams);
  EXPECT_EQ(dialogs.requestParams->fileName, QStringLiteral("archive.zip"));
  EXPECT_EQ(dialogs.requestParams->totalBytes, file.size);
  EXPECT_TRUE(dialogs.requestParams->isArchive);
  waitUntilCompleted(file.url);
  const auto item = itemFor(file.url);
  EXPECT_EQ(item->requestHeaders().value(QStringLiteral("Cookie")), QStringLiteral("sid=abc; theme=dark"));
  EXPECT_EQ(item->requestHeaders().value(QStringLiteral("User-Agent")),
            QStringLiteral("KestrinTestBrowser/1.0"));
  QFile saved(item->destinationPath());
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  // Equal hashes mean the saved file holds the served bytes exactly, which a check of its size
  // alone would not show.
  EXPECT_EQ(QCryptographicHash::hash(saved.readAll(), QCryptographicHash::Sha256).toHex(), file.sha256);
  // Probe and engine alike sent the page's cookie and agent.
  for (const auto& r : server.requests_for("/files/archive.zip")) {
    // A missing header becomes an empty text and fails the comparison with a readable message. The
    // completed download above ensures that there are requests to look at.
    EXPECT_EQ(r.header("Cookie").value_or(""), "sid=abc; theme=dark") << r.method;
    EXPECT_EQ(r.header("User-Agent").value_or(""), "KestrinTestBrowser/1.0") << r.method;
  }
  ASSERT_FALSE(notices.shown.empty());
  EXPECT_EQ(notices.shown.front().text, l10n().preparingDownload());
  EXPECT_EQ(notices.shown.back().type, KestrinNoticeType::success);
}

// The page holds a cookie for the first server's origin alone. The test therefore shows whether
// headers fetched for that origin are carried along when the probe moves to another host.
TEST_F(BrowserFlowTest, PageCookieNeverFollowsARedirectToAnotherHost) {
  // The page's site redirects the file to another service: the second server plays that host
  // ("localhost" on another port). The probe follows the redirect; the engine, handed the
  // page's link, meets the same redirect and refuses it, since it never follows one to a local
  // host outside its own tests.
  kestrin::testing::TestHttpServer other;
  kestrin::testing::Resource r;
  r.content = kestrin::testing::Content::generated(200 * 1024, 3);
  other.add("/real/file.zip", r);
  const std::string target = "http://localhost:" + std::to_string(other.port()) + "/real/file.zip";
  server.add_redirect("/dl/file.zip", target);
  page.cookies[origin(server)] = QStringLiteral("sid=PAGE-SECRET");
  dialogs.requestAnswer = acceptAsOffered;
  const QString link = url("/dl/file.zip");
  finish(flow().confirmDownload(link, std::nullopt, std::nullopt, true));

  ASSERT_TRUE(dialogs.requestParams);
  // Only the target has 204800 bytes, so this size cannot have come from the redirect's own
  // answer.
  EXPECT_EQ(dialogs.requestParams->totalBytes, 200 * 1024) << "the probe read the file behind the redirect";
  // The engine's first range request went to the page's host, with the page's cookie.
  ASSERT_TRUE(processUntil(
      [&] {
        // Range ends are inclusive: 204800 bytes run from 0 to 204799. The request may come after
        // confirmDownload has finished, so the test waits for it before it looks at the cookies.
        for (const auto& req : server.requests_for("/dl/file.zip"))
          if (req.method == "GET" && req.header("Range").value_or("") == "bytes=0-204799") return true;
        return false;
      },
      kWaitLimit));
  for (const auto& req : server.requests_for("/dl/file.zip")) {
    EXPECT_EQ(req.header("Cookie").value_or(""), "sid=PAGE-SECRET") << req.method;
  }
  // Without this check the loop below would also pass if the second server had never been reached.
  EXPECT_FALSE(other.requests_for("/real/file.zip").empty());
  // Looks at all requests the second server got, not just those for the file, so a cookie sent to
  // another path there would fail too.
  for (const auto& req : other.requests()) {
    EXPECT_FALSE(req.header("Cookie").has_value()) << req.method << " " << req.target;
  }
  const auto item = itemFor(link);
  ASSERT_TRUE(item);
  // The item keeps the page's link as its final address although the probe ended at the other
  // host.
  EXPECT_EQ(item->finalUrl(), link);
}

// The probe gets a web page instead of a file, and neither the link, a disposition nor a type
// hints at a download. The link carries a secret in its query so that the log entry can be checked
// for it.
TEST_F(BrowserFlowTest, HtmlPageWithoutHintsEndsInTheErrorNoticeAndARedactedLog) {
  server.add_html("/landing", "<html><body>hello</body></html>");
  const QString link = url("/landing") + QStringLiteral("?token=SECRET-QUERY");
  finish(flow().confirmDownload(link, std::nullopt, std::nullopt, true));

  // An empty list means that the flow stopped before both the detected step and the request
  // dialog.
  EXPECT_EQ(logOf({"detected", "request"}), std::vector<std::string>{});
  ASSERT_FALSE(notices.shown.empty());
  EXPECT_EQ(notices.shown.back().type, KestrinNoticeType::error);
  // The expected text is made from the htmlPage code by the app's own mapping, so this pins which
  // error was reported and leaves the wording free to change.
  EXPECT_EQ(notices.shown.back().text,
            AppL10nX::downloadMetadataError(l10n(),
                                            DownloadMetadataException(DownloadMetadataErrorCode::htmlPage)));
  ASSERT_FALSE(diagnostics.state().empty());
  const DiagnosticLogEntry entry = diagnostics.state().front();
  EXPECT_EQ(entry.source, QStringLiteral("Browser metadata"));
  // The entry may name the headers but not their values. This test sets no cookie, so the second
  // form is the one its page's headers lead to; both are accepted.
  EXPECT_TRUE(entry.message.contains(QStringLiteral("headers=Cookie,User-Agent")) ||
              entry.message.contains(QStringLiteral("headers=User-Agent")))
      << entry.message.toStdString();
  EXPECT_FALSE(entry.message.contains(QStringLiteral("SECRET-QUERY"))) << entry.message.toStdString();
  // Together with the check above, this shows that the query's value was replaced by a marker and
  // not that the whole address was left out.
  EXPECT_TRUE(entry.message.contains(QStringLiteral("__redacted__"))) << entry.message.toStdString();
  EXPECT_FALSE(entry.message.contains(QStringLiteral("KestrinTestBrowser"))) << "header values stay out";
}

TEST_F(BrowserFlowTest, TimedOutProbeOfADownloadEventOpensTheDialogWithLinkMetadata) {
  kestrin::testing::Resource slow;
  slow.content = kestrin::testing::Content::generated(1024, 5);
  // The server holds its headers back for 3000 ms, ten times the probe's limit of 300 ms, so the
  // probe gives up before it learns anything from the answer.
  slow.delay_before_headers = std::chrono::milliseconds(3000);
  server.add("/export", slow);
  probeTimeout = std::chrono::milliseconds(300);
  // The path "/export" has no extension, so the name data.csv can only come from the disposition
  // passed in with the event.
  finish(flow().confirmDownload(url("/export"), QStringLiteral("attachment; filename=\"data.csv\""),
                                QStringLiteral("text/csv"), true));

  EXPECT_EQ(logOf({"detected", "request"}), std::vector<std::string>{"request"});
  ASSERT_TRUE(dialogs.requestParams);
  EXPECT_EQ(dialogs.requestParams->fileName, QStringLiteral("data.csv"));
  // Zero stands for an unknown size: the file has 1024 bytes, but the probe never heard of them.
  // Resuming and the choice of connections are off as well, since the server confirmed neither.
  EXPECT_EQ(dialogs.requestParams->totalBytes, 0);
  EXPECT_FALSE(dialogs.requestParams->supportsResume);
  EXPECT_FALSE(dialogs.requestParams->allowConnectionChoice);
}

// Called with the link alone, the flow asks the detected step before the request dialog, unlike
// the calls that pass true as the fourth argument.
TEST_F(BrowserFlowTest, CurrentUrlAsksTheDetectedSheetFirstAndSkipEndsQuietly) {
  const Served file = serve("/iso/disk.iso", 64 * 1024);
  const std::vector<std::string> skipped = [&] {
    detectedAnswer = false;
    finish(flow().confirmDownload(file.url));
    return logOf({"detected", "request"});
  }();
  EXPECT_EQ(skipped, std::vector<std::string>{"detected"});
  ASSERT_TRUE(detected);
  EXPECT_EQ(detected->fileName, QStringLiteral("disk.iso"));
  // The count matters as much as the text: a skip must add neither a success nor an error notice.
  EXPECT_EQ(notices.shown.size(), 1u) << "only the preparing notice";
  EXPECT_TRUE(controller().state().empty());

  // Links that are not web addresses end before anything is asked.
  log.clear();
  // The four stand for a script, a local file, inline data and text without a scheme. The log was
  // emptied first, as the "detected" entry from above would otherwise still be in it.
  for (const char* link : {"javascript:alert(1)", "file:///etc/passwd", "data:text/plain,x", "nonsense"}) {
    finish(flow().confirmDownload(QString::fromUtf8(link)));
  }
  EXPECT_TRUE(log.empty());
}

TEST_F(BrowserFlowTest, DialogChoicesReachTheAddAndItsRepeatAfterTheDuplicatePrompt) {
  const Served file = serve("/dup/bundle.zip", 48 * 1024);
  // Two days ahead, so the time cannot come while the test runs, and a plain "start now" cannot be
  // mistaken for it.
  const QDateTime later = QDateTime::currentDateTime().addDays(2);
  // Starts from what the dialog offered and changes three choices, so each of them can be told
  // from its offered value later on the item. The same answer serves every request dialog in this
  // test.
  dialogs.requestAnswer = [later](const DownloadRequestDialogParams& params) {
    DownloadRequestSelection s = acceptAsOffered(params);
    s.scheduledAt = later;
    s.isTemporary = true;
    s.autoExtract = true;
    return std::optional(s);
  };
  finish(flow().confirmDownload(file.url, std::nullopt, std::nullopt, true));
  ASSERT_TRUE(itemFor(file.url));
  EXPECT_EQ(itemFor(file.url)->scheduledAt(), later);
  EXPECT_EQ(notices.shown.back().text,
            AppL10nX::downloadAdded(l10n(), QStringLiteral("bundle.zip"), QStringList()));

  // The same link again: the duplicate prompt, then the add repeated with the same choices.
  dialogs.duplicateAnswer = true;
  finish(flow().confirmDownload(file.url, std::nullopt, std::nullopt, true));
  // The log was not cleared between the runs: the first "request" belongs to the first add, and
  // the second run contributes "request" and then "duplicate".
  EXPECT_EQ(logOf({"request", "duplicate"}), (std::vector<std::string>{"request", "request", "duplicate"}));
  // The repeat leaves one item in the list, not the old one and a new one side by side.
  ASSERT_EQ(controller().state().size(), 1u);
  const auto again = itemFor(file.url);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->scheduledAt(), later);
  EXPECT_TRUE(again->isTemporary());
  EXPECT_TRUE(again->autoExtract());
  EXPECT_EQ(notices.shown.back().text, l10n().redownloadQueued());

  // Declining the prompt adds nothing and says nothing more.
  dialogs.duplicateAnswer = false;
  // Taken before the call, so the check below counts only what the declined run adds.
  const std::size_t shownBefore = notices.shown.size();
  finish(flow().confirmDownload(file.url, std::nullopt, std::nullopt, true));
  EXPECT_EQ(notices.shown.size(), shownBefore + 1) << "only the preparing notice";
  EXPECT_EQ(controller().state().size(), 1u);
}

TEST_F(BrowserFlowTest, GrabAllQueuesTheChosenLinksWithTheirHeaders) {
  const Served a = serve("/g/a.zip", 32 * 1024);
  const Served b = serve("/g/b.pdf", 16 * 1024);
  page.cookies[origin(server)] = QStringLiteral("sid=grab");
  page.links = {
      GrabbedLink{.url = a.url, .kind = GrabKind::archive, .suggestedName = QStringLiteral("a.zip")},
      GrabbedLink{.url = b.url, .kind = GrabKind::document, .suggestedName = QStringLiteral("b.pdf")}};
  // Returns every offered link unchanged with an immediate start, so both files can be waited for
  // below.
  dialogs.grabAnswer = [](const std::vector<GrabbedLink>& links) {
    return std::optional<GrabAllResult>(
        GrabAllResult{.links = links, .startMode = DownloadStartMode::downloadNow});
  };
  finish(flow().grabAll());
  EXPECT_EQ(dialogs.grabOffered.size(), 2u);
  waitUntilCompleted(a.url);
  waitUntilCompleted(b.url);
  EXPECT_EQ(itemFor(a.url)->requestHeaders().value(QStringLiteral("Cookie")), QStringLiteral("sid=grab"));
  EXPECT_EQ(notices.shown.back().text, l10n().grabAllQueued(2));

  page.links.clear();
  // Emptied so that the count of two below belongs to the second run alone.
  notices.shown.clear();
  finish(flow().grabAll());
  ASSERT_EQ(notices.shown.size(), 2u);
  EXPECT_EQ(notices.shown.back().text, l10n().grabAllNoneFound());
}

}  // namespace
}  // namespace kestrin::add_link_test
