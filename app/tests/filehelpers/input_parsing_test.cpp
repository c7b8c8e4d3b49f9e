/*
 * Checks the parsers that turn loose text into structured input: dropped text and files into
 * links, magnets and torrent bytes, header lines into a header map, and df output into free bytes.
 * They run directly on in-memory strings, with no files, processes or futures. Lines that cannot
 * be used are skipped without an error, so the tests mix good and bad lines and compare the whole
 * result.
 */
#include <gtest/gtest.h>

#include "download/data/disk_space.h"
#include "download/data/drop_classifier.h"
#include "download/data/header_parser.h"

namespace kestrin {
namespace {

DroppedFile file(const char* name, const QByteArray& bytes) { return {QString::fromUtf8(name), bytes}; }

TEST(ClassifyDroppedContent, ReadsLinesSkipsCommentsAndTakesTheTextAfterABar) {
  DroppedContent drop;
  drop.text = QStringLiteral(
      "# my list\r\n"
      "Movie | https://example.test/a.mp4\n"
      "\n"
      "HTTPS://example.test/a.mp4\r"
      "https://example.test/a.mp4\n"
      "label |   \n");
  const DropClassification result = classifyDroppedContent(drop);
  EXPECT_EQ(result.urls, (QStringList{QStringLiteral("https://example.test/a.mp4"),
                                      QStringLiteral("HTTPS://example.test/a.mp4")}));
  EXPECT_TRUE(result.magnets.isEmpty());
  EXPECT_TRUE(result.torrentFiles.isEmpty());
}

TEST(ClassifyDroppedContent, MergesMagnetsFromTextAndTextFilesAndKeepsTorrentBytes) {
  DroppedContent drop;
  drop.text = QStringLiteral("magnet:?xt=urn:btih:abc\nMAGNET:?xt=urn:btih:def");
  drop.files = {file("list.TXT", QByteArray("magnet:?xt=urn:btih:abc\nhttp://x.test/f.zip\n\xff\xfe")),
                file("Ubuntu.TORRENT", QByteArray("d4:infoe")),
                file("notes.json", QByteArray("http://y.test/j")),
                file("links.csv", QByteArray("name|http://z.test/c.iso"))};
  const DropClassification result = classifyDroppedContent(drop);
  EXPECT_EQ(result.magnets, (QStringList{QStringLiteral("magnet:?xt=urn:btih:abc"),
                                         QStringLiteral("MAGNET:?xt=urn:btih:def")}));
  EXPECT_EQ(result.urls,
            (QStringList{QStringLiteral("http://x.test/f.zip"), QStringLiteral("http://z.test/c.iso")}));
  ASSERT_EQ(result.torrentFiles.size(), 1);
  EXPECT_EQ(result.torrentFiles.first(), QByteArray("d4:infoe"));
  EXPECT_FALSE(result.isEmpty());
}

// A link with a fragment is dropped whole, not shortened to the part before "#".
TEST(ClassifyDroppedContent, DropsFragmentsOtherSchemesAndRelativePaths) {
  DroppedContent drop;
  drop.text = QStringLiteral("https://x.test/page#top\nftp://x.test/f.zip\n/just/a/path\nnot a link");
  const DropClassification result = classifyDroppedContent(drop);
  EXPECT_TRUE(result.isEmpty());
  EXPECT_TRUE(classifyDroppedContent(DroppedContent{QStringLiteral("   "), {}}).isEmpty());
}

// Names are case-sensitive here, so "accept" does not replace "Accept". The second X-Token
// overrides the first, and its value "  two " is trimmed. A line needs a colon with a name before
// it, but the value may be empty, so "Empty:" is kept.
TEST(ParseHeaderLines, KeepsOrderReplacesRepeatsAndSkipsNamelessLines) {
  const HeaderMap headers =
      parseHeaderLines(QStringLiteral(": no name\r\nAccept: a\r\nnocolon\nX-Token: one\naccept: "
                                      "lower\nX-Token:  two \n   : blank\nEmpty:\n"));
  const HeaderMap expected = {{QStringLiteral("Accept"), QStringLiteral("a")},
                              {QStringLiteral("X-Token"), QStringLiteral("two")},
                              {QStringLiteral("accept"), QStringLiteral("lower")},
                              {QStringLiteral("Empty"), QString()}};
  EXPECT_EQ(headers, expected);
}

TEST(BuildRequestHeaders, AddsTrimmedRefererAndAgentOnlyWhenGiven) {
  const HeaderMap blank = buildRequestHeaders(QStringLiteral("A: 1"), QStringLiteral("  "), QString());
  EXPECT_EQ(blank, (HeaderMap{{QStringLiteral("A"), QStringLiteral("1")}}));

  // The separate referer replaces the "Referer: old" line from the header text, so the request
  // does not carry two of them.
  const HeaderMap full =
      buildRequestHeaders(QStringLiteral("Referer: old\nA: 1"), QStringLiteral("  https://r.test/ "),
                          QStringLiteral(" Agent/1 "));
  const HeaderMap expected = {{QStringLiteral("Referer"), QStringLiteral("https://r.test/")},
                              {QStringLiteral("A"), QStringLiteral("1")},
                              {QStringLiteral("User-Agent"), QStringLiteral("Agent/1")}};
  EXPECT_EQ(full, expected);
  // Merging headers that already hold a referer and an agent must leave them as they are.
  EXPECT_EQ(mergeRequestHeaders(full), full);
}

// The number just before the first percentage is the free space in 1024-byte blocks: 1000 before
// "37%" gives 1,024,000 bytes. Searching from the left matters because a mount point may hold
// spaces and a percentage itself, as in "/media/My Disk 50% full", where 8000 before "12%" is
// right. Without a percentage, or without a number in the column before it, there is no value,
// which is different from zero bytes free.
TEST(ParseDfAvailableBytes, FindsTheCapacityColumnFromTheLeft) {
  struct Case {
    const char* output;
    std::optional<qint64> expected;
  } cases[] = {
      {"Filesystem 1024-blocks Used Available Capacity Mounted on\n/dev/sda1 5000 4000 1000 37% /\n",
       1000 * 1024LL},
      {"Filesystem 1024-blocks Used Available Capacity Mounted on\n"
       "/dev/sdb1 9000 1000 8000 12% /media/My Disk 50% full\n",
       8000 * 1024LL},
      {"Filesystem 1024-blocks Used Available Capacity Mounted on\n", std::nullopt},
      {"Filesystem 1024-blocks Used Available Capacity Mounted on\n/dev/sda1 5000 4000 1000 /\n",
       std::nullopt},
      {"header\n37% 1 2\n", std::nullopt},
      {"header\n/dev/x 1 2 many 5% /\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseDfAvailableBytes(QString::fromUtf8(c.output)), c.expected) << c.output;
  }
}

}  // namespace
}  // namespace kestrin
