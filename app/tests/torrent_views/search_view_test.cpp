// The search view over scripted indexes: hits, error chips with their reasons, the blocked hint,
// the category row, and the page's add of a hit.
#include "torrent_views_fixture.h"

#include "torrent/presentation/torrent_kit_widgets.h"
#include "torrent/presentation/torrent_search_view.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace kestrin::torrent::views_testing {
namespace {

// Builds the magnet and the info hash from the same string, so the two always agree. Size and
// leechers are fixed, which is why a subtitle reads 1.4 GB and L 8: 1,503,238,553 bytes divided by
// 1024 three times is 1.4.
TorrentSearchResult hit(const char* title, const char* hash, int64_t seeders, TorrentSearchCategory category,
                        const char* source = "YTS") {
  return TorrentSearchResult{
      .title = QString::fromUtf8(title),
      .magnet = QStringLiteral("magnet:?xt=urn:btih:") + QString::fromLatin1(hash),
      .infoHash = QString::fromLatin1(hash),
      .sourceName = QString::fromLatin1(source),
      .sizeBytes = 1'503'238'553,
      .seeders = seeders,
      .leechers = 8,
      .category = category,
  };
}

class SearchViewTest : public TorrentViewsTest {
 protected:
  // Opens an empty page, types the query and presses Return as a user would. The sources must be
  // scripted before this call, since Return starts the search at once. The view returned belongs
  // to the page and lives only as long as its window.
  TorrentSearchView& searchFor(const QString& query) {
    auto& page = open({});
    page.setSearchMode(true);
    auto* view = page.searchView();
    QTest::keyClicks(view->queryField(), query);
    QTest::keyClick(view->queryField(), Qt::Key_Return);
    return *view;
  }
};

// Covers three outcomes in one search: a source that fails, one that answers and one, Nyaa, that
// is left unscripted and stays silent until its time limit.
TEST_F(SearchViewTest, ShowsHitsAndAChipPerFailedSource) {
  apibay->failure = "HTTP 503 from apibay";
  yts->hits = std::vector<TorrentSearchResult>{
      hit("Big Movie 1080p", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 120, TorrentSearchCategory::movies),
      hit("Big Movie 720p", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", 300, TorrentSearchCategory::movies)};
  auto& view = searchFor(QStringLiteral("big movie"));
  EXPECT_EQ(view.currentBody()->objectName(), QStringLiteral("torrent-search-loading"));
  // The answered sources report through the event loop first; then Nyaa's bound runs out.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  // Confirms that the silent request is really pending, so that the ten seconds below are what
  // ends it.
  ASSERT_EQ(nyaa->held.size(), 1u);
  clock.advance(std::chrono::seconds(10));
  ASSERT_TRUE(processUntil([&] { return !search->state().loading; }));
  QCoreApplication::processEvents();

  // Both hits stay although two of the three sources failed. They come back in reverse of the
  // scripted order, since 300 seeders rank before 120.
  ASSERT_EQ(search->state().results.size(), 2u);
  const auto tiles = view.hitTiles();
  ASSERT_EQ(tiles.size(), 2u);
  const auto title = [](QWidget* tile) {
    return tile->findChild<KitLabel*>(QStringLiteral("torrent-search-hit-title"))->text();
  };
  EXPECT_EQ(title(tiles[0]), QStringLiteral("Big Movie 720p"));  // most seeders first
  EXPECT_EQ(tiles[1]->findChild<KitLabel*>(QStringLiteral("torrent-search-hit-subtitle"))->text(),
            QStringLiteral("YTS • 1.4 GB • S 120 · L 8"));
  const auto chips = view.errorChips();
  ASSERT_EQ(chips.size(), 2u);
  EXPECT_EQ(chips[0]->text(), QStringLiteral("Source The Pirate Bay failed"));
  // The tooltip gives a readable reason in place of the raw failure text that was scripted.
  EXPECT_EQ(chips[0]->toolTip(), QStringLiteral("server error (The Pirate Bay)"));
  EXPECT_EQ(chips[1]->text(), QStringLiteral("Source Nyaa failed"));
  EXPECT_EQ(chips[1]->toolTip(), QStringLiteral("timed out"));
  // A server error and a timeout don't count as a blocked source, so the hint stays away.
  EXPECT_TRUE(view.blockedHint()->isHidden());
  EXPECT_FALSE(view.categoryRow()->isHidden());
}

TEST_F(SearchViewTest, CategoryWithoutHitsSaysNoResultsAndKeepsTheRow) {
  // An empty list is an answer without hits, unlike an unset one, which leaves the source silent.
  // All three sources answer here, so loading ends without moving the clock.
  apibay->hits = std::vector<TorrentSearchResult>{};
  nyaa->hits = std::vector<TorrentSearchResult>{};
  yts->hits = std::vector<TorrentSearchResult>{
      hit("Only A Movie", "cccccccccccccccccccccccccccccccccccccccc", 5, TorrentSearchCategory::movies)};
  auto& view = searchFor(QStringLiteral("movie"));
  ASSERT_TRUE(processUntil([&] { return !search->state().loading; }));
  QCoreApplication::processEvents();
  QTest::mouseClick(view.findChild<QWidget*>(QStringLiteral("torrent-search-category-2")),
                    Qt::LeftButton);  // anime
  QCoreApplication::processEvents();
  EXPECT_EQ(view.currentBody()->objectName(), QStringLiteral("torrent-search-no-results"));
  // The row must outlast an empty category, or there would be no way back to the one that holds
  // the hit.
  EXPECT_FALSE(view.categoryRow()->isHidden());
  // A source that answers with nothing has not failed and gets no chip.
  EXPECT_TRUE(view.errorChips().empty());
}

// Follows a hit from its add button through the page to the engine and on to the setup dialog,
// which opens only after the add has gone through the event loop.
TEST_F(SearchViewTest, AddingAHitAddsItsMagnetPausedAndOpensTheSetupDialog) {
  apibay->hits = std::vector<TorrentSearchResult>{};
  nyaa->hits = std::vector<TorrentSearchResult>{};
  const auto movie =
      hit("Big Movie", "dddddddddddddddddddddddddddddddddddddddd", 9, TorrentSearchCategory::movies);
  yts->hits = std::vector<TorrentSearchResult>{movie};
  engine->nextId = QStringLiteral("h1");
  auto& view = searchFor(QStringLiteral("big"));
  ASSERT_TRUE(processUntil([&] { return view.hitTiles().size() == 1; }));
  view.hitTiles()[0]->findChild<QPushButton*>(QStringLiteral("torrent-search-hit-add"))->click();
  ASSERT_TRUE(processUntil([&] { return find<TorrentDetailsDialog>("torrent-details-dialog") != nullptr; }));
  // Compares the whole list, so the magnet must arrive unchanged and only once.
  EXPECT_EQ(engine->magnets, std::vector<QString>{movie.magnet});
  // The page stays in search mode.
  EXPECT_TRUE(screen->pageState().searchMode());
}

// Torrent names, file paths and hit titles come from outside, so markup in them must appear as
// typed in the table, the details dialog and the search view.
TEST_F(TorrentViewsTest, OutsideTextsShowLiterallyAsPlainText) {
  const char* markup = "<b>x</b>";
  auto item = torrent("a", TorrentState::downloading, markup);
  item.files = {file(0, "<i>inner</i>.mkv", 10)};
  auto& page = open({item});
  // Checks the format as well as the text, because text() returns the raw string either way. A
  // QLabel left on its default, AutoText, would draw x in bold and still pass a comparison of
  // texts.
  const auto checkAll = [&](QWidget* root) {
    for (auto* label : root->findChildren<QLabel*>()) {
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    }
  };
  ASSERT_EQ(page.rows().size(), 1u);
  EXPECT_EQ(page.rows()[0]->nameLabel()->text(), QString::fromLatin1(markup));
  checkAll(&page);
  auto* dialog = showTorrentDetailsDialog(&page, page.context(), item, false);
  EXPECT_EQ(dialog->titleLabel()->text(), QString::fromLatin1(markup));
  // The file list is a model and not a set of labels, so checkAll can't reach its paths and one is
  // read here directly.
  EXPECT_EQ(dialog->fileModel()->index(0).data(TorrentFileListModel::PathRole).toString(),
            QStringLiteral("<i>inner</i>.mkv"));
  checkAll(dialog);
  dialog->dismiss();

  yts->hits = std::vector<TorrentSearchResult>{
      hit(markup, "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee", 1, TorrentSearchCategory::other)};
  apibay->hits = std::vector<TorrentSearchResult>{};
  nyaa->hits = std::vector<TorrentSearchResult>{};
  page.setSearchMode(true);
  (void)search->search(QStringLiteral("x"));
  ASSERT_TRUE(processUntil([&] { return page.searchView()->hitTiles().size() == 1; }));
  EXPECT_EQ(page.searchView()
                ->hitTiles()[0]
                ->findChild<KitLabel*>(QStringLiteral("torrent-search-hit-title"))
                ->text(),
            QString::fromLatin1(markup));
  // The hit tiles didn't exist at the first check of the page, so the search view is gone through
  // again now that it is filled.
  checkAll(page.searchView());
}

}  // namespace
}  // namespace kestrin::torrent::views_testing
