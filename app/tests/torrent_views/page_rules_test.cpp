// The page's header buttons, selection, filters, layouts and status bar on the real widgets.
#include "torrent_views_fixture.h"

#include "kit/views/pixel_widgets.h"
#include "torrent/presentation/torrent_kit_widgets.h"
#include "torrent/presentation/torrent_rows.h"

#include <QCheckBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace kestrin::torrent::views_testing {
namespace {

// Takes ids in the order the table draws them, so a comparison checks sorting and filtering
// together. In the tile layout rows() is empty, and so is this.
std::vector<QString> rowIds(const TorrentScreen& screen) {
  std::vector<QString> ids;
  for (auto* row : screen.rows()) ids.push_back(row->item().id);
  return ids;
}

// With a single paused torrent there is nothing left to pause, so the two bulk buttons take
// opposite states. No box is ticked, yet resume still reaches the torrent: without a selection the
// bulk buttons work on the whole list.
TEST_F(TorrentViewsTest, OnlyPausedTorrentDisablesPauseAndEnablesResume) {
  auto& page = open({torrent("a", TorrentState::paused)});
  EXPECT_FALSE(page.pauseButton()->isEnabled());
  EXPECT_TRUE(page.resumeButton()->isEnabled());
  EXPECT_FALSE(page.removeButton()->isEnabled());  // nothing selected

  page.resumeButton()->click();
  // The click's effect arrives through the event loop, so the test waits for the engine call
  // instead of reading it straight after the click.
  ASSERT_TRUE(processUntil([&] { return engine->calls.size() == 1; }));
  EXPECT_EQ(engine->calls, std::vector<QString>{QStringLiteral("resume:a")});
}

// The selection is kept by id and survives the filter, while the header's actions work on the
// selected ids that are also on screen. Here a and b are selected, the filter shows a and c, and
// only a is in both sets. Both pause and remove have to respect that.
TEST_F(TorrentViewsTest, BulkActionsTouchOnlyTheSelectedTorrentsTheFilterShows) {
  auto& page = open({torrent("a", TorrentState::downloading), torrent("b", TorrentState::seeding),
                     torrent("c", TorrentState::downloading)});
  ASSERT_EQ(page.rows().size(), 3u);
  page.rows()[0]->checkBox()->click();  // a
  page.rows()[1]->checkBox()->click();  // b
  EXPECT_TRUE(page.removeButton()->isEnabled());

  // b is seeding: the downloading tab hides it, so only a is acted on.
  page.setFilter(TorrentFilter::downloading);
  EXPECT_EQ(rowIds(page), (std::vector<QString>{QStringLiteral("a"), QStringLiteral("c")}));
  EXPECT_TRUE(page.rows()[0]->isSelected());
  page.pauseButton()->click();
  ASSERT_TRUE(processUntil([&] { return !engine->calls.empty(); }));
  // The wait above ends at the first call. Draining the loop once more gives a wrong second call,
  // for b or c, the chance to be recorded before the exact comparison.
  QCoreApplication::processEvents();
  EXPECT_EQ(engine->calls, std::vector<QString>{QStringLiteral("pause:a")});

  page.removeButton()->click();
  ASSERT_TRUE(processUntil([&] { return engine->removes.size() == 1; }));
  // The second value tells whether the data goes too: the header button keeps the files, while the
  // row menu's removeWithData passes true.
  EXPECT_EQ(engine->removes[0], std::make_pair(QStringLiteral("a"), false));
  EXPECT_EQ(notices, std::vector<QString>{QStringLiteral("Torrent removed")});
  // The selection is emptied, b included.
  EXPECT_TRUE(page.pageState().selectedIds().isEmpty());
}

// A selection that the filter hides counts as none. Pause then falls back to the whole list, not
// to what the filter shows: only c is visible, yet a and b are paused and c, already paused, is
// passed over. Remove has no such fallback and goes off, so a hidden tick can't delete anything.
TEST_F(TorrentViewsTest, WithoutVisibleSelectionPauseActsOnEveryTorrentAndRemoveIsOff) {
  auto& page = open({torrent("a", TorrentState::downloading), torrent("b", TorrentState::seeding),
                     torrent("c", TorrentState::paused)});
  page.rows()[1]->checkBox()->click();  // b, then hidden by the filter
  page.setFilter(TorrentFilter::paused);
  EXPECT_FALSE(page.removeButton()->isEnabled());
  page.pauseButton()->click();
  ASSERT_TRUE(processUntil([&] { return engine->calls.size() == 2; }));
  EXPECT_EQ(engine->calls, (std::vector<QString>{QStringLiteral("pause:a"), QStringLiteral("pause:b")}));
}

TEST_F(TorrentViewsTest, SearchModeEmptiesTheSelectionButFiltersKeepIt) {
  auto& page = open({torrent("a", TorrentState::downloading), torrent("b", TorrentState::paused)});
  page.tableHeader()->selectAllBox()->click();
  EXPECT_EQ(page.pageState().selectedIds().size(), 2);
  // Neither torrent is seeding, so for a moment the table shows no row at all. Going back to all
  // must bring both ticks back, and the header's box must be worked out again from them.
  page.setFilter(TorrentFilter::seeding);
  page.setFilter(TorrentFilter::all);
  EXPECT_EQ(page.pageState().selectedIds().size(), 2);
  EXPECT_TRUE(page.tableHeader()->selectAllBox()->isChecked());

  page.setSearchMode(true);
  EXPECT_TRUE(page.searchView()->isVisible());
  EXPECT_FALSE(page.pauseButton()->isVisible());
  EXPECT_FALSE(page.filterTabs()->isVisible());
  // The selection is read only after the mode has been entered and left, so the test doesn't
  // settle which of the two steps empties it.
  page.setSearchMode(false);
  EXPECT_TRUE(page.pageState().selectedIds().isEmpty());
  EXPECT_FALSE(page.rows()[0]->checkBox()->isChecked());
}

// Pins both sides of the layout's boundary: a list area of 800 px still gets tiles, and 801 px is
// the first width with a table. Only one of rows() and tiles() is filled at a time.
TEST_F(TorrentViewsTest, TableAboveEightHundredTilesAtOrBelow) {
  struct Case {
    int areaWidth;
    bool table;
  };
  for (const Case c : {Case{800, false}, Case{801, true}}) {
    SCOPED_TRACE(c.areaWidth);
    // Each round builds its page anew at its own width, so this checks the layout a page opens
    // with, not a switch while it is shown.
    delete window;
    window = nullptr;
    // The page keeps 24 px of margin on each side of its list area.
    auto& page = open({torrent("a", TorrentState::downloading)}, QSize(c.areaWidth + 48, 700));
    // The window is 848 px wide for the first case and 849 for the second, less 48 of margins.
    // Waiting for the area itself to reach its width keeps the counts below from being read off an
    // earlier layout.
    ASSERT_TRUE(processUntil(
        [&] { return page.findChild<QWidget*>(QStringLiteral("torrent-area"))->width() == c.areaWidth; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(page.rows().size(), c.table ? 1u : 0u);
    EXPECT_EQ(page.tiles().size(), c.table ? 0u : 1u);
  }
}

// Runs the same 28 torrents through both layouts. With the 48 px of margins taken off, a 1280 px
// window leaves 1232 for the list, which gives a table, and a 700 px one leaves 652, which gives
// tiles.
TEST_F(TorrentViewsTest, ManyTorrentsKeepTheirRowHeightAndTheListScrolls) {
  std::vector<TorrentItem> items;
  for (int i = 0; i < 28; ++i) {
    const QByteArray id = QByteArray("t") + QByteArray::number(i);
    items.push_back(torrent(id.constData(), TorrentState::downloading));
  }
  for (const bool table : {true, false}) {
    SCOPED_TRACE(table);
    delete window;
    window = nullptr;
    auto& page = open(items, table ? QSize(1280, 760) : QSize(700, 760));
    QCoreApplication::processEvents();
    auto* scroll = page.findChild<QScrollArea*>(QStringLiteral("torrent-list"));
    ASSERT_TRUE(scroll);
    std::vector<QWidget*> shown;
    if (table)
      shown.assign(page.rows().begin(), page.rows().end());
    else
      shown.assign(page.tiles().begin(), page.tiles().end());
    // Also proves that the intended layout is up, since the other one would leave this list empty
    // and the height loop below would pass without checking anything.
    ASSERT_EQ(shown.size(), items.size());
    // Squeezed into the page's height, rows fell to a sliver each instead of scrolling.
    for (QWidget* row : shown) {
      // A widget whose height depends on its width has to be asked with the width it really got;
      // its size hint may have been worked out for another one.
      const int wanted =
          row->hasHeightForWidth() ? row->heightForWidth(row->width()) : row->sizeHint().height();
      EXPECT_GE(row->height(), wanted) << row->objectName().toStdString();
    }
    // A maximum above zero means the content is taller than the viewport, so the list really
    // scrolls.
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
  }
}

// No torrents at all is a different case from a filter that matches none: here the tabs and the
// status bar go away too, and both bulk buttons are off.
TEST_F(TorrentViewsTest, EmptyListShowsTheEmptyViewWithoutTabsOrStatusBar) {
  auto& page = open({});
  EXPECT_TRUE(page.emptyView()->isVisible());
  EXPECT_FALSE(page.filterTabs()->isVisible());
  EXPECT_FALSE(page.statusBar()->isVisible());
  EXPECT_FALSE(page.pauseButton()->isEnabled());
  EXPECT_FALSE(page.resumeButton()->isEnabled());
}

// The status bar sums over the whole list, whatever the filter leaves. The rates use steps of
// 1024, so 2048 shows as 2.0 KB/s, and the ratios 1.0 and 0 average to 0.50.
TEST_F(TorrentViewsTest, FilterWithoutMatchKeepsTabsAndStatusBarOverAllTorrents) {
  auto a = torrent("a", TorrentState::downloading);
  a.downloadRate = 2048;
  a.ratio = 1.0;
  auto b = torrent("b", TorrentState::error);
  b.uploadRate = 1024;
  auto& page = open({a, b});
  page.setFilter(TorrentFilter::completed);
  EXPECT_TRUE(page.noMatchLabel()->isVisible());
  EXPECT_EQ(page.noMatchLabel()->text(), QStringLiteral("No torrents match this filter"));
  EXPECT_TRUE(page.filterTabs()->isVisible());
  EXPECT_TRUE(page.statusBar()->isVisible());
  // The error torrent counts under all only; the ratio is the plain mean.
  EXPECT_EQ(page.statusTexts(), (QStringList{QStringLiteral("1/2"), QStringLiteral("2.0 KB/s"),
                                             QStringLiteral("1.0 KB/s"), QStringLiteral("0.50")}));
}

// Clicks on one heading go from ascending to descending to no sort, and a click on another heading
// starts again at ascending. The torrents are opened in the order b, a, c, which none of the
// sorted orders equals, so the restored order can't be mistaken for a sorted one.
TEST_F(TorrentViewsTest, HeadingClicksCycleTheSortAndRestoreTheListOrder) {
  auto small = torrent("a", TorrentState::downloading, "Zeta");
  small.totalBytes = 10;
  auto big = torrent("b", TorrentState::downloading, "alpha");
  big.totalBytes = 1000;
  auto mid = torrent("c", TorrentState::downloading, "Mid");
  mid.totalBytes = 500;
  auto& page = open({big, small, mid});
  const auto click = [&](TorrentSortKey key) {
    // A rebuilt header is laid out by posted events before the user can reach it.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // Looked up again on every click, because a sort may have replaced the header and a kept
    // pointer would then dangle.
    auto* heading = page.tableHeader()->heading(key);
    ASSERT_GT(heading->width(), 0);
    QTest::mouseClick(heading, Qt::LeftButton);
    QCoreApplication::processEvents();
  };
  const auto ids = [&] { return rowIds(page); };
  const QString a = QStringLiteral("a"), b = QStringLiteral("b"), c = QStringLiteral("c");
  click(TorrentSortKey::size);
  EXPECT_EQ(ids(), (std::vector<QString>{a, c, b}));
  EXPECT_TRUE(page.tableHeader()->heading(TorrentSortKey::size)->text().endsWith(QStringLiteral("▲")));
  click(TorrentSortKey::size);
  EXPECT_EQ(ids(), (std::vector<QString>{b, c, a}));
  click(TorrentSortKey::name);
  // Letter case is ignored: by character code the capitals would come first, giving c, a, b. The
  // order equals the one before the click, so it is the sort() check below that proves the click
  // took effect.
  EXPECT_EQ(ids(), (std::vector<QString>{b, c, a}));  // alpha, Mid, Zeta
  EXPECT_EQ(page.sort(), (TorrentSort{TorrentSortKey::name, true}));
  click(TorrentSortKey::name);
  click(TorrentSortKey::name);
  EXPECT_EQ(page.sort(), std::nullopt);
  EXPECT_EQ(ids(), (std::vector<QString>{b, a, c}));
  // The text is compared whole, so an arrow left behind after the third click would fail here.
  EXPECT_EQ(page.tableHeader()->heading(TorrentSortKey::name)->text(), QStringLiteral("NAME"));
}

TEST_F(TorrentViewsTest, RowShowsRatesPercentAndFollowsEngineUpdatesInPlace) {
  auto item = torrent("a", TorrentState::downloading);
  item.totalBytes = 1000;
  // 995 of 1000 bytes is 99.5 %, which rounds up to 100% while the torrent is still downloading.
  // Only the change of state, not the percentage, turns the text into Completed.
  item.downloadedBytes = 995;
  auto& page = open({item});
  auto* row = page.rows()[0];
  EXPECT_EQ(row->progressCell()->text(), QStringLiteral("100%"));
  EXPECT_EQ(row->downSpeedLabel()->text(), QStringLiteral("—"));
  EXPECT_EQ(row->upSpeedLabel()->text(), QStringLiteral("—"));

  item.state = TorrentState::completed;
  item.downloadedBytes = 1000;
  item.uploadRate = 3072;
  report(item);
  ASSERT_EQ(page.rows().size(), 1u);
  EXPECT_EQ(page.rows()[0], row);  // same ids, same order: the row is updated, not rebuilt
  EXPECT_EQ(row->progressCell()->text(), QStringLiteral("Completed"));
  EXPECT_EQ(row->upSpeedLabel()->text(), QStringLiteral("3.0 KB/s"));
}

TEST_F(TorrentViewsTest, RowMenuListsEntriesByStateAndCopiesTheMagnet) {
  auto& page = open({torrent("a", TorrentState::paused, "A & B")});
  auto* menu = page.rows()[0]->openMenu();
  ASSERT_NE(menu, nullptr);
  QStringList names;
  for (auto* action : menu->actions()) names << action->objectName();
  EXPECT_EQ(names,
            (QStringList{"resume", "chooseFiles", "copyMagnet", "openFolder", "remove", "removeWithData"}));
  menu->findChild<QAction*>(QStringLiteral("copyMagnet"))->trigger();
  EXPECT_TRUE(desktop->clipboard.startsWith(QStringLiteral("magnet:?xt=urn:btih:")));
  // The name has to be percent-encoded. A bare & would end the dn parameter and cut the name down
  // to its first part.
  EXPECT_TRUE(desktop->clipboard.endsWith(QStringLiteral("&dn=A%20%26%20B")));
  EXPECT_EQ(messages, std::vector<QString>{QStringLiteral("Magnet copied")});

  menu = page.rows()[0]->openMenu();
  menu->findChild<QAction*>(QStringLiteral("removeWithData"))->trigger();
  // Two, because the copy above has already left its message. Removal from the row menu is
  // reported through messages, while the header's remove button reports through notices.
  ASSERT_TRUE(processUntil([&] { return messages.size() == 2; }));
  EXPECT_EQ(engine->removes[0], std::make_pair(QStringLiteral("a"), true));
  EXPECT_EQ(messages[1], QStringLiteral("Torrent removed"));
  EXPECT_TRUE(page.emptyView()->isVisible());
}

// The window of 760 px leaves 712 for the list, so the page shows tiles. One torrent id goes
// through three states, and the tile is fetched again after each report instead of being held.
TEST_F(TorrentViewsTest, TileShowsErrorLineUnlessPausedAndFiguresByState) {
  auto broken = torrent("a", TorrentState::error);
  broken.errorMessage = QStringLiteral("Disk full");
  auto& page = open({broken}, QSize(760, 700));
  ASSERT_EQ(page.tiles().size(), 1u);
  auto* tile = page.tiles()[0];
  EXPECT_TRUE(tile->errorLabel()->isVisible());
  EXPECT_EQ(tile->errorLabel()->text(), QStringLiteral("Disk full"));
  EXPECT_EQ(tile->figures().size(), 1u);  // the size alone

  // The error message is still set on the item; the state alone hides the line.
  broken.state = TorrentState::paused;
  report(broken);
  EXPECT_FALSE(page.tiles()[0]->errorLabel()->isVisible());

  auto running = torrent("a", TorrentState::downloading);
  // 125 seconds is two minutes and five seconds, hence 2M 5S in the last figure.
  running.eta = 125;
  report(running);
  const auto figures = page.tiles()[0]->figures();
  ASSERT_EQ(figures.size(), 7u);
  EXPECT_EQ(figures[0].second, QStringLiteral("233.7 MB of 667.6 MB"));
  EXPECT_EQ(figures[6], std::make_pair(QStringLiteral("2M 5S"), QStringLiteral("ETA")));
  page.tiles()[0]->primaryButton()->click();
  ASSERT_TRUE(processUntil([&] { return !engine->calls.empty(); }));
  EXPECT_EQ(engine->calls[0], QStringLiteral("pause:a"));
}

// The sweep runs on the fixture's clock, so it moves only when the test advances it and no real
// time has to pass.
TEST_F(TorrentViewsTest, CheckingBarSweepsOnTheClockOnlyWhileShown) {
  auto& page = open({torrent("a", TorrentState::checking)});
  auto* bar = page.rows()[0]->progressCell();
  ASSERT_TRUE(bar->indeterminate());
  EXPECT_TRUE(bar->animating());
  const QRectF before = bar->fillRect();
  clock.advance(std::chrono::milliseconds(600));
  EXPECT_NE(bar->fillRect().left(), before.left());

  page.setSearchMode(true);  // the list is hidden
  EXPECT_FALSE(bar->animating());
  // The state changes while the list is hidden. Coming back must go by the new state and not
  // restart the sweep that was stopped on hiding.
  report(torrent("a", TorrentState::downloading));
  page.setSearchMode(false);
  EXPECT_FALSE(page.rows()[0]->progressCell()->animating());
}

TEST_F(TorrentViewsTest, RetranslateRebuildsTextsInTheNewLanguageKeepingTheSelection) {
  auto& page = open({torrent("a", TorrentState::paused)});
  page.rows()[0]->checkBox()->click();
  // Kept so that the new texts can be shown to differ from the English ones. Comparing with the
  // Spanish strings alone would prove nothing if both languages had the same word.
  const QString englishName = page.tableHeader()->heading(TorrentSortKey::name)->text();
  const QString englishTooltip = page.pauseButton()->toolTip();
  // The language has to change before retranslate(), which reads the texts of whatever language is
  // current at that moment.
  language = L10nLanguage::es;
  page.retranslate();
  EXPECT_NE(page.tableHeader()->heading(TorrentSortKey::name)->text(), englishName);
  EXPECT_EQ(page.tableHeader()->heading(TorrentSortKey::name)->text(),
            AppL10n(language).torrentColName().toUpper());
  EXPECT_EQ(page.pauseButton()->toolTip(), AppL10n(language).torrentPauseAll());
  EXPECT_NE(page.pauseButton()->toolTip(), englishTooltip);
  EXPECT_TRUE(page.rows()[0]->isSelected());
  EXPECT_EQ(page.searchView()->queryField()->placeholderText(), AppL10n(language).torrentSearchHint());
}

}  // namespace
}  // namespace kestrin::torrent::views_testing
