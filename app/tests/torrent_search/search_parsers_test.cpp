// The indexes' answers, the magnet builder, the error classifier and the episode parser, as
// tables over small hand-written answers.
#include "torrent/search/search_parsers.h"
#include "torrent/search/magnet_builder.h"
#include "torrent/search/search_errors.h"
#include "torrent/search/torrent_search_controller.h"

#include <gtest/gtest.h>

namespace kestrin::torrent {
namespace {

// Calls the parsing, magnet, error and ordering functions directly on literal input, without
// network or event loop. A parser takes an index's answer as text and returns results that already
// carry a magnet link; it skips entries it cannot use and throws SearchParseError when the text as
// a whole is unreadable. Merging, filtering and sorting then work on such lists, and the
// classifier turns a caught exception into the kind the page shows. This first hash mixes upper
// and lower case on purpose: the parsers must keep it as received, while merging must ignore case.
const QString kHashA = QStringLiteral("0123456789abcdef0123456789ABCDEF01234567");
const QString kHashB = QStringLiteral("fedcba9876543210fedcba9876543210fedcba98");

// Reduces results to their titles, so one comparison checks which entries survived and in what
// order.
std::vector<QString> titles(const std::vector<TorrentSearchResult>& results) {
  std::vector<QString> out;
  for (const auto& r : results) out.push_back(r.title);
  return out;
}

TEST(Apibay, CategoriesByCode) {
  struct Case {
    int64_t code;
    TorrentSearchCategory category;
  };
  // The hundreds decide the category, so 101 and 199 are both music, but 205, 208 and 212 are
  // carved out of the 200s as tv. Codes outside the known hundreds, such as 99 and 599, end up as
  // other.
  const Case cases[] = {{101, TorrentSearchCategory::music},  {199, TorrentSearchCategory::music},
                        {201, TorrentSearchCategory::movies}, {205, TorrentSearchCategory::tv},
                        {207, TorrentSearchCategory::movies}, {208, TorrentSearchCategory::tv},
                        {212, TorrentSearchCategory::tv},     {301, TorrentSearchCategory::software},
                        {401, TorrentSearchCategory::games},  {0, TorrentSearchCategory::other},
                        {599, TorrentSearchCategory::other},  {699, TorrentSearchCategory::other},
                        {99, TorrentSearchCategory::other}};
  for (const auto& c : cases) EXPECT_EQ(categoryFromApibayCode(c.code), c.category) << c.code;
}

TEST(Apibay, ReadsNumbersFromTextOrNumbersAndSkipsTheNoResultsEntry) {
  // Six entries go in and two come out. "Good" mixes numbers written as text with plain ones,
  // while "Odd" has words where numbers belong; that costs it the values but not its place in the
  // list.
  const QString body = QString::fromUtf8(R"([
    {"name":"No results returned","info_hash":"0000000000000000000000000000000000000000","seeders":"0"},
    {"name":"Zeros","info_hash":"0000000000000000000000000000000000000000"},
    {"name":"Good","info_hash":"%1","seeders":"12","leechers":3,"size":"1048576","category":"208"},
    {"name":"Odd","info_hash":"%2","seeders":"many","category":"tv"},
    {"name":"No hash"},
    5
  ])")
                           .arg(kHashA, kHashB);
  const auto results = parseApibay(body);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0], (TorrentSearchResult{.title = "Good",
                                             .magnet = buildMagnet(kHashA, "Good"),
                                             .infoHash = kHashA,
                                             .sourceName = "The Pirate Bay",
                                             .sizeBytes = 1048576,
                                             .seeders = 12,
                                             .leechers = 3,
                                             .category = TorrentSearchCategory::tv}));
  // "many" is not a number and counts as 0, and "tv" is not a code and falls to other.
  EXPECT_EQ(results[1].seeders, 0);
  EXPECT_EQ(results[1].category, TorrentSearchCategory::other);
  // Readable JSON of the wrong shape is an empty answer, whereas text that is not JSON at all,
  // such as a block page, is an error. The difference decides whether the user sees no hits or a
  // failed source.
  EXPECT_TRUE(parseApibay(QString::fromUtf8(R"({"name":"x"})")).empty());
  EXPECT_THROW(parseApibay(QStringLiteral("<html>blocked</html>")), SearchParseError);
}

TEST(Apibay, DropsAHashThatCarriesExtraMagnetParameters) {
  // The first two begin with a full valid hash, so a check of the beginning alone would let them
  // through. "Short" has too few characters, and the 32-character base32 form is the one that
  // passes.
  const QString body = QString::fromUtf8(R"([
    {"name":"Evil","info_hash":"%1&tr=udp://evil.example:1/announce"},
    {"name":"Peer","info_hash":"%1&x.pe=6.6.6.6:6881"},
    {"name":"Short","info_hash":"abc"},
    {"name":"Base32","info_hash":"ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"}
  ])")
                           .arg(kHashA);
  EXPECT_EQ(titles(parseApibay(body)), (std::vector<QString>{"Base32"}));
}

TEST(Yts, OneResultPerQualityTitledWithIt) {
  // The raw string needs its own json delimiter, because the title "Film (2020)" puts a closing
  // bracket right before a quote, which would end a plain raw string there.
  const QString body = QString::fromUtf8(R"json({"data":{"movies":[
    {"title_long":"Film (2020)","title":"Film","torrents":[
      {"hash":"%1","quality":"720p","size_bytes":"734003200","seeds":50,"peers":"4"},
      {"hash":"%2","quality":"1080p","size_bytes":1468006400,"seeds":80,"peers":9},
      {"hash":"","quality":"2160p"}]},
    {"title":"Plain","torrents":[{"hash":"%2"}]},
    {"title":"No torrents","torrents":{}},
    "not a movie"]}})json")
                           .arg(kHashA, kHashB);
  const auto results = parseYts(body);
  // The second film has no title_long and no quality, so it falls back to title and gets no
  // brackets. It shares its hash with the 1080p entry and both stay, since removing duplicates is
  // left to mergeSearchResults. The empty hash, the torrents value that is not a list and the bare
  // string are skipped.
  EXPECT_EQ(titles(results), (std::vector<QString>{"Film (2020) [720p]", "Film (2020) [1080p]", "Plain"}));
  EXPECT_EQ(results[0].magnet, buildMagnet(kHashA, "Film (2020) [720p]"));
  EXPECT_EQ(results[1].magnet, buildMagnet(kHashB, "Film (2020) [1080p]"));
  EXPECT_EQ(results[1].sizeBytes, 1468006400);
  EXPECT_EQ(results[0].leechers, 4);
  for (const auto& r : results) {
    EXPECT_EQ(r.category, TorrentSearchCategory::movies);
    EXPECT_EQ(r.sourceName, "YTS");
  }
}

TEST(Yts, AnAnswerWithoutMoviesIsEmptyNotAnError) {
  // The movie list is missing at a different level each time: inside data, with data as an array,
  // with an array at the top, and with no data at all.
  for (const char* body : {R"({"data":{"movie_count":0}})", R"({"data":[]})", "[]", R"({"status":"ok"})"}) {
    EXPECT_TRUE(parseYts(QString::fromLatin1(body)).empty()) << body;
  }
}

TEST(Nyaa, SizesInBinaryUnitsOnly) {
  struct Case {
    const char* text;
    int64_t bytes;
  };
  // Units are powers of 1024 and fractions are rounded: 700.3 × 1048576 = 734317772.8 gives
  // 734317773. Case and outer spaces do not matter. A decimal unit such as GB, a number without
  // digits or one with two dots gives 0.
  const Case cases[] = {{"1.5 GiB", 1610612736},
                        {"700.3 MiB", 734317773},
                        {"512 B", 512},
                        {"2.5 kib", 2560},
                        {"1.5 GB", 0},
                        {"", 0},
                        {"  1 TiB ", 1099511627776},
                        {". MiB", 0},
                        {"1.2.3 KiB", 0}};
  for (const auto& c : cases) EXPECT_EQ(parseNyaaSize(QString::fromLatin1(c.text)), c.bytes) << c.text;
}

TEST(Nyaa, ReadsItemsWithNamespacedFieldsAndSkipsThoseWithoutHash) {
  // The first hash is padded with spaces that must be trimmed before its shape is checked. The
  // feed has a title of its own outside the items, which must not turn up as a result.
  const QString body = QString::fromUtf8(R"(<?xml version="1.0" encoding="UTF-8"?>
<rss xmlns:nyaa="https://nyaa.si/xmlns/nyaa" version="2.0"><channel><title>Feed</title>
  <item><title>[Grp] Show - 01 [1080p]</title><nyaa:seeders>42</nyaa:seeders><nyaa:leechers>n/a</nyaa:leechers>
    <nyaa:infoHash> %1 </nyaa:infoHash><nyaa:size>1.5 GiB</nyaa:size></item>
  <item><title>No hash</title><nyaa:seeders>3</nyaa:seeders></item>
  <item><title>Empty hash</title><nyaa:infoHash></nyaa:infoHash></item>
  <item><title>Show &amp; Tell</title><nyaa:infoHash>%2</nyaa:infoHash><nyaa:seeders>n/a</nyaa:seeders></item>
</channel></rss>)")
                           .arg(kHashA, kHashB);
  const auto results = parseNyaa(body);
  // The &amp; in the second title is decoded once, by the XML reader. Items with a missing or
  // empty hash are gone, while an unreadable count such as "n/a" merely becomes 0.
  ASSERT_EQ(titles(results), (std::vector<QString>{"[Grp] Show - 01 [1080p]", "Show & Tell"}));
  EXPECT_EQ(results[0].infoHash, kHashA);
  EXPECT_EQ(results[0].seeders, 42);
  EXPECT_EQ(results[0].leechers, 0);
  EXPECT_EQ(results[0].sizeBytes, 1610612736);
  EXPECT_EQ(results[0].category, TorrentSearchCategory::anime);
  EXPECT_EQ(results[1].seeders, 0);
}

TEST(Nyaa, RefusesMalformedXmlAndDocumentTypes) {
  EXPECT_THROW(parseNyaa(QStringLiteral("<rss><item>")), SearchParseError);
  // Entity b stands for ten times a, and a for ten letters, so three characters of text grow to
  // 100; more levels would multiply that each time. The document has to be refused, not expanded.
  const QString laughs = QString::fromUtf8(R"(<?xml version="1.0"?>
<!DOCTYPE rss [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>
<rss><channel><item><title>&b;</title><infoHash>%1</infoHash></item></channel></rss>)")
                             .arg(kHashA);
  EXPECT_THROW(parseNyaa(laughs), SearchParseError);
  // Apart from its document type this is well-formed XML, so the throw can come only from the
  // declaration, which points at a local file.
  const QString external = QString::fromUtf8(R"(<?xml version="1.0"?>
<!DOCTYPE rss SYSTEM "file:///etc/passwd"><rss/>)");
  EXPECT_THROW(parseNyaa(external), SearchParseError);
}

TEST(Magnet, ExactTextForANameWithReservedCharacters) {
  // arg() fills the lowest-numbered marker only. That is %1 here, so %20, %2F or %3A, which look
  // like markers too, stay as they are; a second arg() call would damage them. The trackers are
  // compared in order.
  const QString expected = QStringLiteral(
                               "magnet:?xt=urn:btih:%1&dn=A%20%26%20B%20%5B720p%5D"
                               "&tr=udp%3A%2F%2Ftracker.opentrackr.org%3A1337%2Fannounce"
                               "&tr=udp%3A%2F%2Fopen.demonii.com%3A1337%2Fannounce"
                               "&tr=udp%3A%2F%2Ftracker.openbittorrent.com%3A6969%2Fannounce"
                               "&tr=udp%3A%2F%2Fexodus.desync.com%3A6969%2Fannounce"
                               "&tr=udp%3A%2F%2Ftracker.torrent.eu.org%3A451%2Fannounce")
                               .arg(kHashA);
  EXPECT_EQ(buildMagnet(kHashA, QStringLiteral("A & B [720p]")), expected);
  // This form leaves quotes, brackets, ! * and ~ alone and writes a space as %20; é becomes its
  // two UTF-8 bytes.
  EXPECT_EQ(encodeUriComponent(QStringLiteral("it's (ok)! *~ é")),
            QStringLiteral("it's%20(ok)!%20*~%20%C3%A9"));
  // The form for query strings differs in the space, which becomes +, and here the slash is
  // encoded as well.
  EXPECT_EQ(encodeQueryComponent(QStringLiteral("a b&c=d/é")), QStringLiteral("a+b%26c%3Dd%2F%C3%A9"));
}

TEST(Magnet, InfoHashShapes) {
  struct Case {
    QString hash;
    bool ok;
  };
  // Valid are 40 hex digits or 32 base32 characters, in either case. The counterexamples are one
  // digit short, of the right length with a wrong letter, or a valid hash with something attached.
  const Case cases[] = {{kHashA, true},
                        {QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), true},
                        {QStringLiteral("abcdefghijklmnopqrstuvwxyz234567"), true},
                        {QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ234561"), false},  // 1 is not base32
                        {kHashA.left(39), false},
                        {kHashA.left(39) + QLatin1Char('g'), false},
                        {kHashA + QStringLiteral("&tr=x"), false},
                        {QString(), false}};
  for (const auto& c : cases) EXPECT_EQ(isMagnetInfoHash(c.hash), c.ok) << c.hash.toStdString();
}

TEST(SearchErrors, TypedKindsFirstThenTheWordsOfTheText) {
  struct Case {
    std::exception_ptr error;
    SearchErrorKind kind;
  };
  // A plain exception carries nothing but its words, so these cases test the reading of the text;
  // those built by typed carry a kind as well.
  const auto text = [](const char* t) { return std::make_exception_ptr(std::runtime_error(t)); };
  const auto typed = [](HttpErrorKind k, const char* t) {
    return std::make_exception_ptr(
        SearchError::transfer(HttpError{.kind = k, .message = QString::fromLatin1(t)}));
  };
  // Some texts match several kinds and so fix the order: "connection timed out" with
  // socketexception is a connection problem, not a time-out, and a failed host lookup beats
  // socketexception. The thrown 42 is not a std::exception and has no text, so it must end as
  // unknown.
  const Case cases[] = {
      {text("Failed host lookup: 'apibay.org'"), SearchErrorKind::blockedName},
      {text("Connection refused"), SearchErrorKind::blockedConnection},
      {text("Operation timed out after 10 seconds"), SearchErrorKind::timeout},
      {text("HTTP 429"), SearchErrorKind::http},
      {text("Unexpected character at offset 0"), SearchErrorKind::unknown},
      {text("socketexception: connection timed out"), SearchErrorKind::blockedConnection},
      {text("failed host lookup (socketexception)"), SearchErrorKind::blockedName},
      {std::make_exception_ptr(SearchError::status(503)), SearchErrorKind::http},
      // The client's kind decides even when its words would say otherwise.
      {typed(HttpErrorKind::resolve, "weird resolver text"), SearchErrorKind::blockedName},
      {typed(HttpErrorKind::connect, "Failed to connect: timed out"), SearchErrorKind::blockedConnection},
      {typed(HttpErrorKind::tls, "certificate expired"), SearchErrorKind::blockedConnection},
      {typed(HttpErrorKind::timeout, "Operation too slow"), SearchErrorKind::timeout},
      {typed(HttpErrorKind::network, "Connection reset by peer"), SearchErrorKind::blockedConnection},
      {std::make_exception_ptr(SearchError::timedOut("Search timed out after 10 s (timeout)")),
       SearchErrorKind::timeout},
      {std::make_exception_ptr(42), SearchErrorKind::unknown},
  };
  // Counts by index because an exception_ptr cannot be printed; the index names the failing case.
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(classifySearchError(cases[i].error), cases[i].kind) << i;
}

TEST(SeriesEpisode, ParsesThePatternsInOrder) {
  struct Case {
    const char* title;
    SeriesEpisode expected;
  };
  // Expected are the show's name, season and episode. The name is lower-cased, dots become spaces
  // and a trailing dash is cut, so different spellings of a show compare equal. "S01E01" has
  // numbers but an empty name, and a title without a pattern, like the one with 2019 and 1080p,
  // gives the default value.
  const Case cases[] = {
      {"The.Show.S02E10.1080p", {"the show", 2, 10}},
      {"Show.1x05.HDTV", {"show", 1, 5}},
      {"Movie 2019 1080p", {}},
      {"S01E01", {"", 1, 1}},
      {"Show s1 e5", {"show", 1, 5}},
      {"My Show - Season 1 Episode 3", {"my show", 1, 3}},
      {"Box1x2", {}},  // no separator before the numbers
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseSeriesEpisode(QString::fromLatin1(c.title)), c.expected) << c.title;
}

TEST(SearchOrder, EpisodeOrderPutsNumberedEpisodesFirst) {
  // The title doubles as the hash, which merely keeps the hits distinct.
  const auto hit = [](const char* title, int64_t seeders) {
    return TorrentSearchResult{.title = QString::fromLatin1(title),
                               .infoHash = QString::fromLatin1(title),
                               .seeders = seeders,
                               .category = TorrentSearchCategory::tv};
  };
  const std::vector<TorrentSearchResult> results{hit("Show S01E02", 1),
                                                 hit("Show S01E10", 2),
                                                 hit("Show 2x01", 3),
                                                 hit("Other Movie", 4),
                                                 hit("Show Season 1 Episode 3", 5),
                                                 hit("Quiet Movie", 9)};
  // Numbered episodes come by season, then episode as a number: 1/2, 1/3, 1/10, 2/1. Their
  // seeders, 1, 5, 2 and 3 in that order, play no part. Titles without an episode follow, the one
  // with 9 seeders before the one with 4.
  EXPECT_EQ(titles(filterAndSortSearchResults(results, std::nullopt, TorrentSearchSortMode::episode)),
            (std::vector<QString>{"Show S01E02", "Show Season 1 Episode 3", "Show S01E10", "Show 2x01",
                                  "Quiet Movie", "Other Movie"}));
  EXPECT_EQ(titles(filterAndSortSearchResults(results, std::nullopt, TorrentSearchSortMode::seeds)).front(),
            QStringLiteral("Quiet Movie"));
  // All hits are tv, so filtering by anime must leave an empty list.
  EXPECT_TRUE(filterAndSortSearchResults(results, TorrentSearchCategory::anime, TorrentSearchSortMode::seeds)
                  .empty());
}

TEST(SearchMerge, OneHitPerHashIgnoringCaseMoreSeedersWinsAtTheFirstPosition) {
  const auto hit = [](const char* title, const QString& hash, int64_t seeders) {
    return TorrentSearchResult{.title = QString::fromLatin1(title), .infoHash = hash, .seeders = seeders};
  };
  const QString upper = kHashB.toUpper();
  // "later" beats "first" with 12 to 10 and takes over its place at the front instead of being
  // appended. "tie" has the same 10 seeders as "other", and on equal numbers the earlier hit
  // stays.
  const auto merged = mergeSearchResults({hit("first", kHashB, 10), hit("other", kHashA, 10),
                                          hit("later", upper, 12), hit("tie", kHashA.toLower(), 10)});
  EXPECT_EQ(titles(merged), (std::vector<QString>{"later", "other"}));
}

}  // namespace
}  // namespace kestrin::torrent
