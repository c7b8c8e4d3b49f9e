// Link texts and hand-off bodies as they arrive from outside, read into requests and into the
// metadata a request yields without a probe.
#include "incoming/incoming_download_request.h"
#include "incoming/local_handoff_link.h"

#include <kestrin/shared_store/handoff_format.h>

#include <QUrl>

#include <gtest/gtest.h>

#include <string>

namespace kestrin {
namespace {

// Turns a QString into a std::string, so that checks compare it with plain literals and print it
// readably on failure.
std::string text(const QString& s) { return s.toStdString(); }

// --- hand-off bodies to internal links --------------------------------------------------------

struct BodyCase {
  // A body and either the link it becomes or the message it is refused with; the test uses error
  // only when link is empty.
  const char* name;
  const char* body;
  const char* link;  // empty when the body is refused
  const char* error;
};

class HandoffBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(HandoffBody, BecomesTheInternalLinkOrIsRefusedWithItsMessage) {
  const BodyCase& c = GetParam();
  const Json body = Json::parse(c.body);
  // An empty link selects the refusal branch. There the call has to throw, and FAIL() reports a
  // body that was accepted instead.
  if (std::string(c.link).empty()) {
    try {
      localHandoffDownloadLink(body);
      FAIL() << "accepted";
    } catch (const HandoffFormatException& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  } else {
    EXPECT_EQ(text(localHandoffDownloadLink(body)), c.link);
  }
}

// The rows show that the type is trimmed and compared without case, while an unknown one is
// reported in its own spelling. Scheme and host are lower-cased, the path is not. A Windows path
// as file name is cut to its last part. Optional keys come out in a fixed order whatever their
// order in the body, and a blank one is left out. A space is written as + and a real plus as %2B.
// The magnet: prefix has to be lower case.
INSTANTIATE_TEST_SUITE_P(
    Bodies, HandoffBody,
    ::testing::Values(
        BodyCase{
            "FileInCapitalsWithWindowsPath",
            R"({"type":"File","url":"HTTPS://Files.Example.COM/a/b.zip","filename":"C:\\Users\\me\\setup 1.exe"})",
            "pellmoor://download?url=https%3A%2F%2Ffiles.example.com%2Fa%2Fb.zip&filename=setup+1.exe", ""},
        BodyCase{
            "NoTypeKeepsTheOptionalKeysInTableOrder",
            R"({"origin":"https://o.test","ua":"UA/1","url":"https://h.test/f","referer":"https://r.test/p?q=1","mimeType":" ","cookie":"a=b; c=d"})",
            "pellmoor://download?url=https%3A%2F%2Fh.test%2Ff&referer=https%3A%2F%2Fr.test%2Fp%3Fq%3D1"
            "&cookie=a%3Db%3B+c%3Dd&ua=UA%2F1&origin=https%3A%2F%2Fo.test",
            ""},
        BodyCase{"FtpUrl", R"({"type":"download","url":"ftp://h.test/f"})", "",
                 "Only HTTP and HTTPS URLs are valid."},
        BodyCase{"MagnetTorrent", R"({"type":"torrent","url":"magnet:?xt=urn:btih:abc&dn=x y"})",
                 "pellmoor://torrent?magnet=magnet%3A%3Fxt%3Durn%3Abtih%3Aabc%26dn%3Dx+y", ""},
        BodyCase{"TorrentFileUrl", R"({"type":"magnet","url":"https://t.test/a.torrent"})",
                 "pellmoor://torrent?url=https%3A%2F%2Ft.test%2Fa.torrent", ""},
        BodyCase{"MagnetInCapitalsIsNotHttp", R"({"type":"torrent","url":"MAGNET:?xt=urn:btih:abc"})", "",
                 "Only HTTP and HTTPS URLs are valid."},
        BodyCase{
            "YtdlpNumbersAndBooleansAsText",
            R"({"type":"ytdlp","url":"https://v.test/watch","format":"bv+ba","bytes":1234,"audio":true})",
            "pellmoor://ytdlp?url=https%3A%2F%2Fv.test%2Fwatch&format=bv%2Bba&bytes=1234&audio=true", ""},
        BodyCase{"YtdlpBlankFormat", R"({"type":"ytdlp","url":"https://v.test/watch","format":"   "})", "",
                 "A yt-dlp handoff requires a format selector."},
        BodyCase{"UnknownTypeAsSent", R"({"type":"  Weird ","url":"https://h.test/f"})", "",
                 "Unsupported handoff type: Weird"},
        BodyCase{"Array", R"([{"url":"https://h.test/f"}])", "", "Expected a JSON object."},
        BodyCase{"MediaNeedsAWebVideoUrl", R"({"type":"media","videoUrl":"file:///etc/passwd"})", "",
                 "Only HTTP and HTTPS URLs are valid."}),
    [](const auto& info) { return std::string(info.param.name); });

// --- link texts to requests -------------------------------------------------------------------

// The hand-off host checks bodies with the same function as the app: whatever passes it must
// become a request the program handles, never a link it drops without a word.
TEST(HandoffCheck, WhatPassesBecomesARequestAndWhatFailsIsRefusedWithTheSameReason) {
  // Well-formed, odd and broken URLs, mixed on purpose: the test does not say which are valid,
  // only that both functions agree. They are put into JSON text unescaped, so \b in one of them is
  // read as a JSON escape. One literal is split in two because the b after it would otherwise
  // count as part of the hexadecimal escape.
  const char* urls[] = {
      "https://h.test/f.bin",
      "HTTP://H.TEST/a%20b?q=1#frag",
      "  https://h.test/padded  ",
      "https://user:pw@h.test:8443/x",
      "https://h.test:65535/",
      "https://h.test:65536/",
      "https://h.test:/",
      "https://[::1]:8080/v",
      "https://[::1/v",
      "https://bücher.test/straße.zip",
      "https://h.test/é?ü=1",
      "https://h_x.test/~a",
      "https://h.test/a b",
      "https://h.test/a%zz",
      "https://h.test/a%",
      "https://h.test/<x>",
      "https://h.test/a\\b",
      "https://h.test/{}",
      "https://h.test/a|b",
      "https://h.test/a^b",
      "https://h.test/a`b",
      "https://h.test/a\"b",
      "https://h!x.test/",
      "https://h%41.test/",
      "https://h.test/#a#b",
      "https://h.test/a#b c",
      "https:///path",
      "https://",
      "http:h.test/f",
      "ftp://h.test/f",
      "file:///etc/passwd",
      "javascript:alert(1)",
      "https//h.test/",
      "",
      "https://h.test/\x7f",
      "https://h.test/\xff\xfe",
      "https://h.test/\xc3\xa9",
      "https://h.test/a\tb",
      "https://h.test\n/",
      "https://h.test/?a=[1]",
      "https://@h.test/",
      "https://h.test:8a/",
      "https://xn--zz.test/",
      "https://a..b/",
      "https://-a.test/",
      "https://a.-b/",
      "https://xn--bcher-kva.test/",
      "https://ab--cd.test/",
      "https://a.b./",
      "https://./",
      "https://..test/",
      "https://1.2.3.4/",
      "https://[v1.x]/",
      "https://[::ffff:1.2.3.4]/",
      "https://[1:2]/",
      "https://\xe2\x80\x8b.test/",
      "https://a\xef\xbc\x8e"
      "b/",
      "https://a-.test/",
      "https://999.1.1.1/",
      "https://0x7f.1/",
      "https://1.2.3/",
      "https://[fe80::1%25eth0]/",
      "https://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.test/",
      "https://-/",
  };
  // Just the first template takes the type from the loop below; the others fix their own. URL in
  // capitals marks the place to fill and does not clash with the keys url, videoUrl and audioUrl.
  const char* bodies[] = {
      R"({"type":"%s","url":"URL"})",
      R"({"type":"ytdlp","url":"URL","format":"bv"})",
      R"({"type":"media","videoUrl":"https://v.test/v.mp4","audioUrl":"URL"})",
      R"({"type":"media","videoUrl":"URL"})",
  };
  for (const char* type : {"", "file", "download", "hls", "torrent"}) {
    for (const char* bodyTemplate : bodies) {
      for (const char* url : urls) {
        std::string body = bodyTemplate;
        if (const auto at = body.find("%s"); at != std::string::npos) body.replace(at, 2, type);
        // Done after the type is filled in, so that nothing inside a URL can be mistaken for the
        // %s mark.
        body.replace(body.find("URL"), 3, url);
        SCOPED_TRACE(body);
        Json json;
        try {
          // A URL with a bare quote, a raw tab or line feed, or bytes that are not UTF-8 makes the
          // whole text invalid JSON. Such a combination is skipped.
          json = Json::parse(body);
        } catch (const Json::parse_error&) {
          continue;  // not JSON text: neither path reads it
        }
        // The check's verdict is taken first: an empty optional means that it passes the body. The
        // conversion below must then agree with it in both directions.
        const std::optional<std::string> problem = handoffFormatProblem(json);
        try {
          const QString link = localHandoffDownloadLink(json);
          EXPECT_FALSE(problem) << *problem;
          // Goes one step further than the conversion: the link must also be readable again, or a
          // hand-off that was accepted would vanish.
          EXPECT_TRUE(downloadRequestFromIncomingLink(link)) << "dropped: " << text(link);
        } catch (const HandoffFormatException& e) {
          // If the conversion refuses what the check passed, the substitute text differs from the
          // real message and the comparison fails with both in view.
          EXPECT_EQ(std::string(e.what()), problem.value_or("the check let it pass"));
        }
      }
    }
  }
}

TEST(HandoffCheck, RefusesWhatTheProgramWouldDrop) {
  struct Case {
    const char* body;
    const char* problem;  // nullptr: passes
  };
  for (const Case& c : {
           Case{R"({"url":"https://h.test/f"})", nullptr},
           Case{R"({"url":"ftp://h.test/f"})", "Only HTTP and HTTPS URLs are valid."},
           Case{R"({"url":""})", "Only HTTP and HTTPS URLs are valid."},
           Case{R"({"type":"ytdlp","url":"https://y.test/w"})",
                "A yt-dlp handoff requires a format selector."},
           Case{R"({"type":"ytdlp","url":"https://y.test/w","format":"  "})",
                "A yt-dlp handoff requires a format selector."},
           Case{R"({"type":"ytdlp","url":"https://y.test/w","format":"bv+ba"})", nullptr},
           Case{R"({"type":"Magnet","url":"magnet:?xt=urn:btih:abc"})", nullptr},
           Case{R"({"type":"torrent","url":"MAGNET:?xt=urn:btih:abc"})",
                "Only HTTP and HTTPS URLs are valid."},
           Case{R"({"type":"media","videoUrl":"https://v.test/v","audioUrl":"ftp://v.test/a"})",
                "Only HTTP and HTTPS URLs are valid."},
           Case{R"({"type":"Zip","url":"https://h.test/f"})", "Unsupported handoff type: Zip"},
           Case{R"([1])", "Expected a JSON object."},
       }) {
    const std::optional<std::string> problem = handoffFormatProblem(nlohmann::json::parse(c.body));
    // Both sides use the word "passes" for no problem, so one comparison covers accepted and
    // refused bodies.
    EXPECT_EQ(problem.value_or("passes"), c.problem ? c.problem : "passes") << c.body;
  }
}

TEST(IncomingLink, ReadsPlainAndOwnSchemeLinksWithTheirHeaders) {
  // The surrounding spaces go, scheme and host become lower case, and %7e is decoded to the tilde
  // it stands for.
  const auto web = downloadRequestFromIncomingLink(QStringLiteral("  HTTPS://Example.COM/a%7ez.bin  "));
  ASSERT_TRUE(web);
  EXPECT_EQ(text(web->url), "https://example.com/a~z.bin");
  EXPECT_TRUE(web->requestHeaders.isEmpty());
  EXPECT_FALSE(web->torrentLink);

  // The same link under both of the program's schemes, the second in capitals: neither the scheme
  // nor the action after it depends on case.
  for (const char* link :
       {"pellmoor://add?url=https%3A%2F%2Fh.test%2Ff.bin&ua=Agent+1&cookie=&filename=My+f.bin",
        "KESTRIN://ADD?url=https%3A%2F%2Fh.test%2Ff.bin&ua=Agent+1&cookie=&filename=My+f.bin"}) {
    const auto request = downloadRequestFromIncomingLink(QString::fromLatin1(link));
    ASSERT_TRUE(request) << link;
    EXPECT_EQ(text(request->url), "https://h.test/f.bin");
    EXPECT_EQ(request->filename, QStringLiteral("My f.bin"));
    // ua becomes the User-Agent header with its + read as a space. The empty cookie yields no
    // header at all, and the file name is not a header.
    EXPECT_EQ(request->requestHeaders, (HeaderMap{{"User-Agent", "Agent 1"}})) << link;
    EXPECT_EQ(request->contentDisposition(), QStringLiteral("attachment; filename=\"My f.bin\""));
  }
}

TEST(IncomingLink, DropsHeaderValuesThatCouldSplitTheRequest) {
  // Decoded, ua holds a line break followed by what would be a header of its own, cookie holds a
  // zero byte and accept a line feed.
  const auto request =
      downloadRequestFromIncomingLink(QStringLiteral("pellmoor://"
                                                     "download?url=https%3A%2F%2Fh.test%2Ff&ua=A%0D%0AX-Evil%"
                                                     "3A+1&cookie=a%00b&referer=https%3A%2F%2Fr.test%2F"
                                                     "&accept=x%0Ay"));
  ASSERT_TRUE(request);
  // Such values are dropped whole, not trimmed at the bad character. The link itself is still
  // accepted and keeps its harmless referer.
  EXPECT_EQ(request->requestHeaders, (HeaderMap{{"Referer", "https://r.test/"}}));
}

TEST(IncomingLink, RefusesWhatItCannotRead) {
  // Covers blank text, foreign schemes, an unknown action, missing or non-web URLs, a magnet link
  // in capitals and a yt-dlp format that is only a space (written as +). In the media link a bad
  // audio URL is enough to refuse it, although the video URL is fine.
  for (const char* link :
       {"", "   ", "ftp://h.test/f", "pellmoor://elsewhere?url=https%3A%2F%2Fh.test%2Ff",
        "pellmoor://download?url=ftp%3A%2F%2Fh", "pellmoor://download",
        "pellmoor://torrent?magnet=MAGNET%3A%3Fxt", "pellmoor://ytdlp?url=https%3A%2F%2Fv.test&format=+",
        "pellmoor://media?videoUrl=https%3A%2F%2Fv.test%2Fv&audioUrl=ftp%3A%2F%2Fa.test%2Fa",
        "mailto:a@b.test"}) {
    EXPECT_FALSE(downloadRequestFromIncomingLink(QString::fromLatin1(link))) << link;
  }
}

TEST(IncomingLink, MagnetAndTorrentLinksCarryTheTorrentLink) {
  const auto magnet = downloadRequestFromIncomingLink(QStringLiteral("magnet:?xt=urn:btih:abc&dn=x"));
  ASSERT_TRUE(magnet);
  // For torrents the link is kept twice, as the request's URL and as torrentLink; the latter is
  // what marks the request as a torrent.
  EXPECT_EQ(magnet->torrentLink, magnet->url);
  EXPECT_EQ(text(magnet->url), "magnet:?xt=urn:btih:abc&dn=x");

  const auto viaBody = downloadRequestFromIncomingLink(
      localHandoffDownloadLink(Json::parse(R"({"type":"torrent","url":"magnet:?xt=urn:btih:abc&dn=x y"})")));
  ASSERT_TRUE(viaBody);
  // The space in the name is encoded on the way into the internal link and comes back as a space.
  EXPECT_EQ(viaBody->torrentLink, QStringLiteral("magnet:?xt=urn:btih:abc&dn=x y"));

  const auto file = downloadRequestFromIncomingLink(
      QStringLiteral("kestrin://torrent?url=HTTPS%3A%2F%2FT.test%2Fa.torrent"));
  ASSERT_TRUE(file);
  // A torrent file's web address is normalised like any other URL, while a magnet link keeps its
  // text.
  EXPECT_EQ(file->torrentLink, QStringLiteral("https://t.test/a.torrent"));
}

TEST(IncomingLink, YtdlpBodyReadsNumbersAndBooleansAndDefaultsTheTitle) {
  // Goes through the internal link, where the number and the boolean travel as text and have to be
  // read back as 1234 and true.
  const auto request = downloadRequestFromIncomingLink(localHandoffDownloadLink(Json::parse(
      R"({"type":"ytdlp","url":"https://v.test/watch?v=1","format":" bv+ba ","bytes":1234,"audio":true})")));
  ASSERT_TRUE(request && request->ytdlpTask);
  const YtdlpTask& task = *request->ytdlpTask;
  EXPECT_EQ(task.estimatedBytes, 1234);
  EXPECT_TRUE(task.extractAudio);
  // The outer spaces are trimmed. The plus survives because the link carries it as %2B; a bare +
  // would come back as a space.
  EXPECT_EQ(text(task.formatSelector), "bv+ba");
  EXPECT_EQ(text(task.title), "Video");
  EXPECT_EQ(text(task.outputExtension), "mp4");
  EXPECT_FALSE(task.cookiesBrowser);
  EXPECT_TRUE(task.extractorArgs.isEmpty());
  // Title and extension both fall back to defaults here. The audio flag changes the MIME type to
  // audio/mpeg but not the mp4 extension.
  EXPECT_EQ(request->filename, QStringLiteral("Video.mp4"));
  EXPECT_EQ(request->mimeType, QStringLiteral("audio/mpeg"));
  EXPECT_TRUE(request->requestHeaders.isEmpty());
}

struct ExtCase {
  const char* ext;
  const char* expected;
};

TEST(IncomingLink, OutputExtensionIsLowerCaseLettersAndDigitsAtMostEight) {
  // Other characters are removed first, then the rest is lower-cased and cut: "MKV!!" gives mkv
  // and eleven letters give eight. ".-_" has nothing left, so the default mp4 is used.
  for (const ExtCase& c : {ExtCase{"MKV!!", "mkv"}, ExtCase{"abcdefghijk", "abcdefgh"}, ExtCase{".-_", "mp4"},
                           ExtCase{"M4a", "m4a"}}) {
    // The extension is percent-encoded so that its punctuation reaches the reader intact and is
    // not taken for part of the link.
    const auto request = downloadRequestFromIncomingLink(
        QStringLiteral("pellmoor://ytdlp?url=https%3A%2F%2Fv.test%2Fw&format=best&quality=720p&ext=") +
        QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(c.ext))));
    ASSERT_TRUE(request && request->ytdlpTask) << c.ext;
    EXPECT_EQ(text(request->ytdlpTask->outputExtension), c.expected) << c.ext;
    EXPECT_EQ(request->filename, QStringLiteral("Video - 720p.") + QString::fromLatin1(c.expected));
  }
}

TEST(IncomingLink, MediaWithoutAudioTitleOrQualityUsesTheDefaults) {
  const auto request =
      downloadRequestFromIncomingLink(QStringLiteral("pellmoor://"
                                                     "media?videoUrl=https%3A%2F%2Fv.test%2Fv.mp4&videoBytes="
                                                     "10&audioBytes=x&referer=https%3A%2F%2Fr.test%2F"));
  ASSERT_TRUE(request && request->mediaTask);
  // Title and quality fall back to "Video" and "MP4", which gives "Video - MP4" before the
  // extension.
  EXPECT_EQ(request->filename, QStringLiteral("Video - MP4.mp4"));
  EXPECT_EQ(request->mimeType, QStringLiteral("video/mp4"));
  EXPECT_EQ(text(request->mediaTask->source), "YouTube");
  // An absent audio URL is allowed and stays unset, unlike an invalid one, which has the link
  // refused. The unreadable audioBytes counts as 0.
  EXPECT_FALSE(request->mediaTask->audioUrl);
  EXPECT_EQ(request->mediaTask->videoBytes, 10);
  EXPECT_EQ(request->mediaTask->audioBytes, 0);
  // The referer is kept in the task as well as in the request headers.
  EXPECT_EQ(request->mediaTask->referer, QStringLiteral("https://r.test/"));
  EXPECT_EQ(request->requestHeaders, (HeaderMap{{"Referer", "https://r.test/"}}));
}

TEST(IncomingLink, HlsTitleComesFromThePlaylistNameAndOnlyFalseTurnsMp4Off) {
  const auto request = downloadRequestFromIncomingLink(localHandoffDownloadLink(Json::parse(
      R"({"type":"hls","url":"https://cdn.test/show/My%20Show%3A%20Part%201.M3U8","preferMp4":"False"})")));
  ASSERT_TRUE(request && request->hlsTask);
  // With no title given, the last part of the path is decoded to "My Show: Part 1.M3U8", the
  // extension is dropped in spite of its capitals, and the colon is cleaned away with the double
  // space it leaves.
  EXPECT_EQ(text(request->hlsTask->title), "My Show Part 1");
  EXPECT_EQ(request->filename, QStringLiteral("My Show Part 1.mp4"));
  // "False" with a capital does not turn the option off; the link below uses the exact text
  // "false", which does.
  EXPECT_TRUE(request->hlsTask->preferMp4);
  EXPECT_EQ(text(request->hlsTask->quality), "HLS");
  EXPECT_EQ(text(request->hlsTask->source), "HLS");

  const auto off = downloadRequestFromIncomingLink(QStringLiteral(
      "pellmoor://hls?url=https%3A%2F%2Fcdn.test%2Fa.m3u8&preferMp4=false&title=C%2B%2B+Intro"));
  ASSERT_TRUE(off && off->hlsTask);
  EXPECT_FALSE(off->hlsTask->preferMp4);
  EXPECT_EQ(text(off->hlsTask->title), "C++ Intro");
}

TEST(IncomingLink, TitlesAreCleanedForFileNames) {
  struct Case {
    QString in;
    QString out;
  };
  const QString longTitle = QString(150, QLatin1Char('a'));
  // Characters that are not allowed in file names become spaces, runs of white space shrink to
  // one, and the ends are trimmed. A title with nothing left becomes "Video". The last case
  // becomes 95 letters, a space and a c, 97 characters; cutting it to 96 leaves a space at the
  // end, which must be trimmed again, giving 95.
  for (const Case& c : {Case{longTitle, QString(96, QLatin1Char('a'))}, Case{"????", "Video"},
                        Case{"  a/b\\c:d*e?f\"g<h>i|j  ", "a b c d e f g h i j"}, Case{"x \t\n  y", "x y"},
                        Case{QString(95, QLatin1Char('b')) + " / c", QString(95, QLatin1Char('b'))}}) {
    EXPECT_EQ(text(cleanFilePart(c.in)), text(c.out)) << text(c.in);
  }
}

// --- the request's own keys and metadata ------------------------------------------------------

TEST(IncomingRequest, DedupeKeySeparatesYtdlpFormatsOfOnePage) {
  const auto best = downloadRequestFromIncomingLink(
      QStringLiteral("pellmoor://ytdlp?url=https%3A%2F%2Fv.test%2Fw&format=best"));
  const auto audio = downloadRequestFromIncomingLink(
      QStringLiteral("pellmoor://ytdlp?url=https%3A%2F%2Fv.test%2Fw&format=ba"));
  const auto plain = downloadRequestFromIncomingLink(QStringLiteral("https://v.test/w"));
  ASSERT_TRUE(best && audio && plain);
  // The format is appended after a bar, so two formats of one page count as different requests. A
  // plain link has the URL alone as its key.
  EXPECT_EQ(text(best->dedupeKey()), "https://v.test/w|best");
  EXPECT_NE(best->dedupeKey(), audio->dedupeKey());
  EXPECT_EQ(text(plain->dedupeKey()), "https://v.test/w");
}

// A link and the metadata that must follow from it without asking the server. A totalBytes of 0 is
// what the rows expect when the link gives no size.
struct FallbackCase {
  const char* name;
  const char* link;
  DownloadKind kind;
  const char* fileName;
  const char* mimeType;
  const char* finalUrl;
  qint64 totalBytes;
  bool supportsResume;
  const char* contentDisposition;  // empty: none
};

class FallbackMetadata : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(FallbackMetadata, IsBuiltFromTheRequestAlone) {
  const FallbackCase& c = GetParam();
  const auto request = downloadRequestFromIncomingLink(QString::fromLatin1(c.link));
  ASSERT_TRUE(request);
  const DownloadMetadata m = request->toFallbackMetadata();
  EXPECT_EQ(m.kind, c.kind);
  EXPECT_EQ(text(m.fileName), c.fileName);
  EXPECT_EQ(text(m.mimeType), c.mimeType);
  EXPECT_EQ(text(m.finalUrl), c.finalUrl);
  EXPECT_EQ(m.totalBytes, c.totalBytes);
  EXPECT_EQ(m.supportsResume, c.supportsResume);
  // A header that is not set reads as an empty text here, to match the empty string in the rows.
  EXPECT_EQ(text(m.contentDisposition.value_or(QString())), c.contentDisposition);
  EXPECT_EQ(m.requestHeaders, request->requestHeaders);
  // The three checks together require that the task matching the kind is set and the other two are
  // not; for a plain file none is.
  EXPECT_EQ(m.hlsTask.has_value(), c.kind == DownloadKind::hls);
  EXPECT_EQ(m.ytdlpTask.has_value(), c.kind == DownloadKind::ytdlp);
  EXPECT_EQ(m.mediaTask.has_value(), c.kind == DownloadKind::mediaMerge);
}

// A plain file takes its name from the path and gets no content disposition. A playlist is
// recognised by its path or its MIME type, is named .mp4 (clip.ts becomes clip.mp4) and cannot be
// resumed. Quotes are removed from a given name. The quality is added to the title only when
// present. A yt-dlp video is typed video/mp4 even with the extension webm. A media request reports
// its video URL and the sum of both sizes, 100 + 20 = 120.
INSTANTIATE_TEST_SUITE_P(
    Requests, FallbackMetadata,
    ::testing::Values(
        FallbackCase{"PlainFile", "https://h.test/docs/report.pdf", DownloadKind::file, "report.pdf",
                     "application/pdf", "https://h.test/docs/report.pdf", 0, true, ""},
        FallbackCase{"NameWithQuotes",
                     "pellmoor://"
                     "download?url=https%3A%2F%2Fh.test%2Fget%3Fid%3D7&filename=%22a%22b.zip&referer=https%"
                     "3A%2F%2Fr.test",
                     DownloadKind::file, "ab.zip", "application/zip", "https://h.test/get?id=7", 0, true,
                     "attachment; filename=\"ab.zip\""},
        FallbackCase{"PlaylistPathInCapitals", "https://cdn.test/live/Show.M3U8", DownloadKind::hls,
                     "Show.mp4", "video/mp4", "https://cdn.test/live/Show.M3U8", 0, false,
                     "attachment; filename=\"Show.mp4\""},
        FallbackCase{
            "PlaylistByTypeNamedByFile",
            "pellmoor://"
            "download?url=https%3A%2F%2Fcdn.test%2Fplay&mimeType=application%2Fx-mpegURL&filename=clip.ts",
            DownloadKind::hls, "clip.mp4", "video/mp4", "https://cdn.test/play", 0, false,
            "attachment; filename=\"clip.mp4\""},
        FallbackCase{"HlsTask", "pellmoor://hls?url=https%3A%2F%2Fcdn.test%2Fa%2Fmaster.m3u8&title=Talk",
                     DownloadKind::hls, "Talk.mp4", "video/mp4", "https://cdn.test/a/master.m3u8", 0, false,
                     "attachment; filename=\"Talk.mp4\""},
        FallbackCase{"YtdlpVideo",
                     "pellmoor://"
                     "ytdlp?url=https%3A%2F%2Fv.test%2Fw&format=bv&title=Talk&quality=720p&ext=webm&bytes=99",
                     DownloadKind::ytdlp, "Talk - 720p.webm", "video/mp4", "https://v.test/w", 99, true,
                     "attachment; filename=\"Talk - 720p.webm\""},
        FallbackCase{"YtdlpAudio",
                     "pellmoor://ytdlp?url=https%3A%2F%2Fv.test%2Fw&format=ba&title=Talk&ext=mp3&audio=1",
                     DownloadKind::ytdlp, "Talk.mp3", "audio/mpeg", "https://v.test/w", 0, true,
                     "attachment; filename=\"Talk.mp3\""},
        FallbackCase{"Media",
                     "pellmoor://"
                     "media?videoUrl=https%3A%2F%2Fv.test%2Fv&audioUrl=https%3A%2F%2Fv.test%2Fa&title=Talk&"
                     "quality=1080p"
                     "&videoBytes=100&audioBytes=20",
                     DownloadKind::mediaMerge, "Talk - 1080p.mp4", "video/mp4", "https://v.test/v", 120, true,
                     "attachment; filename=\"Talk - 1080p.mp4\""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrin
