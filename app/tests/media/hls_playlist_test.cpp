#include <gtest/gtest.h>

#include <QMap>

#include "download/data/hls_playlist.h"

namespace kestrin {
namespace {

const QUrl kBase(QStringLiteral("https://cdn.test/live/master.m3u8?token=abc"));

QString failureOf(const QString& text, const QUrl& base = kBase) {
  try {
    parseHlsPlaylist(text, base);
  } catch (const HlsPlaylistException& e) {
    return e.message();
  }
  return QString();
}

TEST(ParseHlsPlaylist, PicksTheHighestBandwidthFirstListedOnTies) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000\nlow.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=800000\nother."
       "m3u8\n",
       "https://cdn.test/live/low.m3u8?token=abc"},
      {"#EXTM3U\r\n#EXT-X-STREAM-INF:RESOLUTION=1x1\r\nnobw.m3u8\r\n"
       "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=9,BANDWIDTH=\"5\"\r\nfive.m3u8\r\n",
       "https://cdn.test/live/five.m3u8?token=abc"},
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=10\n\n# comment\nhttps://other.test/v.m3u8?x=1\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=99\n",
       "https://other.test/v.m3u8?x=1"},
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=abc\nfirst.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=0\nsecond.m3u8\n",
       "https://cdn.test/live/first.m3u8?token=abc"},
  };
  for (const auto& c : cases) {
    const HlsPlaylistStep step = parseHlsPlaylist(QString::fromUtf8(c.text), kBase);
    ASSERT_TRUE(step.variant.has_value()) << c.text;
    EXPECT_EQ(step.variant->toString(), QString::fromUtf8(c.expected)) << c.text;
  }
}

TEST(ParseHlsPlaylist, ListsSegmentsAndAcceptsClearKeys) {
  const HlsPlaylistStep step = parseHlsPlaylist(QStringLiteral("#EXTM3U\n"
                                                               "#EXT-X-KEY:METHOD=NONE\n"
                                                               "#EXT-X-KEY:METHOD=\"none\"\n"
                                                               "#EXT-X-KEY:URI=\"k\"\n"
                                                               "#EXTINF:2.0,\n"
                                                               "  seg0.ts  \n"
                                                               "sub/index.m3u8\n"
                                                               "#EXTINF:2.0,\n"
                                                               "/abs/seg1.ts?part=2\n"
                                                               "https://edge.test/seg2.ts\n"),
                                                kBase);
  EXPECT_FALSE(step.variant.has_value());
  EXPECT_EQ(step.media.playlistUrl, kBase.toString());
  EXPECT_EQ(step.media.segments,
            (QStringList{"https://cdn.test/live/seg0.ts?token=abc", "https://cdn.test/abs/seg1.ts?part=2",
                         "https://edge.test/seg2.ts"}));
}

TEST(ParseHlsPlaylist, RefusesWhatItCannotJoin) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"seg.ts\n", "Invalid HLS playlist."},
      {"#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\nseg.ts\n",
       "Encrypted HLS streams are not supported yet."},
      {"#EXTM3U\n#EXT-X-KEY:IV=0x1,METHOD=\"sample-aes\"\nseg.ts\n",
       "Encrypted HLS streams are not supported yet."},
      {"#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\nseg.ts\n", "Fragmented MP4 HLS streams are not supported yet."},
      {"#EXTM3U\n#EXTINF:2,\nchunk1.M4S\n", "Fragmented MP4 HLS streams are not supported yet."},
      {"#EXTM3U\n#EXTINF:2,\nchunk1.mp4?sig=1\n", "Fragmented MP4 HLS streams are not supported yet."},
      {"#EXTM3U\nonly/nested.m3u8\n#EXT-X-ENDLIST\n", "HLS playlist does not contain TS segments."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failureOf(QString::fromUtf8(c.text)), QString::fromUtf8(c.message)) << c.text;
}

TEST(ParseHlsPlaylist, BoundsTheSegmentCount) {
  QString text = QStringLiteral("#EXTM3U\n");
  for (qsizetype i = 0; i <= kMaxHlsSegments; ++i) text += QStringLiteral("s.ts\n");
  EXPECT_EQ(failureOf(text), QStringLiteral("HLS playlist lists too many segments."));
}

TEST(ResolveHlsUri, RelativeReferencesInheritThePlaylistQuery) {
  struct Case {
    const char* base;
    const char* reference;
    const char* expected;
  } cases[] = {
      {"https://h.test/a/p.m3u8?t=1", "s.ts", "https://h.test/a/s.ts?t=1"},
      {"https://h.test/a/p.m3u8?t=1", "s.ts?own=2", "https://h.test/a/s.ts?own=2"},
      {"https://h.test/a/p.m3u8?t=1", "https://x.test/s.ts", "https://x.test/s.ts"},
      {"https://h.test/a/p.m3u8?t=1", "../b/s.ts", "https://h.test/b/s.ts?t=1"},
      {"https://h.test/a/p.m3u8", "s.ts", "https://h.test/a/s.ts"},
      {"https://h.test/a/p.m3u8?t=1", "//cdn.test/s.ts", "https://cdn.test/s.ts?t=1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveHlsUri(QUrl(QString::fromUtf8(c.base)), QString::fromUtf8(c.reference)).toString(),
              QString::fromUtf8(c.expected))
        << c.reference;
  }
}

TEST(HlsPlaylistResolver, FollowsVariantsAndStopsAtTheNestingBound) {
  QMap<QString, QByteArray> bodies;
  bodies["https://h.test/master.m3u8"] = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nmid.m3u8\n";
  bodies["https://h.test/mid.m3u8"] = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nmedia.m3u8\n";
  bodies["https://h.test/media.m3u8"] = "#EXTM3U\n#EXTINF:1,\na.ts\n";
  bodies["https://h.test/loop.m3u8"] = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nloop.m3u8\n";
  bodies["https://h.test/bad.m3u8"] = "#EXTM3U\n\xff\xfe\n";
  int fetches = 0;
  HeaderMap seenHeaders;
  const HlsPlaylistResolver resolver([&](const QUrl& url, const HeaderMap& headers) {
    ++fetches;
    seenHeaders = headers;
    return bodies.value(url.toString());
  });
  const HeaderMap headers{{QStringLiteral("Referer"), QStringLiteral("https://r.test/")}};
  const HlsPlaylist playlist = resolver.resolve(QStringLiteral("https://h.test/master.m3u8"), headers);
  EXPECT_EQ(playlist.playlistUrl, QStringLiteral("https://h.test/media.m3u8"));
  EXPECT_EQ(playlist.segments, QStringList{"https://h.test/a.ts"});
  EXPECT_EQ(seenHeaders, headers);

  fetches = 0;
  try {
    resolver.resolve(QStringLiteral("https://h.test/loop.m3u8"), {});
    FAIL();
  } catch (const HlsPlaylistException& e) {
    EXPECT_EQ(e.message(), QStringLiteral("HLS master playlists are nested too deeply."));
  }
  EXPECT_EQ(fetches, kMaxHlsPlaylistNesting + 1);

  EXPECT_THROW(resolver.resolve(QStringLiteral("https://h.test/bad.m3u8"), {}), HlsPlaylistException);
}

}  // namespace
}  // namespace kestrin
