// The add-URL dialog's opening and hand-over, the batch review of several links and dropped
// links, and grabbing the links of a page.
#include "pipeline_fixture.h"

namespace kestrin::add_link_test {
namespace {

using namespace std::chrono_literals;
namespace kt = kestrin::testing;

// Shares the scripted review answer and a view of the list in the order the links were added.
class AddPaths : public PipelineTest {
 protected:
  // The review's answer: every row it was given, under its own name, into the folder offered.
  static std::optional<BatchDownloadSelection> addAll(const std::vector<ParsedDownloadInput>& inputs,
                                                      const QString& folder) {
    BatchDownloadSelection s;
    s.folder = folder;
    // Queue-only keeps the added items in the queued state, which the tests can then check without
    // racing a transfer.
    s.startMode = DownloadStartMode::queueOnly;
    for (const auto& input : inputs) s.items.push_back({input.link, input.fileName});
    return s;
  }
  // The controller lists the newest item first, so prepending each one restores the order of
  // adding.
  QStringList listedUrlsOldestFirst() const {
    QStringList urls;
    for (const auto& item : rig->controller->state()) urls.prepend(item.url());
    return urls;
  }
};

TEST_F(AddPaths, TheAddDialogOpensPrefilledFromTheClipboardWithItsChips) {
  clipboard = QStringLiteral("  https://example.com/file.zip  ");
  rig->settings = rig->settings.copyWith({.maxConnectionsPerDownload = 8});
  finish(pipe().showAddUrlDialog());
  ASSERT_TRUE(dialogs.opening);
  EXPECT_EQ(dialogs.opening->linkPrefill, QStringLiteral("https://example.com/file.zip"));
  EXPECT_EQ(dialogs.opening->connectionChip, QStringLiteral("8× threads"));
  EXPECT_EQ(dialogs.opening->folderChip, QStringLiteral("Downloads"));

  // The pipeline was built by the first opening and is reused. It reads settings and clipboard
  // through callables, so the new values reach the second opening; a connection count of 0 shows
  // as "Smart Auto" instead of "0× threads".
  rig->settings = rig->settings.copyWith({.maxConnectionsPerDownload = 0});
  clipboard = QStringLiteral("some words around https://example.com/file.zip");
  finish(pipe().showAddUrlDialog());
  EXPECT_EQ(dialogs.opening->linkPrefill, QString());
  EXPECT_EQ(dialogs.opening->connectionChip, QStringLiteral("Smart Auto"));
  // The unscripted dialog returns an outcome without a request, so neither opening leads to a
  // further dialog or a notice.
  EXPECT_EQ(log, (std::vector<std::string>{"addUrl", "addUrl"}));
}

// Follows one typed line through the whole chain: add dialog, link probe, request dialog and the
// controller's list.
TEST_F(AddPaths, TheAddDialogHandsItsTextsToThePipeline) {
  const Served file = serve("/typed.bin", 64 * 1024);
  dialogs.addUrlAnswer = [&] {
    AddUrlDialogOutcome o;
    o.request = AddUrlRequest{QStringLiteral("custom.bin|") + file.url, {}, {}, QStringLiteral("X-A: 1"), {}};
    return o;
  };
  // Accepts the offer but only queues it, so the test does not depend on a finished download.
  dialogs.requestAnswer = [](const DownloadRequestDialogParams& p) {
    DownloadRequestSelection s = acceptAsOffered(p);
    s.startMode = DownloadStartMode::queueOnly;
    return std::optional<DownloadRequestSelection>(s);
  };
  finish(pipe().showAddUrlDialog());
  // The filter leaves out the preparing and notice entries; only the order of these two dialogs
  // matters here.
  EXPECT_EQ(logOf({"addUrl", "request"}), (std::vector<std::string>{"addUrl", "request"}));
  // The server names the file; the typed name is what the dialog falls back on.
  ASSERT_TRUE(dialogs.requestParams);
  EXPECT_EQ(dialogs.requestParams->fileName, QStringLiteral("typed.bin"));
  // The header line typed in the add dialog has to be on every request for the file, the probe's
  // included, so the method is printed on failure.
  for (const auto& r : server.requests_for("/typed.bin"))
    EXPECT_EQ(r.header("X-A"), std::optional<std::string>("1")) << r.method;
  // The item is found by the bare link, which shows that the name and its bar were cut off before
  // adding.
  ASSERT_TRUE(itemFor(file.url));
}

// Two ways to end without work: a request holding only spaces, then no request at all. Neither may
// open another dialog, show a notice or reach the server.
TEST_F(AddPaths, AnEmptyOrDismissedAddDialogDoesNothing) {
  dialogs.addUrlAnswer = [] {
    AddUrlDialogOutcome o;
    o.request = AddUrlRequest{QStringLiteral("   "), {}, {}, {}, {}};
    return o;
  };
  finish(pipe().showAddUrlDialog());
  dialogs.addUrlAnswer = nullptr;
  finish(pipe().showAddUrlDialog());
  EXPECT_EQ(log, (std::vector<std::string>{"addUrl", "addUrl"}));
  EXPECT_EQ(server.request_count(), 0u);
}

// Two valid links in one text skip the request dialog and go to the review, and the rows it
// returns are added in their order.
TEST_F(AddPaths, TwoLinksOpenTheReviewWhichAddsThemInOrderAndCounts) {
  const Served a = serve("/a.bin", 32 * 1024);
  const Served b = serve("/b.bin", 32 * 1024);
  dialogs.batchAnswer = addAll;
  AddUrlRequest request;
  // Set only to show that a batch does not carry it: the last loop checks that no request to the
  // server has this header.
  request.customHeaderLines = QStringLiteral("X-Ignored: yes");
  add(a.url + QStringLiteral("\n") + b.url, request);

  // Neither the request dialog nor the preparing one may show up beside the single review.
  EXPECT_EQ(logOf({"batch", "request", "preparing"}), std::vector<std::string>{"batch"});
  ASSERT_EQ(dialogs.batchInputs.size(), 2u);
  EXPECT_EQ(dialogs.batchInputs[0].link, a.url);
  EXPECT_EQ(dialogs.batchInputs[1].link, b.url);
  EXPECT_EQ(dialogs.batchFolder, downloads);
  EXPECT_EQ(listedUrlsOldestFirst(), QStringList({a.url, b.url}));
  for (const auto& item : controller().state()) EXPECT_EQ(item.status(), DownloadStatus::queued);
  ASSERT_EQ(notices.shown.size(), 1u);
  EXPECT_EQ(notices.shown[0],
            (ShownNotice{QStringLiteral("Added 2 links to the queue"), KestrinNoticeType::success}));
  for (const auto& r : server.requests()) EXPECT_FALSE(r.header("X-Ignored")) << r.path;
}

// The selection that the review returns decides what is added, not the rows it was opened with:
// one row goes in, two come back. The ftp link is refused, giving one added and one skipped, and
// the notice still has the success type.
TEST_F(AddPaths, AReviewWhoseAddsFailCountsThemSkipped) {
  const Served a = serve("/ok.bin", 32 * 1024);
  dialogs.batchAnswer = [&](const std::vector<ParsedDownloadInput>&, const QString& folder) {
    BatchDownloadSelection s;
    s.folder = folder;
    s.items = {{a.url, QStringLiteral("ok.bin")},
               {QStringLiteral("ftp://127.0.0.1/x"), QStringLiteral("x.bin")}};
    return std::optional<BatchDownloadSelection>(s);
  };
  finish(pipe().showBatchAddDialog({ParsedDownloadInput{a.url, QStringLiteral("ok.bin"), true}}));
  ASSERT_EQ(notices.shown.size(), 1u);
  EXPECT_EQ(notices.shown[0], (ShownNotice{QStringLiteral("Added 1 link to the queue, skipped 1"),
                                           KestrinNoticeType::success}));
}

TEST_F(AddPaths, DroppedLinksOpenTheReviewOnlyWithAValidOne) {
  finish(pipe().batchAddFromLines(QStringLiteral("ftp://example.com/a\nnot a link")));
  // The log also records notices, so an empty one means the drop was ignored without a word.
  EXPECT_TRUE(log.empty());

  const Served a = serve("/dropped.bin", 32 * 1024);
  dialogs.batchAnswer = addAll;
  finish(pipe().batchAddFromLines(QStringLiteral("ftp://example.com/a\n") + a.url));
  // Two lines were dropped but only the valid one reaches the review.
  ASSERT_EQ(dialogs.batchInputs.size(), 1u);
  EXPECT_EQ(dialogs.batchInputs[0].link, a.url);
  EXPECT_EQ(listedUrlsOldestFirst(), QStringList({a.url}));
}

// The prompt opens every time; only its initial text depends on the clipboard, which must be an
// http or https address once trimmed.
TEST_F(AddPaths, GrabFromPageFillsThePromptOnlyWithAWebAddress) {
  struct Case {
    std::optional<QString> clipboard;
    QString initial;
  };
  const Case cases[] = {
      {QStringLiteral("just some words"), QString()},
      {QStringLiteral("  https://example.com/page  "), QStringLiteral("https://example.com/page")},
      {QStringLiteral("ftp://example.com/page"), QString()},
      {std::nullopt, QString()},
  };
  for (const Case& c : cases) {
    clipboard = c.clipboard;
    finish(pipe().grabFromPage());
    EXPECT_EQ(dialogs.pageInitial, std::optional<QString>(c.initial))
        << c.clipboard.value_or("(none)").toStdString();
  }
  // Dismissed each time: nothing scanned.
  EXPECT_TRUE(notices.shown.empty());
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(AddPaths, APageThatIsMissingOrSilentHasNoLinks) {
  kt::Resource missing;
  missing.content = kt::Content::bytes(R"(<a href="/a.zip">a</a>)");
  missing.content_type = "text/html";
  // The error page has a link in its body, so finding none shows that the status is respected and
  // not merely that the page is empty.
  missing.status = 404;
  server.add("/missing.html", missing);
  kt::Resource silent;
  silent.content = kt::Content::bytes(R"(<a href="/a.zip">a</a>)");
  silent.content_type = "text/html";
  // Far longer than the 300 ms fetch timeout set below, so the fetch gives up before any header
  // arrives.
  silent.delay_before_headers = 5s;
  server.add("/silent.html", silent);
  // Has to be set before the first pipe() call, which copies the services into the pipeline.
  services.pageFetchTimeout = 300ms;

  for (const char* path : {"/missing.html", "/silent.html"}) {
    SCOPED_TRACE(path);
    // Cleared for each path, as the comparison below covers the full list of notices.
    notices.shown.clear();
    dialogs.pageAnswer = url(path);
    finish(pipe().grabFromPage());
    EXPECT_EQ(notices.shown,
              (std::vector<ShownNotice>{
                  {QStringLiteral("Scanning page…"), KestrinNoticeType::info},
                  {QStringLiteral("No downloadable links found on this page"), KestrinNoticeType::info}}));
  }
  // With no links found, the selection sheet never opens.
  EXPECT_EQ(logOf({"grabAll"}), std::vector<std::string>{});
}

TEST_F(AddPaths, ThreeSelectedLinksOfAPageAreQueued) {
  server.add_html("/page.html", R"(<a href="/one.zip">1</a><a href="/two.zip">2</a>
      <a href="/three.zip">3</a><a href="/about.html">about</a>)");
  for (const char* name : {"/one.zip", "/two.zip", "/three.zip"}) serve(name, 16 * 1024);
  // The spaces show that the typed address is trimmed before the fetch.
  dialogs.pageAnswer = QStringLiteral("  ") + url("/page.html") + QStringLiteral(" ");
  dialogs.grabAnswer = [](const std::vector<GrabbedLink>& links) {
    return std::optional<GrabAllResult>(GrabAllResult{links, DownloadStartMode::queueOnly});
  };
  finish(pipe().grabFromPage());
  // The page has four links; about.html is not offered as a download.
  ASSERT_EQ(dialogs.grabOffered.size(), 3u);
  QStringList listed;
  for (const auto& item : controller().state()) listed << item.url();
  // Sorted because only the set of links matters here; "three" therefore comes before "two".
  listed.sort();
  EXPECT_EQ(listed, QStringList({url("/one.zip"), url("/three.zip"), url("/two.zip")}));
  ASSERT_EQ(notices.shown.size(), 2u);
  // The first notice is the one about scanning, so the result is at index 1.
  EXPECT_EQ(notices.shown[1],
            (ShownNotice{QStringLiteral("3 downloads queued"), KestrinNoticeType::success}));
}

// A proxy nobody listens on, and one that is no address: either way the request must fail
// rather than go around the proxy.
const char* const kUnusableProxies[] = {"http://127.0.0.1:9", "not a proxy at all"};

// The server is up and would answer a direct request, so a count of zero is the proof that the
// fetch did not fall back to a direct connection. The user just sees the notice for a page without
// links.
TEST_F(AddPaths, ThePageIsFetchedOnlyThroughTheUsersProxy) {
  server.add_html("/page.html", R"(<a href="/one.zip">1</a>)");
  for (const char* proxy : kUnusableProxies) {
    SCOPED_TRACE(proxy);
    notices.shown.clear();
    rig->settings = rig->settings.copyWith({.proxyEnabled = true, .proxyUrl = QString::fromLatin1(proxy)});
    dialogs.pageAnswer = url("/page.html");
    finish(pipe().grabFromPage());
    EXPECT_EQ(server.requests_for("/page.html").size(), 0u);
    ASSERT_EQ(notices.shown.size(), 2u);
    EXPECT_EQ(notices.shown[1].text, QStringLiteral("No downloadable links found on this page"));
  }
}

TEST_F(AddPaths, TheProbeGoesOnlyThroughTheUsersProxy) {
  const Served file = serve("/proxied.bin", 32 * 1024);
  for (const char* proxy : kUnusableProxies) {
    SCOPED_TRACE(proxy);
    // Reset so that the parameters left by the first proxy cannot satisfy the assertion for the
    // second.
    dialogs.requestParams.reset();
    rig->settings = rig->settings.copyWith({.proxyEnabled = true, .proxyUrl = QString::fromLatin1(proxy)});
    add(file.url);
    // No answer through the proxy: the dialog opens unprobed, and the server never saw the probe.
    ASSERT_TRUE(dialogs.requestParams);
    // The file has 32 KiB, so 0 here means that its size was not learned.
    EXPECT_EQ(dialogs.requestParams->totalBytes, 0);
    EXPECT_EQ(server.requests_for("/proxied.bin").size(), 0u);
  }
}

}  // namespace
}  // namespace kestrin::add_link_test
