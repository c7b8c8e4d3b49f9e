// Fetching a page over HTTP against the project's test server, with the real client.
#include "download/application/page_link_scanner.h"
#include "test_http_server.h"

#include "../forge/qt_await.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

namespace kestrin {
namespace {

using testing_support::awaitFinished;
namespace kt = kestrin::testing;
using namespace std::chrono_literals;

// Fetches pages over HTTP with PageLinkScannerService::grabFromPageUrl and checks which links come
// back. A test first registers pages on the fixture's server, then calls grab or grabPath, which
// wait for the future to finish, and last compares the links or the requests the server recorded.
// Pages have to be registered before the grab, because the fetch runs inside that wait. gtest
// builds a new fixture for each test, so neither pages nor recorded requests carry over from one
// test to the next.
class PageFetch : public ::testing::Test {
 protected:
  QList<GrabbedLink> grab(const QString& address,
                          std::chrono::milliseconds timeout = PageLinkScannerService::kPageFetchTimeout) {
    QFuture<QList<GrabbedLink>> f = PageLinkScannerService::grabFromPageUrl(address, std::nullopt, timeout);
    EXPECT_TRUE(awaitFinished(f));
    // result() would block on an unfinished future and needs a stored result, so both are checked
    // first. EXPECT_TRUE records a timeout without leaving the function, and the caller then gets
    // an empty list.
    return f.isFinished() && f.resultCount() == 1 ? f.result() : QList<GrabbedLink>{};
  }
  QList<GrabbedLink> grabPath(const std::string& path,
                              std::chrono::milliseconds timeout = PageLinkScannerService::kPageFetchTimeout) {
    return grab(url(path), timeout);
  }
  QString url(const std::string& path) const { return QString::fromStdString(server.url(path)); }

  static QStringList urlsOf(const QList<GrabbedLink>& links) {
    QStringList out;
    for (const GrabbedLink& l : links) out << l.url;
    return out;
  }

  // The body is raw bytes and the content type goes out as given, so a test can pair bytes with a
  // charset that is wrong, quoted or absent.
  void addPage(const std::string& path, std::string body, std::string contentType, int status = 200) {
    kt::Resource r;
    r.content = kt::Content::bytes(std::move(body));
    r.content_type = std::move(contentType);
    r.status = status;
    server.add(path, std::move(r));
  }

  kt::TestHttpServer server;
};

TEST_F(PageFetch, ListsThePageLinksWithTheAppUserAgent) {
  server.add_html("/page.html", R"(<a href="files/a.zip">a</a><a href="about.html">about</a>)");
  EXPECT_EQ(urlsOf(grabPath("/page.html")), QStringList({url("/files/a.zip")}));
  const auto requests = server.requests_for("/page.html");
  // Without a recorded request the loop below would check nothing and still pass.
  ASSERT_FALSE(requests.empty());
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("User-Agent"), std::optional<std::string>(PageLinkScannerService::kUserAgent));
  }
}

TEST_F(PageFetch, ResolvesRelativeLinksAgainstThePageThatAnswered) {
  server.add_html("/new/page.html", R"(<a href="file.zip">f</a>)");
  server.add_redirect("/old", "/new/page.html");
  // file.zip resolved against /old would give /file.zip; the expected /new/file.zip comes from the
  // address after the redirect.
  EXPECT_EQ(urlsOf(grabPath("/old")), QStringList({url("/new/file.zip")}));
}

TEST_F(PageFetch, GivesAnEmptyListForUnusableAddressesWithoutARequest) {
  for (const QString& address :
       {QStringLiteral("ftp://127.0.0.1/page.html"), QStringLiteral("not an address"), QString()}) {
    EXPECT_TRUE(grab(address).isEmpty()) << address.toStdString();
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(PageFetch, GivesAnEmptyListForErrorsEmptyPagesAndSilence) {
  // The body holds a link that would be listed with status 200, so the empty result comes from the
  // 404.
  addPage("/missing", R"(<a href="/a.zip">a</a>)", "text/html", 404);
  server.add_html("/empty", "<html><body><p>Nothing to see</p></body></html>");
  kt::Resource slow;
  slow.content = kt::Content::bytes(R"(<a href="/a.zip">a</a>)");
  slow.content_type = "text/html";
  // The headers come after 5 s while the grab allows 300 ms, so the timeout has to end this fetch.
  slow.delay_before_headers = 5s;
  server.add("/slow", std::move(slow));

  EXPECT_TRUE(grabPath("/missing").isEmpty());
  EXPECT_TRUE(grabPath("/empty").isEmpty());
  EXPECT_TRUE(grabPath("/slow", 300ms).isEmpty());
}

TEST_F(PageFetch, DecodesThePageWithItsCharsetAndLatin1WithoutOne) {
  struct Case {
    const char* name;
    std::string body;
    std::string contentType;
  };
  // \xE9 is é in Latin-1 and is not valid UTF-8 by itself; \xC3\xA9 is the same letter in UTF-8.
  // The three pages must therefore give the same link.
  const Case cases[] = {
      {"latin-1 named", "<a href=\"/caf\xE9.zip\">x</a>", "text/html; charset=ISO-8859-1"},
      {"none named", "<a href=\"/caf\xE9.zip\">x</a>", "text/html"},
      {"utf-8 named", "<a href=\"/caf\xC3\xA9.zip\">x</a>", "text/html; charset=\"utf-8\""},
  };
  for (const Case& c : cases) {
    // The same path is registered again for each case and has to serve the newest body.
    addPage("/page", c.body, c.contentType);
    const auto links = grabPath("/page");
    ASSERT_EQ(links.size(), 1) << c.name;
    EXPECT_EQ(links[0].suggestedName, QString::fromUtf8("caf\xC3\xA9.zip")) << c.name;
    // The address is percent-encoded as UTF-8 whatever the page's charset was: é becomes %C3%A9
    // for the Latin-1 pages too.
    EXPECT_EQ(links[0].url, url("/caf%C3%A9.zip")) << c.name;
  }
}

TEST_F(PageFetch, ReadsAPageOnlyUpToItsSizeCap) {
  const std::string head = R"(<html><body><a href="/early.zip">early</a><p>)";
  std::string body = head;
  // Head and filler together come to the cap plus 512 KiB, so the late link starts well past the
  // cut while the early one lies at the very front.
  body.append(static_cast<size_t>(PageLinkScannerService::kMaxPageBytes) + 512 * 1024 - head.size(), 'x');
  body += R"(</p><a href="/late.zip">late</a></body></html>)";
  addPage("/huge.html", std::move(body), "text/html");
  EXPECT_EQ(urlsOf(grabPath("/huge.html")), QStringList({url("/early.zip")}));
}

TEST_F(PageFetch, ParsesAPageAtTheReadCapWhileTheCallingThreadGoesOn) {
  // Markup the parser needs a second or more for, however it is cut.
  std::string body;
  // No x element is open, so the end tag closes nothing and each unit leaves one more div open.
  const std::string unit = "<div></x>";
  const std::string link = R"(<a href="/end.zip">end</a>)";
  // Stops while the link still fits, so the whole link lies within the cap and has to be found.
  while (body.size() + unit.size() + link.size() <=
         static_cast<size_t>(PageLinkScannerService::kMaxPageBytes)) {
    body += unit;
  }
  body += link;
  addPage("/heavy.html", std::move(body), "text/html");

  QElapsedTimer sinceTick;
  qint64 longestGap = 0;
  QTimer ticker;
  ticker.setInterval(10);
  // restart() returns the milliseconds since the last tick and begins the next measurement.
  // Parsing on this thread would hold up its event loop and show as one long gap.
  QObject::connect(&ticker, &QTimer::timeout,
                   [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
  // Started before the ticker, since restart() on a timer that was not started gives no defined
  // value.
  sinceTick.start();
  ticker.start();
  const QList<GrabbedLink> links = grabPath("/heavy.html");
  ticker.stop();
  EXPECT_EQ(urlsOf(links), QStringList({url("/end.zip")}));
  EXPECT_LT(longestGap, 400);
}

TEST_F(PageFetch, RefusesAnAnswerThatIsNotTextBeforeReadingItsBody) {
  server.add_generated("/movie.bin", 256ull * 1024 * 1024);
  kt::Resource image;
  // The body is valid markup with a download link, so an empty result can come only from the
  // image/png type.
  image.content = kt::Content::bytes(R"(<a href="/a.zip">a</a>)");
  image.content_type = "image/png";
  server.add("/image", std::move(image));

  EXPECT_TRUE(grabPath("/movie.bin").isEmpty());
  EXPECT_TRUE(grabPath("/image").isEmpty());
  // One request each, stopped at its headers: no second request fetched the body.
  EXPECT_EQ(server.requests_for("/movie.bin").size(), 1u);
  EXPECT_EQ(server.requests_for("/image").size(), 1u);
}

}  // namespace
}  // namespace kestrin
