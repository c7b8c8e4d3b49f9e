// The list: rows as painted model rows, clicks, menus, the select-all box, the row forms, the
// empty views and the scroll back to the top.
#include "download/presentation/downloads_screen/empty_views.h"
#include "l10n/l10n_language.h"
#include "screen_views_fixture.h"

#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QVariantAnimation>

#include <algorithm>
#include <chrono>

namespace kestrin::controller_test {
namespace {

using RowsTest = ScreenViewsTest;

// The ids come out in menu order, so comparing them checks order as well as content. A null menu
// gives an empty list, so a menu that failed to open shows up as a mismatch and not as a crash. An
// action without data, such as a plain separator, would add an empty string.
QStringList menuIds(QMenu* menu) {
  QStringList ids;
  if (!menu) return ids;
  for (QAction* action : menu->actions()) ids << action->data().toString();
  return ids;
}

// The shift range relies on the rows standing in the order they are seeded, a to d, since a shift
// click on d has to take in c on its way from b.
TEST_F(RowsTest, ModifierClicksSelectAndAPlainClickOpensTheDetailsOnceNoSecondClickFollows) {
  seedAndLoad({storedItem("a", DownloadStatus::paused, 0), storedItem("b", DownloadStatus::paused, 1),
               storedItem("c", DownloadStatus::paused, 2), storedItem("d", DownloadStatus::completed, 3)});
  ASSERT_EQ(model()->rowCount(), 4);

  // The selection goes {b}, then {b, c, d}, then {b, d}: the first click sets the end that the
  // shift click extends from, and the last one toggles c off without touching the other two.
  clickRow("b", Qt::ControlModifier);
  EXPECT_EQ(selected(), (QSet<QString>{"b"}));
  EXPECT_TRUE(find("downloads-selection-bar")->isVisible());
  clickRow("d", Qt::ShiftModifier);
  EXPECT_EQ(selected(), (QSet<QString>{"b", "c", "d"}));
  clickRow("c", Qt::MetaModifier);  // Command is accepted as well as Control
  EXPECT_EQ(selected(), (QSet<QString>{"b", "d"}));
  EXPECT_TRUE(dialogs->details.empty());

  // A plain click selects nothing; its details wait until no second click can follow.
  clickRow("a");
  // Checked with no waiting after the click, so details that opened at once would fail here; the
  // wait below then lets them come late.
  EXPECT_TRUE(dialogs->details.empty());
  ASSERT_TRUE(testing_support::processUntil([&] { return !dialogs->details.empty(); },
                                            std::chrono::milliseconds(5000)));
  // The whole vector is compared, so a second opening of the same sheet before this point would
  // fail too. The earlier modifier clicks must not have left an opening behind either.
  EXPECT_EQ(dialogs->details, (std::vector<QString>{"a"}));
  EXPECT_EQ(selected(), (QSet<QString>{"b", "d"}));
}

TEST_F(RowsTest, ADoubleClickOpensTheFileAndNeverTheDetailsSheet) {
  seedAndLoad({storedItem("a", DownloadStatus::paused, 0), storedItem("d", DownloadStatus::completed, 1)});
  // Through the window, as the display server delivers it: the window decides that the second
  // press makes a double click and sends it to whatever lies under the pointer by then.
  auto doubleClick = [this](const QString& id) {
    // QTest takes the position in the coordinates of the window it is given, while onRow answers
    // in those of the list's viewport, hence the mapTo. Sent straight to the viewport, the events
    // would skip the choice of receiver that this test is about.
    QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                       list()->viewport()->mapTo(window.get(), onRow(id)));
    settle();
  };
  doubleClick("d");
  EXPECT_EQ(desktop.opened, (std::vector<QString>{downloads + "/d.bin"}));
  doubleClick("a");  // not finished: nothing to open
  // The count stays at the one file opened by the double click on d, so the paused row added
  // nothing.
  EXPECT_EQ(desktop.opened.size(), 1u);

  // Details of a later click open after its interval; none of the double clicks came first.
  clickRow("a");
  ASSERT_TRUE(testing_support::processUntil([&] { return !dialogs->details.empty(); },
                                            std::chrono::milliseconds(5000)));
  // Details left waiting by a double click would have started before this one and so put "d" or a
  // second "a" in the vector. The single entry rules that out without a wait of its own after each
  // double click.
  EXPECT_EQ(dialogs->details, (std::vector<QString>{"a"}));
}

TEST_F(RowsTest, TheCheckboxAndTheSelectAllBoxFollowTheState) {
  seedAndLoad({storedItem("a", DownloadStatus::paused, 0), storedItem("b", DownloadStatus::failed, 1),
               storedItem("c", DownloadStatus::completed, 2)});
  // The click point comes from the same delegate geometry that the list is painted with, so the
  // test follows the checkbox when the layout moves. It has to be computed after seeding, because
  // the row's rectangle depends on the rows present.
  const auto g = list()->rowDelegate()->geometryFor(rowRect("b"));
  QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, g.checkbox.center().toPoint());
  settle();
  EXPECT_EQ(selected(), (QSet<QString>{"b"}));
  auto* box = find<QCheckBox>("downloads-select-all");
  ASSERT_TRUE(box);
  // One row of three is selected, hence the partial state. A QCheckBox left to itself steps from
  // partly checked to checked, so the clearing expected next must come from how the screen handles
  // the click.
  EXPECT_EQ(box->checkState(), Qt::PartiallyChecked);
  box->click();  // mixed clears
  settle();
  EXPECT_TRUE(selected().isEmpty());
  EXPECT_EQ(box->checkState(), Qt::Unchecked);
  EXPECT_FALSE(find("downloads-selection-bar")->isVisible());
  // From the empty selection the same click selects all three rows, so the two clicks together
  // cover both directions of the box.
  box->click();
  settle();
  EXPECT_EQ(selected(), (QSet<QString>{"a", "b", "c"}));
  EXPECT_EQ(box->checkState(), Qt::Checked);
}

TEST_F(RowsTest, ARightClickListsTheEntriesOfTheRowsStatus) {
  seedAndLoad({storedItem("paused", DownloadStatus::paused, 0),
               storedItem("done", DownloadStatus::completed, 1),
               storedItem("running", DownloadStatus::pending, 2)});
  // The row is seeded as pending, but its expected menu below is the one for a running download,
  // with pause and cancel. Without this check a queue that did not start it would look like a
  // wrong menu.
  ASSERT_EQ(statusOf("running"), DownloadStatus::downloading);  // the queue started it
  const struct {
    QString id;
    QStringList entries;
  } cases[] = {
      {"paused", {"details", "resume", "schedule", "copyLink", "speed_limit", "delete"}},
      {"done",
       {"details", "open", "openFolder", "share", "copyLink", "rename", "speed_limit", "verify_checksum",
        "redownload", "delete"}},
      {"running", {"details", "pause", "schedule", "cancel", "copyLink", "speed_limit", "delete"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id.toStdString());
    const QPoint at = onRow(c.id);
    // A context menu event carries the point twice, local to the viewport for finding the row and
    // global for placing the menu. sendEvent delivers it before returning and does not take
    // ownership, so the event can live on the stack.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list()->viewport(), &event);
    settle();
    QMenu* menu = screen->openRowMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->objectName(), "download-row-menu");
    EXPECT_EQ(menuIds(menu), c.entries);
    // Closed and settled before the next case, so that openRowMenu cannot answer with the menu of
    // the previous row.
    menu->close();
    settle();
  }
  // The more-actions button opens the same menu.
  const auto g = list()->rowDelegate()->geometryFor(rowRect("paused"));
  QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, g.menuButton.center().toPoint());
  settle();
  EXPECT_EQ(menuIds(screen->openRowMenu()), cases[0].entries);
}

TEST_F(RowsTest, ADeleteFromTheRowDeletesTheFileAndClearingCompletedKeepsIt) {
  auto gone = storedItem("gone", DownloadStatus::completed, 0);
  auto kept = storedItem("kept", DownloadStatus::completed, 1);
  seedAndLoad({gone, kept});
  // The files must really be on disk before the deletions; otherwise the check that the first one
  // is gone would hold without anything having been deleted.
  writeFile(gone.destinationPath());
  writeFile(kept.destinationPath());

  const QPoint at = onRow("gone");
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, list()->viewport()->mapToGlobal(at));
  QApplication::sendEvent(list()->viewport(), &event);
  settle();
  QMenu* menu = screen->openRowMenu();
  ASSERT_TRUE(menu);
  QAction* remove = nullptr;
  // The entry is found by its id and not by its text or position, so new entries or another
  // wording leave this test alone.
  for (QAction* a : menu->actions())
    if (a->data().toString() == "delete") remove = a;
  ASSERT_TRUE(remove);
  remove->trigger();
  settle();
  // Triggering the entry only opens the confirmation, which has to name the right file; the item
  // and its file are checked after the confirm button is pressed.
  ASSERT_TRUE(openSheet("download-delete-dialog"));
  EXPECT_EQ(find<QLabel>("download-delete-dialog-file")->text(), "gone.bin");
  press("download-delete-dialog-confirm");
  EXPECT_FALSE(openSheet("download-delete-dialog"));
  EXPECT_FALSE(item("gone"));
  EXPECT_FALSE(QFileInfo::exists(gone.destinationPath()));

  // The delete menu's "Completed" entry clears the list but leaves the files.
  press("desktop-delete-menu");
  // The popup is looked for under the window first and then under the screen, so the test does not
  // depend on which of the two owns it.
  auto* popup = window->findChild<QMenu*>("desktop-delete-menu-popup");
  if (!popup) popup = screen->findChild<QMenu*>("desktop-delete-menu-popup");
  ASSERT_TRUE(popup);
  // This takes the first entry by position, so moving "Completed" within the menu breaks the test;
  // the dialog title checked below shows whether the right entry was reached.
  popup->actions().at(0)->trigger();
  settle();
  ASSERT_TRUE(openSheet("download-bulk-dialog"));
  EXPECT_EQ(find<QLabel>("download-bulk-dialog-title")->text(), "Clear completed downloads from the list?");
  press("download-bulk-dialog-confirm");
  // The state is empty because one item was deleted above and the other has just been cleared;
  // only the second still has its file.
  EXPECT_TRUE(controller->state().empty());
  EXPECT_TRUE(QFileInfo::exists(kept.destinationPath()));
  EXPECT_EQ(noticeShown(), "Completed downloads cleared from the list");
}

TEST_F(RowsTest, TheTableFormStartsAtExactly720Pixels) {
  DownloadRowDelegate delegate;
  // The limit is inclusive and compared without rounding: 720 gives the table, while 719.9, which
  // would round to 720, is already compact. With the workbench on, width no longer matters, and
  // even 2000 pixels give its compact form.
  EXPECT_EQ(delegate.formFor(QRectF(0, 0, 720, 60)), DownloadRowForm::table);
  EXPECT_EQ(delegate.formFor(QRectF(0, 0, 719.9, 60)), DownloadRowForm::compact);
  delegate.setWorkbench(true);
  EXPECT_EQ(delegate.formFor(QRectF(0, 0, 2000, 54)), DownloadRowForm::compactWorkbench);

  // Whatever the form, the controls are where clicks find them and nothing overlaps them.
  for (auto form : {DownloadRowForm::table, DownloadRowForm::compact, DownloadRowForm::compactWorkbench}) {
    // The row starts at y = 100 so that geometry computed from zero instead of from the row's own
    // top would put the controls in the wrong place. The width fits the form: 500 is under the
    // table limit, 900 over it.
    const QRectF rect(0, 100, form == DownloadRowForm::compact ? 500 : 900, downloadRowHeight(form));
    const auto g = downloadRowGeometry(form, rect);
    EXPECT_EQ(hitDownloadRow(g, g.checkbox.center()), DownloadRowHit::checkbox);
    EXPECT_EQ(hitDownloadRow(g, g.primaryButton.center()), DownloadRowHit::primaryButton);
    EXPECT_EQ(hitDownloadRow(g, g.menuButton.center()), DownloadRowHit::menuButton);
    EXPECT_EQ(hitDownloadRow(g, g.nameLine.center()), DownloadRowHit::fileCell);
    // The file cell must end strictly before the primary button, so no point belongs to both; the
    // menu button may touch the row's right edge but not pass it.
    EXPECT_LT(g.fileCell.right(), g.primaryButton.left());
    EXPECT_LE(g.menuButton.right(), rect.right());
    // One pixel above the row belongs to its neighbour, so the hit test must answer none there
    // even though the x position is well inside.
    EXPECT_EQ(hitDownloadRow(g, QPointF(rect.center().x(), rect.top() - 1)), DownloadRowHit::none);
  }
}

TEST_F(RowsTest, CompactRowsAndGridCellsShowWhyADownloadFailedAndTheChips) {
  const QString why = QStringLiteral("HTTP 503 from the server after three tries, giving up on this mirror");
  seedAndLoad({storedItem("failed", DownloadStatus::failed, 0, {.errorMessage = why}),
               storedItem("checked", DownloadStatus::completed, 1,
                          {.expectedChecksum = QString(64, QLatin1Char('a')),
                           .checksumStatus = ChecksumStatus::verified})});
  // Counts the pixels of a box that satisfy a colour test. The box is widened to whole pixels and
  // clipped to the image, so a box outside it counts zero. QRect's right and bottom are the last
  // pixels inside, hence the inclusive loops. Box and image coordinates agree only at a device
  // pixel ratio of 1.
  auto pixelsIn = [](const QImage& image, const QRectF& box, auto&& match) {
    int count = 0;
    const QRect area = box.toAlignedRect().intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x) count += match(QColor(image.pixel(x, y))) ? 1 : 0;
    return count;
  };
  // The ranges are wide because text edges are blended with the background: (200, 60, 60) counts
  // as red, while a paler (200, 130, 130) does not. No colour can pass both tests, since red needs
  // its red channel above 170 and green needs it below 90.
  const auto red = [](const QColor& c) { return c.red() > 170 && c.green() < 110 && c.blue() < 110; };
  const auto green = [](const QColor& c) { return c.green() > 140 && c.red() < 90 && c.blue() < 170; };
  // Two ways to reach the compact form: a window of 640 pixels, which leaves a list row under the
  // 720 limit, and a wide window whose grid cells are narrow.
  struct Case {
    const char* name;
    int windowWidth;
    const char* viewButton;
  };
  for (const Case& c :
       {Case{"narrow window", 640, "desktop-view-list"}, Case{"grid cells", 1280, "desktop-view-grid"}}) {
    SCOPED_TRACE(c.name);
    window->resize(c.windowWidth, 820);
    settle();
    // The view button is clicked only if it is on show at this width; the check of grid() below
    // then confirms the mode whether or not a click was needed.
    if (auto* button = find(QString::fromLatin1(c.viewButton)); button && button->isVisible()) {
      QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
      settle();
    }
    EXPECT_EQ(list()->grid(), QLatin1String(c.viewButton) == QLatin1String("desktop-view-grid"));
    const auto failed = list()->rowDelegate()->geometryFor(rowRect("failed"));
    const auto checked = list()->rowDelegate()->geometryFor(rowRect("checked"));
    ASSERT_EQ(failed.form, DownloadRowForm::compact);
    // The subtitle line has to fit between the name above, the progress bar below and the status
    // badge to its right. Overlap would let one of them paint over the text that the pixel counts
    // look for.
    for (const auto& g : {failed, checked}) {
      EXPECT_FALSE(g.subtitleLine.isEmpty());
      EXPECT_TRUE(g.row.contains(g.subtitleLine));
      EXPECT_GE(g.subtitleLine.top(), g.nameLine.bottom());
      EXPECT_LE(g.subtitleLine.bottom(), g.bar.top());
      EXPECT_LE(g.subtitleLine.right(), g.statusBadge.left());
    }
    const QImage shown = list()->viewport()->grab().toImage();
    // The minimum counts ask for painted text and not a stray pixel or two. The row of the
    // finished download must have no red at all, which shows that red belongs to the error and is
    // not part of each row.
    EXPECT_GT(pixelsIn(shown, failed.subtitleLine, red), 30) << "the error line in red";
    EXPECT_GT(pixelsIn(shown, checked.subtitleLine, green), 10) << "the Verified chip";
    EXPECT_EQ(pixelsIn(shown, checked.subtitleLine, red), 0);
    // The tooltip must carry the whole message, whether or not the line has room for it.
    EXPECT_EQ(list()->rowDelegate()->tooltipAt(*model()->rowAt(rowOf("failed")).view, rowRect("failed"),
                                               failed.subtitleLine.center()),
              why);
  }
}

// The desktop program has no in-app browser: the empty list points to the browser extension and
// the Link Grabber page instead, in every language, wide and narrow.
TEST(EmptyDownloadsViewTexts, PointToTheExtensionAndTheLinkGrabberPage) {
  for (const L10nLanguage language : kL10nLanguages) {
    const AppL10n l10n(language);
    for (const bool wide : {true, false}) {
      // A new view for each language and width, so labels left from another form cannot satisfy or
      // spoil the checks.
      EmptyDownloadsView view(EmptyDownloadsView::Kind::noDownloads);
      view.apply(l10n, DownloadStatus::pending, wide, {});
      QStringList texts;
      // findChildren returns hidden labels too, so the browser step must be absent from the view
      // altogether and not merely out of sight.
      for (auto* label : view.findChildren<QLabel*>()) texts << label->text();
      const std::string where = languageCodeOf(language).toStdString() + (wide ? " wide" : " narrow");
      EXPECT_TRUE(texts.contains(l10n.emptyStepExtensionCatch())) << where;
      EXPECT_FALSE(texts.contains(l10n.emptyStepBrowserCatch())) << where;
      // The extension step has to contain the page's name exactly as that language gives it, so a
      // translation that renames the page in only one of the two texts fails here.
      EXPECT_TRUE(l10n.emptyStepExtensionCatch().contains(l10n.linkGrabber())) << where;
    }
  }
}

TEST_F(RowsTest, EmptyAndFilteredViewsAndClearFilterKeepsTheSearch) {
  auto* body = find<QStackedWidget>("downloads-body");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->currentWidget()->objectName(), "downloads-empty-view");
  EXPECT_TRUE(find("desktop-compact-empty-downloads"));  // the wide form

  seedAndLoad({storedItem("a", DownloadStatus::paused, 0), storedItem("b", DownloadStatus::completed, 1)});
  EXPECT_EQ(body->currentWidget()->objectName(), "downloads-list-panel");

  // Neither seeded item is downloading, so the filter leaves nothing and the filtered view takes
  // over from the list, even though the list itself is not empty.
  press("download-filter-downloading");
  EXPECT_EQ(body->currentWidget()->objectName(), "downloads-filtered-empty-view");
  auto* filtered = static_cast<EmptyDownloadsView*>(body->currentWidget());
  EXPECT_EQ(filtered->title(), "No downloading downloads");

  screen->searchField()->setFocus();
  QTest::keyClicks(screen->searchField(), "zzz");
  settle();
  EXPECT_EQ(query(), "zzz");
  press("downloads-clear-filter");
  // Clearing drops the status only. The search for "zzz" still matches nothing, so the filtered
  // view stays up, and its changed title shows that it was filled again for the new filter.
  EXPECT_FALSE(screen->state().state().choices.filter.status);
  EXPECT_EQ(query(), "zzz");
  EXPECT_EQ(body->currentWidget()->objectName(), "downloads-filtered-empty-view");
  EXPECT_EQ(filtered->title(), "No pending downloads");
}

TEST_F(RowsTest, NewIdsScrollBackToTheTopAndUpdatesDoNot) {
  std::vector<DownloadItem> items;
  for (int i = 0; i < 40; ++i) {
    // The number is padded to two digits, so item 3 is "i03". Even numbers are completed and odd
    // ones paused, which gives each of the two filters below 20 rows to add or remove.
    items.push_back(storedItem(QString("i%1").arg(i, 2, 10, QChar('0')),
                               i % 2 ? DownloadStatus::paused : DownloadStatus::completed, i));
  }
  seedAndLoad(items);
  QScrollBar* bar = list()->verticalScrollBar();
  // The list has to be longer than its viewport, or there would be no position to lose and the
  // checks below would prove nothing.
  ASSERT_GT(bar->maximum(), 0);

  press("download-filter-completed");  // fewer rows, none new
  bar->setValue(bar->maximum());
  const int scrolled = bar->value();
  ASSERT_GT(scrolled, 0);
  settle();
  EXPECT_FALSE(screen->scrollToTopAnimation());
  screen->state().toggleSelection("i00", true);  // same ids: no scroll
  settle();
  EXPECT_FALSE(screen->scrollToTopAnimation());
  EXPECT_EQ(bar->value(), scrolled);

  // Going back to all rows brings in 20 ids that the filtered list did not show, and that is what
  // starts the scroll; removing rows and changing a selection did not.
  press("download-filter-all");  // the paused rows come into view
  QVariantAnimation* animation = screen->scrollToTopAnimation();
  ASSERT_TRUE(animation);
  EXPECT_EQ(animation->duration(), 300);
  // Jumping to the end of the animation applies its final value at once, so the test need not wait
  // out the 300 ms.
  animation->setCurrentTime(animation->duration());
  EXPECT_EQ(bar->value(), 0);
}

TEST_F(RowsTest, AnUpdateAnnouncesOnlyTheRowsThatChanged) {
  std::vector<DownloadItem> items;
  for (int i = 0; i < 8; ++i) items.push_back(storedItem(QString("r%1").arg(i), DownloadStatus::paused, i));
  seedAndLoad(items);
  ASSERT_EQ(model()->rowCount(), 8);
  // The spies are attached after the rows are loaded, so the signals of the load itself are not
  // counted.
  QSignalSpy changed(model(), &QAbstractItemModel::dataChanged);
  QSignalSpy reset(model(), &QAbstractItemModel::modelReset);

  screen->state().toggleSelection("r3", true);
  settle();
  ASSERT_EQ(changed.size(), 1);
  // The first two arguments of dataChanged are the top left and bottom right cells; both on the
  // same row means that exactly one row was announced.
  EXPECT_EQ(changed[0][0].toModelIndex().row(), rowOf("r3"));
  EXPECT_EQ(changed[0][1].toModelIndex().row(), rowOf("r3"));
  EXPECT_EQ(model()->lastChangedRowCount(), 1);

  // A running download's progress repaints its row alone.
  changed.clear();
  finish(controller->resume("r5"));
  ASSERT_TRUE(engine->isRunning("r5"));
  // Resuming changes the row as well, so its signals are dropped here and only those caused by the
  // progress report are examined.
  changed.clear();
  engine->report("r5", {.receivedBytes = 400, .status = DownloadStatus::downloading});
  settle();
  ASSERT_GE(changed.size(), 1);
  for (const auto& signal : changed) {
    EXPECT_EQ(signal[0].toModelIndex().row(), rowOf("r5"));
    EXPECT_EQ(signal[1].toModelIndex().row(), rowOf("r5"));
  }
  // 400 bytes read as 40% against a total of 1000, so this text depends on the size the seeded
  // item carries.
  EXPECT_EQ(model()->rowAt(rowOf("r5")).view->percentText, "40%");
  EXPECT_EQ(reset.size(), 0);
}

// Links added to the list go in between the rows shown, where the sort puts them, announced as
// insertions; the rows shown keep what they drew. Spread over many places at once, the list is
// reset instead, in the same order.
TEST_F(RowsTest, AddedLinksGoWhereTheSortPutsThemAndTheShownRowsStay) {
  // Padding makes the order of the names that of the numbers: unpadded, file-10 would sort before
  // file-2. Two digits are enough for the numbers used here, which end at 81.
  const auto name = [](int n) { return QString("file-%1.bin").arg(n, 2, 10, QChar('0')); };
  std::vector<DownloadItem> items;
  // The shown rows take the even numbers 0 to 78, so each odd number added later falls into a gap
  // of its own between two of them.
  for (int i = 0; i < 40; ++i)
    items.push_back(storedItem(QString("s%1").arg(i), DownloadStatus::paused, i, {.fileName = name(2 * i)}));
  seedAndLoad(items);
  screen->state().setSort(DesktopDownloadSort::name);
  settle();
  // Holding the pointer keeps the old view alive, so a rebuilt one cannot land at the same
  // address, and comparing pointers later really tells whether the row was kept.
  const auto kept = model()->rowAt(rowOf("s3")).view;
  QSignalSpy inserted(model(), &QAbstractItemModel::rowsInserted);
  QSignalSpy reset(model(), &QAbstractItemModel::modelReset);
  const auto add = [&](const std::vector<int>& numbers) {
    std::vector<OrderedUrlAdd> adds;
    for (int n : numbers) {
      adds.push_back(
          {QStringLiteral("https://files.test/") + name(n),
           {.duplicateAction = DuplicateDownloadAction::skip, .startMode = DownloadStartMode::queueOnly}});
    }
    finish(controller->addUrlsInOrder(std::move(adds)));
  };
  const auto namesInOrder = [&] {
    std::vector<QString> names;
    for (const auto& row : model()->rows()) names.push_back(row.item.fileName());
    return names;
  };

  add({3, 7, 81});
  EXPECT_EQ(reset.size(), 0);
  // The three links land in three separate places and are announced one by one: 3 follows 00 and
  // 02 at row 2, 7 follows 00, 02, 03, 04 and 06 at row 5, and 81 comes last at row 42.
  EXPECT_EQ(inserted.size(), 3);
  ASSERT_EQ(model()->rowCount(), 43);
  EXPECT_EQ(model()->rowAt(2).item.fileName(), name(3));
  EXPECT_EQ(model()->rowAt(5).item.fileName(), name(7));
  EXPECT_EQ(model()->rowAt(42).item.fileName(), name(81));
  EXPECT_EQ(model()->rowAt(rowOf("s3")).view, kept) << "a shown row was built again";

  inserted.clear();
  std::vector<int> spread;
  for (int n = 11; n < 80; n += 4) spread.push_back(n);  // 18 places
  add(spread);
  // Three places were inserted and eighteen cause a single reset; the limit between the two is not
  // fixed by this test. The kept view checked at the end shows that even a reset does not rebuild
  // the rows that were shown.
  EXPECT_EQ(reset.size(), 1);
  ASSERT_EQ(model()->rowCount(), static_cast<int>(43 + spread.size()));
  const auto names = namesInOrder();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(model()->rowAt(rowOf("s3")).view, kept);
}

// Whatever came between two adds (a search, a selection, another sort), the rows are the
// visible list, row for row, and an add in front of what is shown is an insertion at the top.
TEST_F(RowsTest, AddsInFrontOfTheShownRowsKeepThemTheVisibleListAcrossOtherChanges) {
  std::vector<DownloadItem> items;
  for (int i = 0; i < 12; ++i)
    items.push_back(storedItem(QString("s%1").arg(i), DownloadStatus::paused, i,
                               {.fileName = QString("%1-%2.bin").arg(i % 2 ? "odd" : "even").arg(i)}));
  seedAndLoad(items);
  // The counter runs on across the steps, so no link repeats; a repeated one would be skipped as a
  // duplicate and the expected row counts would be off.
  int added = 0;
  const auto add = [&](std::vector<const char*> kinds) {
    std::vector<OrderedUrlAdd> adds;
    for (const char* kind : kinds)
      adds.push_back(
          {QStringLiteral("https://files.test/%1-new%2.bin").arg(QLatin1String(kind)).arg(added++),
           {.duplicateAction = DuplicateDownloadAction::skip, .startMode = DownloadStartMode::queueOnly}});
    finish(controller->addUrlsInOrder(std::move(adds)));
    settle();
  };
  struct Step {
    const char* name;
    std::function<void()> act;
    // When false, the step may announce its change in whatever way it likes, and only the match
    // with the visible list is checked.
    bool insertsAtTop;  // the rows put in are the first ones, with no reset
  };
  const std::vector<Step> steps = {
      {"add",
       [&] {
         add({"odd", "even", "odd"});
       },
       true},
      {"search", [&] { screen->state().setQuery("odd"); }, false},
      {"add under a search",
       [&] {
         add({"odd", "even"});
       },
       false},
      {"search cleared", [&] { screen->state().setQuery(""); }, false},
      {"add after it", [&] { add({"even"}); }, true},
      {"select", [&] { screen->state().toggleSelection("s4", true); }, false},
      {"add with a selection",
       [&] {
         add({"odd", "odd"});
       },
       true},
      {"oldest first", [&] { screen->state().setSort(DesktopDownloadSort::oldest); }, false},
      {"add, oldest first", [&] { add({"even"}); }, false},
      {"newest first", [&] { screen->state().setSort(DesktopDownloadSort::newest); }, false},
      {"add, newest first",
       [&] {
         add({"odd", "even"});
       },
       true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // New spies for each step, so their counts belong to that step alone.
    QSignalSpy inserted(model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(model(), &QAbstractItemModel::modelReset);
    const int before = model()->rowCount();
    step.act();
    settle();
    const DownloadsScreenView& view = screen->state().state();
    // The sizes must agree before the loop, which uses the model's row number as an index into the
    // visible list.
    ASSERT_EQ(model()->rowCount(), static_cast<int>(view.visible.size()));
    for (int row = 0; row < model()->rowCount(); ++row) {
      const auto& shown = model()->rowAt(row);
      EXPECT_EQ(shown.view->id, view.visible[static_cast<std::size_t>(row)].id()) << row;
      EXPECT_EQ(shown.view->selected, view.choices.selection.selectedIds.contains(shown.view->id)) << row;
    }
    if (step.insertsAtTop) {
      EXPECT_EQ(reset.size(), 0);
      ASSERT_EQ(inserted.size(), 1);
      EXPECT_EQ(inserted[0][1].toInt(), 0);
      // rowsInserted gives the first and last new row, both inclusive: the first step goes from 12
      // rows to 15, so the last one is 15 - 12 - 1 = 2.
      EXPECT_EQ(inserted[0][2].toInt(), model()->rowCount() - before - 1);
    }
  }
  // The last step adds an odd link and then an even one. With the newest first, the later of the
  // two ends up on top: even-new10.bin, as the counter has reached 10 by then.
  EXPECT_TRUE(model()->rowAt(0).item.fileName().startsWith("even-new"));
}

// A batch of links queued in front of a long list: each group is put in without moving the rows
// already shown, so its cost does not grow with the list.
TEST(DownloadListModelRows, GroupsInFrontOfAHundredThousandRowsCostWhatTheyAdd) {
  constexpr int kShown = 100'000;
  constexpr int kGroups = 100;
  constexpr int kGroupSize = 100;
  const auto row = [](const QString& id) {
    // Only the id is filled in, which is enough to tell the rows apart in the checks at the end.
    DownloadRowView view;
    view.id = id;
    return DownloadListModel::Row{
        DownloadItem({.id = id}), std::make_shared<const DownloadRowView>(view), {}};
  };
  std::vector<DownloadListModel::Row> rows;
  rows.reserve(kShown);
  for (int i = 0; i < kShown; ++i) rows.push_back(row(QString("s%1").arg(i)));
  DownloadListModel model;
  model.setRows(rows);
  // One copy of the rows: what a model that moved every row per group would pay, or more.
  std::chrono::nanoseconds copy = std::chrono::hours(1);
  // The fastest of three copies is the yardstick, which keeps a disturbed round from making the
  // limit below too generous.
  for (int round = 0; round < 3; ++round) {
    QElapsedTimer timer;
    timer.start();
    const auto copied = rows;
    copy = std::min(copy, std::chrono::nanoseconds(timer.nsecsElapsed()));
    ASSERT_EQ(copied.size(), rows.size());
  }
  rows.clear();

  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  std::chrono::nanoseconds inserting{0};
  for (int group = 0; group < kGroups; ++group) {
    // Each pair names the position that the row takes in the finished list, here 0 to 99 in
    // ascending order. The group is built before the timer starts, so only the insertion is
    // measured.
    std::vector<std::pair<int, DownloadListModel::Row>> added;
    for (int k = 0; k < kGroupSize; ++k) added.emplace_back(k, row(QString("g%1-%2").arg(group).arg(k)));
    QElapsedTimer timer;
    timer.start();
    model.insertRows(std::move(added));
    inserting += std::chrono::nanoseconds(timer.nsecsElapsed());
  }
  // A hundred groups together get the time of five copies. A model that moved all its rows for
  // each group would need roughly a hundred, so the limit separates the two by a wide margin
  // without fixing a time in milliseconds.
  EXPECT_LT(inserting, copy * 5) << "the groups took " << inserting.count() / 1000
                                 << " us; one copy of the rows takes " << copy.count() / 1000 << " us";
  EXPECT_EQ(inserted.size(), kGroups) << "one insertion announced per group";
  ASSERT_EQ(model.rowCount(), kShown + kGroups * kGroupSize);
  // Each group goes in front of the one before, so they stand in reverse: g99-0 at row 0, g98-0 at
  // row 100, and the first original row at 10,000. The last row is still s99999, now at 109,999.
  EXPECT_EQ(model.rowAt(0).view->id, QString("g%1-0").arg(kGroups - 1));
  EXPECT_EQ(model.rowAt(kGroupSize).view->id, QString("g%1-0").arg(kGroups - 2));
  EXPECT_EQ(model.rowAt(kGroups * kGroupSize).view->id, "s0");
  EXPECT_EQ(model.rowAt(model.rowCount() - 1).view->id, QString("s%1").arg(kShown - 1));
}

}  // namespace
}  // namespace kestrin::controller_test
