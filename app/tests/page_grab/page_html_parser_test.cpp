// Collecting the links of an HTML document: order, base resolution, media and the cap.
#include "download/application/page_html_parser.h"
#include "download/application/page_html_pieces.h"
#include "download/application/page_link_scanner.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace kestrin {
namespace {

// Gives HTML text to parsePageHtml and compares the candidates it returns: address, element name
// and poster, in order. The page address passed along, kPage in several tests, is what relative
// links resolve against, so b.pdf becomes /dir/b.pdf. Two tests use very large pages to hold the
// parser to its limits on time, nesting and elements, with pageTreeShape measuring the pieces a
// page is cut into. One test carries the candidates on into
// PageLinkScannerService::fromRawCandidates, and the last checks decodeHtml by itself.
const QString kPage = QStringLiteral("https://example.com/dir/page.html");

QStringList urlsOf(const QList<RawGrabCandidate>& list) {
  QStringList out;
  for (const RawGrabCandidate& c : list) out << c.url;
  return out;
}

TEST(ParsePageHtml, CollectsAnchorsThenVideosThenAudioThenImages) {
  // The page lists its elements almost in reverse of the expected groups, so document order alone
  // could not give the right result. Within a group, document order does count.
  const QString html = QStringLiteral(R"(<html><body>
    <img src="/i/first.png">
    <audio src="/m/song.mp3"><source src="/m/song.ogg"></audio>
    <video src="/v/one.mp4" poster=" /v/one.jpg "><source src="/v/one.webm"><source src=""></video>
    <a href="/files/a.zip">A</a>
    <video><source src="/v/two.mkv"></video>
    <a href="b.pdf">B</a><a>no href</a>
  </body></html>)");
  // A poster is trimmed but not resolved, and it passes from the video to its source children: "
  // /v/one.jpg " appears as "/v/one.jpg" on both one.mp4 and one.webm. The empty source and the
  // anchor without href give no candidate. The second video has no src of its own, so just its
  // source is listed.
  const QList<RawGrabCandidate> expected = {
      {"https://example.com/files/a.zip", "a", {}},
      {"https://example.com/dir/b.pdf", "a", {}},
      {"https://example.com/v/one.mp4", "video", QStringLiteral("/v/one.jpg")},
      {"https://example.com/v/one.webm", "source", QStringLiteral("/v/one.jpg")},
      {"https://example.com/v/two.mkv", "source", {}},
      {"https://example.com/m/song.mp3", "audio", {}},
      {"https://example.com/m/song.ogg", "source", {}},
      {"https://example.com/i/first.png", "img", {}},
  };
  EXPECT_EQ(parsePageHtml(html, kPage), expected);
}

TEST(ParsePageHtml, ResolvesLinksAgainstTheBaseElementAndThePageScheme) {
  struct Case {
    const char* name;
    const char* html;
    // Address the page came from. When it is empty and the page has no base element, relative
    // links have nothing to resolve against and are dropped.
    const char* page;
    QStringList urls;
  };
  const Case cases[] = {
      {"base element",
       R"(<head><base href=" https://cdn.example.net/pub/ "></head><a href="x.zip">)",
       "https://example.com/dir/page.html",
       {"https://cdn.example.net/pub/x.zip"}},
      {"relative base element",
       R"(<base href="/mirror/"><a href="x.zip">)",
       "https://example.com/a/b",
       {"https://example.com/mirror/x.zip"}},
      {"blank base element",
       R"(<base href="  "><a href="x.zip">)",
       "https://example.com/a/b",
       {"https://example.com/a/x.zip"}},
      {"protocol-relative on http",
       R"(<a href="//cdn.example.net/y.mp4">)",
       "http://example.com/",
       {"http://cdn.example.net/y.mp4"}},
      {"protocol-relative on https",
       R"(<a href="//cdn.example.net/y.mp4">)",
       "https://example.com/",
       {"https://cdn.example.net/y.mp4"}},
      {"other schemes and duplicates dropped",
       R"h(<a href="mailto:a@b.c"><a href="javascript:void(0)"><a href="ftp://h/f.zip"><a href="/z.zip"><a href=" /z.zip ">)h",
       "https://example.com/",
       {"https://example.com/z.zip"}},
      {"unparsable link skipped",
       R"(<a href="http://exa mple.com/x.zip"><a href="/ok.zip">)",
       "https://example.com/",
       {"https://example.com/ok.zip"}},
      {"no base address keeps absolute links only",
       R"(<a href="/rel.zip"><a href="https://h.example/abs.zip">)",
       "",
       {"https://h.example/abs.zip"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(urlsOf(parsePageHtml(QString::fromUtf8(c.html), QString::fromUtf8(c.page))), c.urls) << c.name;
  }
}

TEST(ParsePageHtml, DecodesEntitiesInAttributesOnce) {
  // One decoding turns &amp;name into &name and &amp;lt; into &lt;. A second one would turn that
  // &lt; into < and change the address.
  const auto list = parsePageHtml(QStringLiteral(R"(<a href="/get?a=1&amp;name=x&amp;lt;y.zip">)"), kPage);
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list[0].url, QStringLiteral("https://example.com/get?a=1&name=x&lt;y.zip"));
}

TEST(ParsePageHtml, CutsEightHundredLinksToTheFirstFiveHundred) {
  QString html;
  // arg() replaces both %1 marks with the same number. The addresses have to differ, because
  // repeated ones are merged and would not fill the list.
  for (int i = 0; i < 800; ++i) html += QStringLiteral("<a href=\"/f/%1.zip\">%1</a>").arg(i);
  html += QStringLiteral("<img src=\"/late.png\">");
  const auto list = parsePageHtml(html, kPage);
  // Anchors 0 to 499 fill the list, so the image, which comes after the anchors in the order, is
  // cut as well. The size is asserted before first() and last() are read.
  ASSERT_EQ(list.size(), kMaxGrabCandidates);
  EXPECT_EQ(list.first().url, QStringLiteral("https://example.com/f/0.zip"));
  EXPECT_EQ(list.last().url, QStringLiteral("https://example.com/f/499.zip"));
}

TEST(ParsePageHtml, FindsLinksBeyondDeepNestingInLittleTime) {
  // Unclosed blocks make the tree builder's work grow with the square of the depth; this page
  // takes many seconds to parse as one piece.
  QString html = QStringLiteral(
      R"(<base href="https://cdn.example.net/"><video poster="p.jpg"><source src="a.mp4"></video>)");
  // Leaves 120000 elements open, none of which is ever closed.
  for (int i = 0; i < 60000; ++i) html += QStringLiteral("<div><span>");
  // The last video tag has no closing bracket before the text ends, so it is not an element and
  // x.mp4 must not appear.
  html += QStringLiteral(R"(<a href="/deep.zip">deep</a><img src="late.png"><video src=x.mp4 <source)");
  QElapsedTimer clock;
  clock.start();
  // The base element at the very start still applies to links behind the deep nesting: /deep.zip
  // and late.png both resolve to cdn.example.net.
  const QList<RawGrabCandidate> expected = {
      {"https://cdn.example.net/deep.zip", "a", {}},
      {"https://cdn.example.net/a.mp4", "source", QStringLiteral("p.jpg")},
      {"https://cdn.example.net/late.png", "img", {}},
  };
  EXPECT_EQ(parsePageHtml(html, kPage), expected);
  EXPECT_LT(clock.elapsed(), 5000);
}

// Pages at the read cap shaped against the cut: each repeats one piece of markup that keeps the
// parser's open elements or formatting list growing while a count of tags would not. However
// the page is shaped, no piece may nest or build more than a real page needs, and the link
// after the markup is still found.
TEST(ParsePageHtml, ParsesAnyPageAtTheReadCapInShallowPieces) {
  struct Shape {
    const char* name;
    const char* prefix;
    const char* unit;
  };
  // In <div></x> a start tag and an end tag cancel out in a simple count, yet the div stays open.
  // <!--> is already a complete comment, so the div after it is real. The fifteen b elements carry
  // different ids because the HTML standard keeps at most three identical entries in the
  // formatting list; they are built again before the text of each following div.
  const Shape shapes[] = {
      {"end tags the parser ignores", "", "<div></x>"},
      {"ordinary end tags stopped by a block", "", "<span><div></span>"},
      {"misnested formatting", "", "<b><div></b>"},
      {"a form end tag that leaves its content open", "", "<form><div></form>"},
      {"a list item end tag outside its list", "", "<li><ul></li>"},
      {"a self-closing slash the parser ignores", "", "<div/>"},
      {"a quote inside an attribute name", "", "<div a\">"},
      {"empty comments", "", "<!--><div>"},
      {"a title inside SVG that is not raw text", "<svg><title>", "<div>"},
      {"elements a select element ignores", "<select><iframe><input>", "<div>"},
      {"ruby and option groups outside their parents", "", "<rb><optgroup>"},
      {"nested tables", "", "<table><td>"},
      {"distinct formatting elements", "", "<b id=1><i id=2><u id=3>"},
      {"formatting re-created before each text",
       "<div><b id=1><b id=2><b id=3><b id=4><b id=5><b id=6><b id=7><b id=8><b id=9><b id=10><b id=11>"
       "<b id=12><b id=13><b id=14><b id=15></div>",
       "<div>x</div>"},
      {"unclosed raw text", "", "<script><style>"},
  };
  const QString link = QStringLiteral("<a href=\"https://example.com/end.zip\">end</a>");
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const QString unit = QString::fromLatin1(shape.unit);
    QString html = QString::fromLatin1(shape.prefix);
    // size() counts UTF-16 units, which for this ASCII markup equals the number of bytes the read
    // cap is given in.
    html.reserve(PageLinkScannerService::kMaxPageBytes);
    while (html.size() + unit.size() + link.size() <= PageLinkScannerService::kMaxPageBytes) html += unit;
    html += link;

    const PageTreeShape tree = pageTreeShape(html);
    // Both bounds are built from the parser's own limits with some slack, so changing a limit
    // moves the bound too.
    EXPECT_LE(tree.deepest, 2 * kMaxNestingPerPiece + 8);
    EXPECT_LE(tree.mostElements, kMaxElementsPerPiece + kMaxNestingPerPiece);
    // An unclosed script takes the rest of the page as its text, so there the link is not an
    // element. string_view compares the characters rather than the pointers; the name must match
    // the table entry above.
    if (std::string_view(shape.name) != "unclosed raw text") {
      EXPECT_TRUE(urlsOf(parsePageHtml(html, kPage)).contains(QStringLiteral("https://example.com/end.zip")));
    }
  }
}

TEST(ParsePageHtml, DropsAnImageThatIsAlsoTheTargetOfAnAnchor) {
  // The anchor's candidate comes first and takes the address; images are no download by themselves.
  const QString html = QStringLiteral(
      R"(<a href="/p/full.png"><img src="/p/full.png"></a><img src="/p/thumb.png"><video src="/v/stream"></video>)");
  // The anchor to full.png is dropped because it points at an image, and the img with the same
  // address was already merged into it. /v/stream has no media extension. That leaves thumb.png.
  const auto links = PageLinkScannerService::fromRawCandidates(parsePageHtml(html, kPage));
  ASSERT_EQ(links.size(), 1);
  EXPECT_EQ(links[0].url, QStringLiteral("https://example.com/p/thumb.png"));
  EXPECT_EQ(links[0].kind, GrabKind::image);
}

TEST(DecodeHtml, DecodesTheAmpersandLastSoEscapedEscapesStay) {
  struct Case {
    const char* in;
    const char* out;
  };
  // If &amp; were replaced first, "&amp;lt;" would become "&lt;" and the next replacement would
  // make it "<".
  const Case cases[] = {
      {"a&amp;b", "a&b"},
      {"&lt;x&gt; &quot;q&quot; &#39;s&#39;", "<x> \"q\" 's'"},
      {"&amp;lt;", "&lt;"},
      {"&amp;amp;", "&amp;"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decodeHtml(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

}  // namespace
}  // namespace kestrin
