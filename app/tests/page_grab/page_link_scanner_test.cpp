// Which page links count as downloads, how they are named, merged and ordered.
#include "download/application/page_link_scanner.h"
#include "download/application/download_host_table.h"
#include "download/application/video_url_tests.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

// Checks the rules that turn raw page candidates into the final link list, using hand-written
// addresses and no parsing or network. The first tests cover the single decisions: whether an
// address looks like a download, which kind it is, and whether it is video. The later ones pass
// whole candidate lists through fromRawCandidates, which filters by element, merges equal
// addresses, names the links and sorts them.
RawGrabCandidate anchor(const char* url) {
  return RawGrabCandidate{QString::fromUtf8(url), QStringLiteral("a"), {}};
}
// The element name matters because the same address may be kept from an img and dropped from an
// anchor.
RawGrabCandidate tagged(const char* url, const char* tag) {
  return RawGrabCandidate{QString::fromUtf8(url), QString::fromLatin1(tag), {}};
}

QStringList urlsOf(const QList<GrabbedLink>& links) {
  QStringList out;
  for (const GrabbedLink& l : links) out << l.url;
  return out;
}

TEST(IsLikelyDownloadUrl, DecidesByExtensionQueryFileHostAndDrive) {
  // Sets the default host table as the current one, so the result does not depend on a table set
  // earlier in the same process.
  DownloadHostTable::setCurrent(DownloadHostTable::defaults());
  struct Case {
    const char* url;
    // Expected answer. For ids after /file/, /d/ or /download/, the six characters of abc123 are
    // enough and the four of a1b2 are not; abcdefgh fails for want of a digit. ab-12cd_ef passes
    // with a part that mixes digits and letters, while abc_123 and summer-trip-2024 consist of
    // plain words and numbers.
    bool likely;
  };
  // A query can name the file when the path does not: an empty file= is passed over for
  // name=movie.mkv, and the encoded disposition decodes to "attachment; filename=x.7z". On the
  // Drive and Docs hosts an extension is not enough, so export.pdf is refused, while a confirm or
  // uuid parameter is accepted.
  const Case cases[] = {
      {"https://example.com/files/setup.zip", true},
      {"https://example.com/files/SETUP.ZIP", true},
      {"  https://example.com/a/report.pdf  ", true},
      {"https://example.com/a/caf%C3%A9.mp3", true},
      {"https://example.com/a/page.html", false},
      {"https://example.com/a/page.html?filename=tool.dmg", true},
      {"https://example.com/get?file=&name=movie.mkv", true},
      {"https://example.com/get?response-content-disposition=attachment%3B%20filename%3Dx.7z", true},
      {"https://example.com/get?name=readme.html", false},
      {"https://example.com/a/archive.", false},
      {"https://example.com/a/no-extension", false},
      {"ftp://example.com/setup.zip", false},
      {"not a link at all", false},
      // Opaque file-host ids against readable slugs.
      {"https://host.example/file/a8Kz31Qp", true},
      {"https://host.example/d/Xy12ab/", true},
      {"https://host.example/DOWNLOAD/abc123", true},
      {"https://host.example/file/ab-12cd_ef", true},
      {"https://host.example/file/summer-trip-2024", false},
      {"https://host.example/file/abc_123", false},
      {"https://host.example/file/a1b2", false},
      {"https://host.example/file/abcdefgh", false},
      {"https://host.example/file/a8Kz31Qp/extra", false},
      // Drive and Docs only with a confirmation token.
      {"https://drive.google.com/uc?id=abc&export=download", false},
      {"https://drive.google.com/uc?id=abc&export=download&confirm=t", true},
      {"https://DRIVE.google.com/uc?id=abc&uuid=42", true},
      {"https://docs.google.com/document/d/abc/export.pdf", false},
      {"https://docs.google.com/uc?id=abc&confirm=t", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PageLinkScannerService::isLikelyDownloadUrl(QString::fromUtf8(c.url)), c.likely) << c.url;
  }
}

TEST(ClassifyGrabbedLink, UsesVideoLinksThenTheFirstMatchingExtensionSet) {
  struct Case {
    const char* url;
    GrabKind kind;
  };
  // The query does not hide an extension, as index.m3u8?token=1 shows, and a YouTube address is
  // video without one. part.ts is video here although looksLikeVideoUrl refuses it, so it gets its
  // kind from the extension set. The opaque id shows that "other" is also the kind of a download
  // with no known extension.
  const Case cases[] = {
      {"https://example.com/v/clip.webm", GrabKind::video},
      {"https://example.com/live/index.m3u8?token=1", GrabKind::video},
      {"https://www.youtube.com/watch?v=abc", GrabKind::video},
      {"https://example.com/v/part.ts", GrabKind::video},
      {"https://example.com/m/song.FLAC", GrabKind::audio},
      {"https://example.com/i/photo.jpeg", GrabKind::image},
      {"https://example.com/a/pack.ZIP", GrabKind::archive},
      {"https://example.com/a/image.iso", GrabKind::archive},
      {"https://example.com/d/table.csv", GrabKind::document},
      {"https://example.com/p/setup.exe", GrabKind::other},
      {"https://example.com/file/a8Kz31Qp", GrabKind::other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PageLinkScannerService::classify(QString::fromUtf8(c.url)), c.kind) << c.url;
  }
  EXPECT_EQ(toString(GrabKind::document), QStringLiteral("GrabKind.document"));
}

TEST(VideoUrlTests, KnowVideoSitesAndVideoSuffixes) {
  struct Case {
    const char* text;
    bool video;
    // True when a known video site occurs in the text. In this table such a row is video as well,
    // even without a video suffix.
    bool host;
  };
  // A site is found anywhere in the text, so vimeo.com inside the query of example.com counts. A
  // suffix counts at the end or right before the query: stream.mpd?sig=abc matches and
  // movie.mp4.html does not. Neither check needs trimmed or lower-case input, and a relative
  // address will do for the suffix.
  const Case cases[] = {
      {"https://youtu.be/abc", true, true},
      {"  HTTPS://WWW.YOUTUBE.COM/watch?v=1", true, true},
      {"https://example.com/share?u=https://vimeo.com/1", true, true},
      {"https://cdn.example.com/movie.MKV", true, false},
      {"https://cdn.example.com/stream.mpd?sig=abc", true, false},
      {"/relative/clip.mov?x=1", true, false},
      {"https://cdn.example.com/movie.mp4.html", false, false},
      {"https://cdn.example.com/part.ts", false, false},
      {"https://example.com/page", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(looksLikeVideoUrl(QString::fromUtf8(c.text)), c.video) << c.text;
    EXPECT_EQ(looksLikeVideoHostUrl(QString::fromUtf8(c.text)), c.host) << c.text;
  }
}

TEST(FromRawCandidates, KeepsDownloadsAndMediaOnlyFromTheirOwnElements) {
  // photo.png is dropped because an image counts from an img element and not from an anchor. An
  // img still needs a known extension, so pixel goes, but page.pdf stays even though it is no
  // image. A video element without a media extension, such as stream, is dropped too.
  const QList<RawGrabCandidate> raw = {
      anchor("https://example.com/about.html"),
      anchor("https://example.com/gallery/photo.png"),
      tagged("https://example.com/img/logo.png", "img"),
      tagged("https://example.com/img/pixel", "img"),
      tagged("https://example.com/img/page.pdf", "img"),
      tagged("https://example.com/media/stream", "video"),
      tagged("https://example.com/media/talk.ogg", "source"),
      tagged("https://example.com/media/clip.webm", "video"),
      tagged("https://example.com/media/song.opus", "audio"),
      anchor("   "),
  };
  // The result follows kind and then name, not the input: clip.webm moves ahead of talk.ogg, and
  // song.opus comes before talk.ogg.
  EXPECT_EQ(urlsOf(PageLinkScannerService::fromRawCandidates(raw)),
            QStringList({"https://example.com/media/clip.webm", "https://example.com/media/song.opus",
                         "https://example.com/media/talk.ogg", "https://example.com/img/logo.png",
                         "https://example.com/img/page.pdf"}));
}

TEST(FromRawCandidates, MergesHostCaseButNotPathCaseAndTheFirstWins) {
  // Scheme and host are compared without regard to case, so the second entry merges into the first
  // and its poster p.jpg is lost. /files/ differs from /Files/ in the path and stays a link of its
  // own.
  const QList<RawGrabCandidate> raw = {
      RawGrabCandidate{"https://Example.COM/Files/a.zip", "a", {}},
      RawGrabCandidate{"HTTPS://example.com/Files/a.zip", "source", QStringLiteral("p.jpg")},
      RawGrabCandidate{"https://example.com/files/a.zip", "a", {}},
  };
  const auto links = PageLinkScannerService::fromRawCandidates(raw);
  ASSERT_EQ(links.size(), 2);
  // Both links have the same kind and name, so the sort does not tell them apart; contains()
  // leaves their order open.
  EXPECT_TRUE(links.contains(GrabbedLink{"https://Example.COM/Files/a.zip", GrabKind::archive, "a.zip", {}}));
  EXPECT_TRUE(links.contains(GrabbedLink{"https://example.com/files/a.zip", GrabKind::archive, "a.zip", {}}));
}

TEST(FromRawCandidates, NamesByLastSegmentAndSortsByKindThenName) {
  const QList<RawGrabCandidate> raw = {
      anchor("https://example.com/docs/b%20notes.txt"),
      anchor("https://example.com/p/Zeta.zip"),
      anchor("https://example.com/p/alpha.zip"),
      RawGrabCandidate{"https://example.com/v/movie.mp4", "video",
                       QStringLiteral("https://example.com/poster.jpg")},
      anchor("https://example.com/x/tool.exe"),
      anchor("https://example.com/m/a.mp3"),
      tagged("https://example.com/i/pic.gif", "img"),
      anchor("https://example.com/p/Beta.zip"),
  };
  const auto links = PageLinkScannerService::fromRawCandidates(raw);
  // The kinds come in the order video, audio, image, archive, document, other. %20 is decoded for
  // the name "b notes.txt" but stays in the address, which has to remain usable for the download.
  const QList<GrabbedLink> expected = {
      {"https://example.com/v/movie.mp4", GrabKind::video, "movie.mp4", "https://example.com/poster.jpg"},
      {"https://example.com/m/a.mp3", GrabKind::audio, "a.mp3", {}},
      {"https://example.com/i/pic.gif", GrabKind::image, "pic.gif", {}},
      // Plain character-code order: upper case before lower case.
      {"https://example.com/p/Beta.zip", GrabKind::archive, "Beta.zip", {}},
      {"https://example.com/p/Zeta.zip", GrabKind::archive, "Zeta.zip", {}},
      {"https://example.com/p/alpha.zip", GrabKind::archive, "alpha.zip", {}},
      {"https://example.com/docs/b%20notes.txt", GrabKind::document, "b notes.txt", {}},
      {"https://example.com/x/tool.exe", GrabKind::other, "tool.exe", {}},
  };
  EXPECT_EQ(links, expected);
}

TEST(FromRawCandidates, FallsBackToTheHostAsNameAndDropsEmptyPosters) {
  // The address has no path, so there is no last segment to take a name from. It gets through the
  // filter as a link to a video site.
  const QList<RawGrabCandidate> raw = {
      RawGrabCandidate{"https://www.youtube.com", "a", QString()},
  };
  const auto links = PageLinkScannerService::fromRawCandidates(raw);
  ASSERT_EQ(links.size(), 1);
  EXPECT_EQ(links[0].suggestedName, QStringLiteral("www.youtube.com"));
  // An empty poster becomes no value at all, so code that tests the optional does not take it for
  // an address.
  EXPECT_EQ(links[0].poster, std::nullopt);
}

}  // namespace
}  // namespace kestrin
