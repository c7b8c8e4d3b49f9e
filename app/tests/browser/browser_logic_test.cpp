// The browser's address rules, download catching, browsing history and page scan reading.
#include "browser/browser_address.h"
#include "browser/browser_download_flow.h"
#include "browser/browser_history_controller.h"
#include "browser/browser_link_scan.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace kestrin {
namespace {

// Has no trailing slash, so the expected addresses show the "/search?q=" that is joined on.
const QString kEndpoint = QStringLiteral("https://search.test");

struct AddressCase {
  const char* typed;
  const char* loaded;
};

// The cases pin where the line between host and search runs. A name without a dot is a search
// unless http or https is typed before it, "a.b" and "..com" do not pass as hosts, and a space
// inside the text makes it a search even when it starts with a host.
TEST(ResolveBrowserAddress, TurnsTypedTextIntoTheAddressToLoad) {
  // A search for "c++ & rust=fun" shows why escaping matters: the spaces become "+", so each typed
  // plus must turn into %2B or it would be read back as a space, and "&" and "=" become %26 and
  // %3D so that they do not start a new query field.
  const AddressCase cases[] = {
      // hosts get a scheme, addresses with one are kept as typed
      {"example.com/files/a.zip", "https://example.com/files/a.zip"},
      {"  example.org  ", "https://example.org"},
      {"HTTPS://Example.COM/Path?q=1", "HTTPS://Example.COM/Path?q=1"},
      {"http://intranet", "http://intranet"},
      {"sub.example.co.uk:8443/x", "https://sub.example.co.uk:8443/x"},
      // everything else is a search, "+" for spaces and the rest escaped
      {"cats and dogs", "https://search.test/search?q=cats+and+dogs"},
      {"kestrin", "https://search.test/search?q=kestrin"},
      {"a.b", "https://search.test/search?q=a.b"},
      {"example.com is down", "https://search.test/search?q=example.com+is+down"},
      {"c++ & rust=fun", "https://search.test/search?q=c%2B%2B+%26+rust%3Dfun"},
      {"ftp://host/file", "https://search.test/search?q=ftp%3A%2F%2Fhost%2Ffile"},
      {"..com", "https://search.test/search?q=..com"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveBrowserAddress(QString::fromUtf8(c.typed), kEndpoint), QString::fromUtf8(c.loaded))
        << "typed: " << c.typed;
  }
  // An endpoint written with a trailing slash still gets one "/search".
  EXPECT_EQ(resolveBrowserAddress(QStringLiteral("x y"), QStringLiteral("https://s.test/")),
            QStringLiteral("https://s.test/search?q=x+y"));
}

// Each setting is judged by itself: the usable start page is taken although the search endpoint
// stored beside it is refused.
TEST(BrowserSettingsTest, StoredAddressesReplaceTheDefaultsOnlyWhenUsable) {
  QTemporaryDir dir;
  JsonFilePreferencesStore preferences(dir.filePath(QStringLiteral("prefs.json")));
  EXPECT_EQ(BrowserSettings::from(preferences).startPageUrl,
            QString::fromLatin1(BrowserSettings::kDefaultStartPageUrl));
  // The spaces around the address are trimmed when it is read, so it still counts as usable.
  preferences.setString(QString::fromLatin1(BrowserSettings::kStartPageKey),
                        QStringLiteral(" https://home.test/ "));
  preferences.setString(QString::fromLatin1(BrowserSettings::kSearchEndpointKey),
                        QStringLiteral("javascript:x"));
  const BrowserSettings read = BrowserSettings::from(preferences);
  EXPECT_EQ(read.startPageUrl, QStringLiteral("https://home.test/"));
  EXPECT_EQ(read.searchEndpoint, QString::fromLatin1(BrowserSettings::kDefaultSearchEndpoint));
  // A number under a key that should hold text gives the default again, not the address that was
  // stored there before.
  preferences.setInt(QString::fromLatin1(BrowserSettings::kStartPageKey), 3);
  EXPECT_EQ(BrowserSettings::from(preferences).startPageUrl,
            QString::fromLatin1(BrowserSettings::kDefaultStartPageUrl));
}

TEST(BrowserDownloadLinks, CatchesTheEighteenExtensionsOnThePathOnly) {
  // Ties the number to the test: whoever adds or removes an extension has to change it here too.
  ASSERT_EQ(kBrowserDownloadExtensions.size(), 18u);
  for (const char* extension : kBrowserDownloadExtensions) {
    // No dot is put between "Report" and the extension, so the entries must bring their own. Upper
    // case, the query and the fragment check that none of these hides the match.
    const QString upper = QString::fromLatin1(extension).toUpper();
    const QString link =
        QStringLiteral("https://files.test/dir/Report") + upper + QStringLiteral("?token=1#top");
    EXPECT_TRUE(looksLikeBrowserDownload(link)) << link.toStdString();
  }
  struct Case {
    const char* address;
    bool caught;
  };
  // Only the end of the path counts, and the whole extension must match: "a.zip.html" ends in
  // .html and "a.zipx" is not .zip. A file name in the query or after "#" does not count, and %2E
  // is an escaped dot.
  const Case cases[] = {
      {"https://files.test/a.zip", true},
      {"https://files.test/a%2Ezip", true},  // the decoded path counts
      {"https://files.test/index.html", false},
      {"https://files.test/a.zip.html", false},
      {"https://files.test/a.zipx", false},
      {"https://files.test/zip", false},
      {"https://files.test/get.php?file=a.zip", false},
      {"https://files.test/page#a.zip", false},
      {"https://files.test/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(looksLikeBrowserDownload(QString::fromUtf8(c.address)), c.caught) << c.address;
  }
}

class BrowserHistoryTest : public ::testing::Test {
 protected:
  // The path is kept in a member so that a test can drop the store and open another on the same
  // file, as a restart would.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    file = dir.filePath(QStringLiteral("prefs.json"));
    preferences = std::make_unique<JsonFilePreferencesStore>(file);
  }
  // Gives a new controller on whichever store is current, so replacing preferences and calling
  // this again reads the history back.
  std::unique_ptr<BrowserHistoryController> open() {
    return std::make_unique<BrowserHistoryController>(*preferences, clock);
  }
  static QStringList urls(const BrowserHistoryController& history) {
    QStringList out;
    for (const auto& e : history.state()) out << e.url;
    return out;
  }

  QTemporaryDir dir;
  QString file;
  std::unique_ptr<JsonFilePreferencesStore> preferences;
  // Moves only when a test advances it, so visit times can be compared exactly.
  ManualClock clock;
};

// Covers the list's three rules at once: a repeated address moves to the front, order is by latest
// visit, and addresses that are not web pages leave no entry.
TEST_F(BrowserHistoryTest, KeepsNewestFirstEachAddressOnceAndOnlyWebPages) {
  auto history = open();
  history->add(QStringLiteral("https://a.test/"), QStringLiteral("A"));
  clock.advance(std::chrono::minutes(1));
  history->add(QStringLiteral("https://b.test/"), std::nullopt);
  clock.advance(std::chrono::minutes(1));
  // Two minutes after the first visit, so the check below can tell the new time from the old one.
  const QDateTime revisit = clock.now();
  // The padded address is trimmed before it is compared, so it matches the first entry. That entry
  // takes the new title and time and moves ahead of b.test.
  history->add(QStringLiteral("  https://a.test/  "), QStringLiteral("A again"));
  for (const char* ignored :
       {"about:blank", "data:text/html,<p>x</p>", "file:///etc/passwd", "not a url", ""}) {
    history->add(QString::fromUtf8(ignored), QStringLiteral("ignored"));
  }
  EXPECT_EQ(urls(*history),
            (QStringList{QStringLiteral("https://a.test/"), QStringLiteral("https://b.test/")}));
  EXPECT_EQ(history->state()[0].title, QStringLiteral("A again"));
  EXPECT_EQ(history->state()[0].visitedAt, revisit);
  // An absent title shows the host.
  EXPECT_EQ(history->state()[1].displayTitle(), QStringLiteral("b.test"));

  // It survives a restart of the store.
  preferences = std::make_unique<JsonFilePreferencesStore>(file);
  // The new store knows only what the file holds, so an equal state shows that each add had
  // already been written out.
  auto reopened = open();
  EXPECT_EQ(reopened->state(), history->state());
}

// One add more than fits: 201 visits with room for 200 push out number 1 and leave 201 at the
// front and 2 at the back.
TEST_F(BrowserHistoryTest, DropsTheOldestBeyondTwoHundred) {
  auto history = open();
  for (int i = 1; i <= kBrowserHistoryCapacity + 1; ++i) {
    history->add(QStringLiteral("https://site.test/%1").arg(i));
  }
  ASSERT_EQ(history->state().size(), static_cast<std::size_t>(kBrowserHistoryCapacity));
  EXPECT_EQ(history->state().front().url, QStringLiteral("https://site.test/201"));
  EXPECT_EQ(history->state().back().url, QStringLiteral("https://site.test/2"));
  // The stored list is cut as well, so it cannot grow past the limit between runs.
  EXPECT_EQ(preferences->getStringList(QString::fromLatin1(kBrowserHistoryKey))->size(),
            kBrowserHistoryCapacity);
}

TEST_F(BrowserHistoryTest, SkipsUnreadableStoredEntriesAndForgetsThemAtTheNextAdd) {
  const QString key = QString::fromLatin1(kBrowserHistoryKey);
  // Of the seven entries two can be read. The others are no JSON, lack the address, have a date or
  // title of the wrong form, or are an array instead of an object; each is skipped without losing
  // the good ones after it.
  preferences->setStringList(
      key,
      {QStringLiteral(R"({"url":"https://ok.test/","visitedAt":"2026-01-15T09:30:00.123456","title":null})"),
       QStringLiteral("not json"), QStringLiteral(R"({"visitedAt":"2026-01-15T09:30:00.000"})"),
       QStringLiteral(R"({"url":"https://bad-date.test/","visitedAt":"yesterday","title":"x"})"),
       QStringLiteral(R"({"url":"https://bad-title.test/","visitedAt":"2026-01-15T09:30:00.000","title":3})"),
       QStringLiteral(R"(["https://array.test/"])"),
       QStringLiteral(R"({"url":"https://ok2.test/","visitedAt":"2026-01-14T08:00:00.000","title":"Two"})")});
  auto history = open();
  EXPECT_EQ(urls(*history),
            (QStringList{QStringLiteral("https://ok.test/"), QStringLiteral("https://ok2.test/")}));
  // The stored fraction .123456 has microseconds, and QTime keeps milliseconds, so 123 is what
  // remains.
  EXPECT_EQ(history->state()[0].visitedAt, QDateTime(QDate(2026, 1, 15), QTime(9, 30, 0, 123)));

  // Reading alone is not shown to clean the store. The add writes the list anew from the readable
  // entries, so seven stored lines become three: the new one and the two good ones.
  history->add(QStringLiteral("https://new.test/"), QStringLiteral("New"));
  const QStringList stored = *preferences->getStringList(key);
  ASSERT_EQ(stored.size(), 3);
  // The stored form: a local time without a zone, the title or null.
  const QJsonObject first = QJsonDocument::fromJson(stored[0].toUtf8()).object();
  EXPECT_EQ(first.value(QStringLiteral("url")).toString(), QStringLiteral("https://new.test/"));
  // The clock is not advanced in this test, so this is the time it starts with.
  EXPECT_EQ(first.value(QStringLiteral("visitedAt")).toString(), QStringLiteral("2026-01-15T09:30:00.000"));
  EXPECT_EQ(first.value(QStringLiteral("title")).toString(), QStringLiteral("New"));
  // A missing key would give an undefined value, for which isNull() is false, so this also proves
  // that the title is written out as null.
  EXPECT_TRUE(QJsonDocument::fromJson(stored[1].toUtf8()).object().value(QStringLiteral("title")).isNull());
}

TEST(BrowserLinkScan, ReadsTheScriptResultAsDataOnly) {
  // Seven entries come in and two survive. Dropped are the empty and the missing address, the
  // .html page, the bare string that is no object, and the last one, which repeats setup.exe with
  // the host in other letters.
  const QString page = QStringLiteral(
      R"([{"url":" https://cdn.test/movie.mp4 ","tag":"video","poster":"https://cdn.test/p.jpg"},)"
      R"({"url":"https://cdn.test/setup.exe"},{"url":"","tag":"a"},{"tag":"a"},)"
      R"({"url":"https://cdn.test/about.html","tag":"a","poster":""},"https://cdn.test/loose.zip",)"
      R"({"url":"https://CDN.test/setup.exe","tag":"a"}])");
  const QList<GrabbedLink> links = linksFromScanResult(QVariant(page));
  ASSERT_EQ(links.size(), 2);
  EXPECT_EQ(links[0].url, QStringLiteral("https://cdn.test/movie.mp4"));
  EXPECT_EQ(links[0].kind, GrabKind::video);
  EXPECT_EQ(links[0].poster, QStringLiteral("https://cdn.test/p.jpg"));
  // Of the two spellings the first is kept. It has no tag either, so the address alone is enough
  // to accept an entry.
  EXPECT_EQ(links[1].url, QStringLiteral("https://cdn.test/setup.exe"));
  EXPECT_EQ(links[1].poster, std::nullopt);

  // A list handed over as a value reads the same; anything else gives nothing.
  EXPECT_EQ(linksFromScanResult(QJsonDocument::fromJson(page.toUtf8()).array().toVariantList()), links);
  // The single object holds a good link, so it is refused only because it is not inside an array.
  // The rest are a null value, empty text, broken JSON, a number and script text.
  for (const QVariant& bad : {QVariant(), QVariant(QString()), QVariant(QStringLiteral("[")), QVariant(42),
                              QVariant(QStringLiteral(R"({"url":"https://cdn.test/a.zip"})")),
                              QVariant(QStringLiteral("alert(1)"))}) {
    EXPECT_TRUE(linksFromScanResult(bad).isEmpty()) << bad.toString().toStdString();
  }
}

TEST(BrowserFallbackMetadata, BuildsFromTheLinkOnlyWhenItLooksLikeAFile) {
  const HeaderMap headers{{QStringLiteral("Cookie"), QStringLiteral("sid=1")}};
  // The extension is matched without regard to case or query, while the file name keeps the
  // letters of the link.
  const auto byExtension = BrowserDownloadFlow::fallbackMetadata(
      QStringLiteral("https://f.test/a/Setup.EXE?x=1"), {}, {}, headers);
  ASSERT_TRUE(byExtension);
  EXPECT_EQ(byExtension->url, QStringLiteral("https://f.test/a/Setup.EXE?x=1"));
  // No request was made, so no redirect is known and both addresses are the same. For the same
  // reason the size is 0 and resuming is off.
  EXPECT_EQ(byExtension->finalUrl, byExtension->url);
  EXPECT_EQ(byExtension->fileName, QStringLiteral("Setup.EXE"));
  EXPECT_EQ(byExtension->totalBytes, 0);
  EXPECT_FALSE(byExtension->supportsResume);
  EXPECT_EQ(byExtension->requestHeaders, headers);
  EXPECT_EQ(byExtension->kind, DownloadKind::file);

  // The link has no extension, so the name comes from the disposition. No type is passed in, so
  // application/pdf has to follow from that name.
  const auto byDisposition = BrowserDownloadFlow::fallbackMetadata(
      QStringLiteral("https://f.test/get"), QStringLiteral("attachment; filename=\"report.pdf\""), {}, {});
  ASSERT_TRUE(byDisposition);
  EXPECT_EQ(byDisposition->fileName, QStringLiteral("report.pdf"));
  EXPECT_EQ(byDisposition->mimeType, QStringLiteral("application/pdf"));

  EXPECT_TRUE(BrowserDownloadFlow::fallbackMetadata(QStringLiteral("https://f.test/get"), {},
                                                    QStringLiteral("application/zip"), {}));
  // Without an extension, disposition or type there is nothing to go by and no metadata is built.
  // The true in the next call lifts that demand, but the last call shows that an address that
  // cannot be parsed is refused even then.
  EXPECT_FALSE(BrowserDownloadFlow::fallbackMetadata(QStringLiteral("https://f.test/page"), {}, {}, {}));
  EXPECT_TRUE(BrowserDownloadFlow::fallbackMetadata(QStringLiteral("https://f.test/page"), {}, {}, {}, true));
  EXPECT_FALSE(BrowserDownloadFlow::fallbackMetadata(QStringLiteral("http://[bad"), {}, {}, {}, true));
}

}  // namespace
}  // namespace kestrin
