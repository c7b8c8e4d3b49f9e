// The link probe against the project's HTTP test server, with the real libcurl client.
#include "download/application/download_metadata_resolver.h"
#include "download/application/download_host_table.h"
#include "download/application/proxied_client.h"
#include "test_http_server.h"

#include "../forge/qt_await.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

using testing_support::awaitFinished;
using testing_support::failureOf;
using testing_support::messageOf;
namespace kt = kestrin::testing;

class Resolver : public ::testing::Test {
 protected:
  // The host table is shared by the whole process. Setting it before and after each test keeps one
  // that redirects Drive from changing the next.
  void SetUp() override { DownloadHostTable::setCurrent(DownloadHostTable::defaults()); }
  void TearDown() override { DownloadHostTable::setCurrent(DownloadHostTable::defaults()); }

  // Resolves and waits; the outcome is either metadata or the failure.
  struct Outcome {
    // Set only when error is null.
    std::optional<DownloadMetadata> metadata;
    std::exception_ptr error;
  };
  // Runs one probe to its end. The resolver is local, so the wait must come before the return,
  // which destroys it.
  Outcome resolve(const QString& url, DownloadMetadataResolver::Options options = {},
                  std::chrono::milliseconds timeout = DownloadMetadataResolver::kDefaultTimeout) {
    DownloadMetadataResolver resolver(client, timeout);
    QFuture<DownloadMetadata> f = resolver.resolve(url, options);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return one.
    EXPECT_TRUE(awaitFinished(f));
    Outcome o;
    o.error = failureOf(f);
    // Read only without an error, since result() would throw the stored exception here.
    if (!o.error) o.metadata = f.result();
    return o;
  }
  Outcome resolvePath(const std::string& path, DownloadMetadataResolver::Options options = {}) {
    return resolve(QString::fromStdString(server.url(path)), std::move(options));
  }

  // Gives no code both for a success and for an exception of another type, so comparing with an
  // expected code fails in either case.
  static std::optional<DownloadMetadataErrorCode> codeOf(const Outcome& o) {
    if (!o.error) return std::nullopt;
    try {
      std::rethrow_exception(o.error);
    } catch (const DownloadMetadataException& e) {
      return e.code();
    } catch (...) {
      return std::nullopt;
    }
  }

  // Drive's two hosts pointed at this server: the web host by address, the content host by name.
  void driveOnLoopback() {
    // Starts from the defaults and changes two entries only. Both names reach the same server, yet
    // they differ as hosts, which lets a test send a confirmation to the page's own host or to
    // another one. Call it before resolving, as the link is recognised by this table.
    DownloadHostTable t = DownloadHostTable::defaults();
    t.googleDriveWebOrigin = QString::fromStdString(server.base_url());
    t.googleDriveContentHost = QStringLiteral("localhost");
    DownloadHostTable::setCurrent(t);
  }
  // Same server and port as server.url(), but under the other host name.
  std::string localhostUrl(const std::string& path) const {
    return "http://localhost:" + std::to_string(server.port()) + path;
  }

  // Declared before the client, so the server outlives the client that sends requests to it.
  kt::TestHttpServer server;
  std::shared_ptr<HttpClient> client{buildProxiedClient(std::nullopt)};
};

TEST_F(Resolver, ReadsNameSizeAndResumeSupportFromTheHeaders) {
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> disposition;
    bool ranges;
    const char* expectedName;
  };
  // The header's name goes before the one in the URL, and the extended form before the plain one.
  // That form is percent-encoded UTF-8: %C3%AF becomes the two bytes C3 AF. Without the header,
  // the last part of the path is the name.
  const std::vector<Case> cases = {
      {"quoted filename", "/get?id=1", "attachment; filename=\"report 2026.pdf\"", true, "report 2026.pdf"},
      {"RFC 5987 filename*", "/get?id=2", "attachment; filename*=UTF-8''na%C3%AFve%20file.zip", true,
       "na\xC3\xAFve file.zip"},
      {"both forms: the extended one wins", "/get?id=3",
       "attachment; filename=\"plain.zip\"; filename*=UTF-8''%E2%82%AC-rates.zip", true,
       "\xE2\x82\xAC-rates.zip"},
      {"name from the URL", "/files/archive.tar.gz", std::nullopt, true, "archive.tar.gz"},
      {"no ranges", "/files/whole.iso", std::nullopt, false, "whole.iso"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kt::Resource r;
    r.content = kt::Content::generated(123456);
    r.content_disposition = c.disposition;
    r.ranges = c.ranges;
    // The resource is registered without the query, so the /get cases share one path and each adds
    // its own resource just before it is probed. The full link is still requested, and finalUrl
    // below must keep the query.
    server.add(c.path.substr(0, c.path.find('?')), r);
    const Outcome o = resolvePath(c.path);
    ASSERT_TRUE(o.metadata) << messageOf(o.error);
    EXPECT_EQ(o.metadata->fileName.toStdString(), c.expectedName);
    EXPECT_EQ(o.metadata->totalBytes, 123456);
    // Resume support follows what the server does with ranges; the size is known either way.
    EXPECT_EQ(o.metadata->supportsResume, c.ranges);
    EXPECT_EQ(o.metadata->kind, DownloadKind::file);
    EXPECT_EQ(o.metadata->finalUrl.toStdString(), server.url(c.path));
  }
}

TEST_F(Resolver, ServerWithoutHeadIsProbedWithOneRangedGet) {
  kt::Resource r;
  r.content = kt::Content::generated(5000);
  // HEAD fails here, so size and resume support have to come from the GET.
  r.allow_head = false;
  server.add("/files/x.bin", r);
  const Outcome o = resolvePath("/files/x.bin");
  ASSERT_TRUE(o.metadata) << messageOf(o.error);
  EXPECT_EQ(o.metadata->totalBytes, 5000);
  EXPECT_TRUE(o.metadata->supportsResume);
  const auto requests = server.requests_for("/files/x.bin");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[1].method, "GET");
  // One byte is enough: a partial answer names the whole size in Content-Range, as in bytes
  // 0-0/5000, and proves that ranges work, without the file being fetched.
  EXPECT_EQ(requests[1].header("Range"), std::optional<std::string>("bytes=0-0"));
  // A compressed answer would give the size of the encoded body and not of the file.
  EXPECT_EQ(requests[1].header("Accept-Encoding"), std::optional<std::string>("identity"));
}

TEST_F(Resolver, RangedGetThatIsRefusedLeavesTheHeadAnswerStanding) {
  kt::Resource r;
  r.content = kt::Content::bytes("0123456789");
  kt::Fault refuse;
  refuse.first_requests = 0;
  refuse.range_not_satisfiable = true;
  r.faults.push_back(refuse);
  server.add("/files/ten.bin", r);
  const Outcome o = resolvePath("/files/ten.bin");
  ASSERT_TRUE(o.metadata) << messageOf(o.error);
  EXPECT_EQ(o.metadata->totalBytes, 10);
  EXPECT_TRUE(o.metadata->supportsResume);
  // The GET is sent although HEAD has succeeded. Its 416 is neither reported as an error nor tried
  // again, and the size of 10 and the resume support remain.
  const auto requests = server.requests_for("/files/ten.bin");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].status, 416);
}

TEST_F(Resolver, RefusesErrorsPagesBadLinksAndSlowServersWithTheirCodes) {
  server.add_html("/page", "<html><body>hello</body></html>");
  kt::Resource attachedPage;
  // HTML once more, but sent as an attachment: the disposition makes it a file to download, where
  // the plain page is refused.
  attachedPage.content = kt::Content::bytes("<html></html>");
  attachedPage.content_type = "text/html";
  attachedPage.content_disposition = "attachment; filename=\"a.zip\"";
  server.add("/attached", attachedPage);
  kt::Resource missing;
  missing.status = 404;
  missing.content = kt::Content::bytes("gone");
  server.add("/missing.bin", missing);
  kt::Resource slow;
  slow.content = kt::Content::generated(100);
  // Ten times the 300 ms that the last check allows, so the probe gives up long before the headers
  // arrive.
  slow.delay_before_headers = std::chrono::milliseconds(3000);
  server.add("/slow.bin", slow);

  EXPECT_EQ(codeOf(resolvePath("/page")), DownloadMetadataErrorCode::htmlPage);
  const Outcome attached = resolvePath("/attached");
  ASSERT_TRUE(attached.metadata) << messageOf(attached.error);
  EXPECT_EQ(attached.metadata->fileName, QStringLiteral("a.zip"));

  const Outcome notFound = resolvePath("/missing.bin");
  EXPECT_EQ(codeOf(notFound), DownloadMetadataErrorCode::httpError);
  // codeOf() returns the code alone, so the exception is thrown again to read the HTTP status it
  // carries.
  try {
    std::rethrow_exception(notFound.error);
  } catch (const DownloadMetadataException& e) {
    EXPECT_EQ(e.statusCode(), std::optional<int>(404));
  }
  EXPECT_EQ(server.requests_for("/missing.bin").size(), 1u);  // no GET after a 404 to HEAD

  // Text that is no link and a path without a scheme and host are both invalid, while a complete
  // link with a scheme other than the web's gets its own code.
  EXPECT_EQ(codeOf(resolve(QStringLiteral("not a url"))), DownloadMetadataErrorCode::invalidUrl);
  EXPECT_EQ(codeOf(resolve(QStringLiteral("/relative/path.bin"))), DownloadMetadataErrorCode::invalidUrl);
  EXPECT_EQ(codeOf(resolve(QStringLiteral("ftp://127.0.0.1/a.bin"))),
            DownloadMetadataErrorCode::unsupportedScheme);

  // The short limit is passed for this one call; the others use the resolver's default.
  const Outcome timedOut =
      resolve(QString::fromStdString(server.url("/slow.bin")), {}, std::chrono::milliseconds(300));
  EXPECT_EQ(codeOf(timedOut), DownloadMetadataErrorCode::timeout) << messageOf(timedOut.error);
}

TEST_F(Resolver, PlaylistsBecomeHlsJobs) {
  kt::Resource playlist;
  playlist.content = kt::Content::bytes("#EXTM3U\n");
  playlist.content_type = "application/vnd.apple.mpegurl";
  server.add("/live/My%20%20Show.m3u8", playlist);
  DownloadMetadataResolver::Options options;
  // The page's address goes in as a request header and must come out in the HLS task, as checked
  // at the end.
  options.requestHeaders.insert(QStringLiteral("Referer"), QStringLiteral("https://site.example/watch"));
  const Outcome o = resolvePath("/live/My%20%20Show.m3u8", options);
  ASSERT_TRUE(o.metadata) << messageOf(o.error);
  EXPECT_EQ(o.metadata->kind, DownloadKind::hls);
  // The playlist's name becomes a video name: %20%20 is decoded and the two spaces become one, and
  // .m3u8 is replaced by .mp4.
  EXPECT_EQ(o.metadata->fileName, QStringLiteral("My Show.mp4"));
  // The playlist has 8 bytes, but that is not the size of the video, so the total stays at 0 for
  // unknown.
  EXPECT_EQ(o.metadata->totalBytes, 0);
  ASSERT_TRUE(o.metadata->hlsTask);
  EXPECT_EQ(o.metadata->hlsTask->referer,
            std::optional<QString>(QStringLiteral("https://site.example/watch")));
}

TEST_F(Resolver, FollowsADriveConfirmationPageWithThePagesCookies) {
  // Has to come before resolve(): with the default table, a link to this server would not count as
  // a Drive link.
  driveOnLoopback();
  kt::Resource page;
  // Stands in for the page shown in place of a file. The next address is the form's action with
  // the hidden inputs as its query, in the order in which they appear.
  page.content = kt::Content::bytes(
      "<html><body><form id=\"download-form\" action=\"/download\" method=\"get\">"
      "<input type=\"hidden\" name=\"id\" value=\"FILE1\"><input type=\"hidden\" name=\"export\" "
      "value=\"download\">"
      "<input type=\"hidden\" name=\"confirm\" value=\"t\"><input type=\"hidden\" name=\"uuid\" "
      "value=\"u-1&amp;2&amp;lt;3\">"
      "</form></body></html>");
  page.content_type = "text/html; charset=utf-8";
  // Two separate headers, one of them with more attributes; only the name=value pairs may be sent
  // back.
  page.headers = {{"Set-Cookie", "download_warning=xyz; Path=/; HttpOnly"},
                  {"Set-Cookie", "NID=abc; Path=/"}};
  server.add("/uc", page);
  kt::Resource file;
  file.content = kt::Content::generated(777777);
  file.content_disposition = "attachment; filename=\"drive-file.bin\"";
  server.add("/download", file);

  DownloadMetadataResolver::Options options;
  options.requestHeaders.insert(QStringLiteral("Cookie"), QStringLiteral("session=1"));
  const Outcome o = resolvePath("/file/d/FILE1/view?usp=sharing", options);
  ASSERT_TRUE(o.metadata) << messageOf(o.error);
  // The share link /file/d/FILE1/view is turned into the direct form before the first request. url
  // keeps that form, while finalUrl is the address behind the confirmation.
  EXPECT_EQ(o.metadata->url.toStdString(), server.url("/uc?export=download&id=FILE1"));
  EXPECT_EQ(o.metadata->fileName, QStringLiteral("drive-file.bin"));
  EXPECT_EQ(o.metadata->totalBytes, 777777);
  EXPECT_TRUE(o.metadata->supportsResume);
  const QUrl final(o.metadata->finalUrl);
  EXPECT_EQ(final.path(), QStringLiteral("/download"));
  // Entities are decoded exactly once: &amp;lt; becomes &lt; and stays so. A second pass would
  // turn it into < and change the value.
  EXPECT_EQ(final.query(QUrl::FullyDecoded),
            QStringLiteral("id=FILE1&export=download&confirm=t&uuid=u-1&2&lt;3"));
  const auto fetched = server.requests_for("/download");
  ASSERT_FALSE(fetched.empty());
  // The caller's own cookie comes first, then the page's two in the order they were set, with Path
  // and HttpOnly dropped.
  EXPECT_EQ(fetched.front().header("Cookie"),
            std::optional<std::string>("session=1; download_warning=xyz; NID=abc"));
  EXPECT_TRUE(server.requests_for("/file/d/FILE1/view").empty());  // probed at the direct form only
}

TEST_F(Resolver, DriveConfirmationOnAnotherHostGetsNeitherCookiesNorCredentials) {
  driveOnLoopback();
  kt::Resource page;
  // The page is served by address, but its form leads to localhost. That is the same server under
  // another host name, so it counts as another host.
  page.content =
      kt::Content::bytes("<form action=\"" + localhostUrl("/download") +
                         "\"><input name=\"id\" value=\"F2\"><input name=\"confirm\" value=\"t\"></form>");
  page.content_type = "text/html";
  page.headers = {{"Set-Cookie", "download_warning=xyz"}};
  server.add("/uc", page);
  kt::Resource file;
  file.content = kt::Content::generated(4096);
  server.add("/download", file);

  DownloadMetadataResolver::Options options;
  options.requestHeaders.insert(QStringLiteral("Cookie"), QStringLiteral("session=1"));
  // Given by the caller for the first host, so it must not follow the link to the second one.
  options.requestHeaders.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer secret"));
  options.requestHeaders.insert(QStringLiteral("Referer"), QStringLiteral("https://site.example/"));
  const Outcome o = resolve(QString::fromStdString(server.url("/uc?export=download&id=F2")), options);
  ASSERT_TRUE(o.metadata) << messageOf(o.error);
  EXPECT_EQ(o.metadata->totalBytes, 4096);
  const auto fetched = server.requests_for("/download");
  ASSERT_FALSE(fetched.empty());
  // Checks each request to that host and not just the first, since a probe can send both a HEAD
  // and a GET. Cookies from the caller and from the page are both left out; Referer is no
  // credential and stays.
  for (const auto& r : fetched) {
    EXPECT_EQ(r.header("Cookie"), std::nullopt);
    EXPECT_EQ(r.header("Authorization"), std::nullopt);
    EXPECT_EQ(r.header("Referer"), std::optional<std::string>("https://site.example/"));
  }
  // The headers returned with the metadata lack it too; a download made with them would otherwise
  // send it to the other host.
  EXPECT_EQ(o.metadata->requestHeaders.valueIgnoringCase(QStringLiteral("Authorization")), std::nullopt);
}

TEST_F(Resolver, DrivePagesThatLeadNowhereFailWithTheirCodes) {
  driveOnLoopback();
  struct Case {
    const char* name;
    std::string body;
    DownloadMetadataErrorCode expected;
  };
  // The link at the end would be a usable confirmation if it were read. It comes after 3 MiB of
  // filler, so the error shows that reading stopped before it.
  std::string huge =
      "<html>" + std::string(3 * 1024 * 1024, 'a') + "<a href=\"/uc?confirm=t&id=X\">go</a></html>";
  const std::vector<Case> cases = {
      {"quota words in any case", "<html><p>Sorry, the download QUOTA EXCEEDED for this file.</p></html>",
       DownloadMetadataErrorCode::quotaExceeded},
      {"no confirmation address", "<html><p>Sign in</p></html>",
       DownloadMetadataErrorCode::googleDriveConfirmation},
      {"page above the size cap", huge, DownloadMetadataErrorCode::googleDriveConfirmation},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kt::Resource page;
    page.content = kt::Content::bytes(c.body);
    page.content_type = "text/html";
    server.add("/uc", page);
    // The cases share the /uc path, each adding its own page first. Quota words get a code of
    // their own, so this failure can be told from a page that just offers no way on.
    EXPECT_EQ(codeOf(resolve(QString::fromStdString(server.url("/uc?export=download&id=X")))), c.expected);
  }
}

TEST(ClipboardOffer, OffersDownloadableLinksOnce) {
  // A file extension in the path is enough, and so is export=download in the query, where the path
  // has none. The scheme still has to fit: the ftp link is refused in spite of its .zip.
  EXPECT_TRUE(looksLikeDownloadableUrl(QStringLiteral("https://example.com/app.dmg")));
  EXPECT_FALSE(looksLikeDownloadableUrl(QStringLiteral("https://example.com/page")));
  EXPECT_TRUE(looksLikeDownloadableUrl(QStringLiteral("https://example.com/uc?export=download&id=1")));
  EXPECT_FALSE(looksLikeDownloadableUrl(QStringLiteral("ftp://example.com/a.zip")));
  const QString link = QStringLiteral("https://example.com/a.zip");
  EXPECT_TRUE(shouldOfferClipboard(link, false, std::nullopt));
  // The third argument is a link already offered. The clipboard text is trimmed before the two are
  // compared, so spaces and a line break around it do not make it new.
  EXPECT_FALSE(shouldOfferClipboard(QStringLiteral("  ") + link + QStringLiteral("\n"), false, link));
  // true as the second argument blocks the offer even for a link not offered before.
  EXPECT_FALSE(shouldOfferClipboard(link, true, std::nullopt));
  // Nothing is left after trimming, so there is nothing to offer.
  EXPECT_FALSE(shouldOfferClipboard(QStringLiteral("   "), false, std::nullopt));
}

}  // namespace
}  // namespace kestrin
