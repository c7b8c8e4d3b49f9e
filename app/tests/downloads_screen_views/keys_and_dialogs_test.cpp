// The keyboard (the application-wide entry and the screen's own) and the overlay dialogs.
#include "screen_views_fixture.h"

#include <QLineEdit>

namespace kestrin::controller_test {
namespace {

// Three rows in three states, one of them finished, so that bulk actions meet both rows they apply
// to and rows they skip. All three names contain "i", which lets a test filter by it without
// hiding a row.
class KeysTest : public ScreenViewsTest {
 protected:
  void SetUp() override {
    ScreenViewsTest::SetUp();
    seedAndLoad({storedItem("kiwi", DownloadStatus::paused, 0), storedItem("lime", DownloadStatus::failed, 1),
                 storedItem("fig", DownloadStatus::completed, 2)});
  }
  QLineEdit* search() const { return screen->searchField(); }
};

TEST_F(KeysTest, EscapeClearsTheSelectionThenTheSearchThenTheFocus) {
  search()->setFocus();
  QTest::keyClicks(search(), "i");
  settle();
  ASSERT_EQ(query(), "i");
  // The focus leaves the field before the click; inside it, the first Escape would take the text
  // and not the selection.
  screen->setFocus();
  clickRow("kiwi", Qt::ControlModifier);
  ASSERT_EQ(selected(), (QSet<QString>{"kiwi"}));

  type(Qt::Key_Escape);
  EXPECT_TRUE(selected().isEmpty());
  EXPECT_EQ(query(), "i");
  type(Qt::Key_Escape);
  EXPECT_EQ(query(), "");
  EXPECT_EQ(search()->text(), "");
  // Nothing is left to clear, so the press must simply do no harm to the empty query.
  type(Qt::Key_Escape);
  EXPECT_EQ(query(), "");

  // Inside the field: the text goes first and the focus stays, then the focus goes.
  search()->setFocus();
  QTest::keyClicks(search(), "li");
  settle();
  type(Qt::Key_Escape);
  EXPECT_EQ(query(), "");
  EXPECT_TRUE(search()->hasFocus());
  type(Qt::Key_Escape);
  EXPECT_FALSE(search()->hasFocus());
}

TEST_F(KeysTest, ALetterReplacesTheSearchTextAndMovesTheFocus) {
  search()->setFocus();
  QTest::keyClicks(search(), "fi");
  settle();
  screen->setFocus();
  // The key arrives as "K" without Shift and becomes "k". It replaces "fi" instead of extending it
  // to "fik".
  type(Qt::Key_K, Qt::NoModifier, "K");
  EXPECT_EQ(query(), "k");
  EXPECT_TRUE(search()->hasFocus());
  EXPECT_EQ(search()->text(), "k");

  // The letter above moved the focus into the field, so it has to be moved back before the next
  // key can test the screen.
  screen->setFocus();
  type(Qt::Key_K, Qt::ShiftModifier, "K");  // Shift held: not a shortcut
  EXPECT_EQ(query(), "k");
  EXPECT_FALSE(search()->hasFocus());
}

TEST_F(KeysTest, CommandKeysWorkInTheSearchFieldWhereSlashAndSelectAllDoNot) {
  search()->setFocus();
  type(Qt::Key_N, Qt::ControlModifier);
  EXPECT_EQ(dialogs->addUrlOpened, 1);
  // Control and Meta both serve as the command key, so the count rises once for each.
  type(Qt::Key_N, Qt::MetaModifier);
  EXPECT_EQ(dialogs->addUrlOpened, 2);
  type(Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(search()->hasFocus());
  type(Qt::Key_A, Qt::ControlModifier);
  EXPECT_TRUE(selected().isEmpty()) << "the field selects its own text";
  type(Qt::Key_Slash, Qt::NoModifier, "/");
  EXPECT_EQ(search()->text(), "/");

  screen->setFocus();
  type(Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(selected(), (QSet<QString>{"kiwi", "lime", "fig"}));
  type(Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(search()->hasFocus());
}

TEST_F(KeysTest, ANarrowWindowTakesNoKeysFromOutsideTheScreen) {
  window->resize(700, 700);
  settle();
  outside->setFocus();
  // Without this check a window that refused to shrink would make the rest of the test
  // meaningless.
  ASSERT_EQ(window->width(), 700);
  type(Qt::Key_K, Qt::NoModifier, "k");
  EXPECT_EQ(query(), "");
  EXPECT_TRUE(outside->hasFocus());

  // The width limit applies to keys coming from outside; with the focus on the screen itself the
  // same letter works at 700.
  screen->setFocus();
  type(Qt::Key_K, Qt::NoModifier, "k");
  EXPECT_EQ(query(), "k");

  window->resize(1000, 700);
  settle();
  outside->setFocus();
  // Wide enough again, the key is taken from outside and replaces the earlier "k".
  type(Qt::Key_P, Qt::NoModifier, "p");
  EXPECT_EQ(query(), "p");
}

TEST_F(KeysTest, AnOpenDialogKeepsKeysFromTheList) {
  screen->setFocus();
  press("desktop-delete-menu");
  auto* popup = screen->findChild<QMenu*>("desktop-delete-menu-popup");
  ASSERT_TRUE(popup);
  popup->actions().at(1)->trigger();  // delete all
  settle();
  auto* sheet = openSheet("download-bulk-dialog");
  ASSERT_TRUE(sheet);
  // A letter and select all are tried, one for each thing the list could wrongly change: the
  // search text and the selection.
  type(Qt::Key_K, Qt::NoModifier, "k");
  type(Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(query(), "");
  EXPECT_TRUE(selected().isEmpty());

  type(Qt::Key_Escape);  // closes the dialog: a refusal
  EXPECT_FALSE(openSheet("download-bulk-dialog"));
  EXPECT_EQ(controller->state().size(), 3u);
  screen->setFocus();
  type(Qt::Key_K, Qt::NoModifier, "k");
  EXPECT_EQ(query(), "k");
}

TEST_F(KeysTest, SchedulingAllWithOnlyFinishedDownloadsOnlySaysSo) {
  press("desktop-delete-menu");
  auto* popup = screen->findChild<QMenu*>("desktop-delete-menu-popup");
  ASSERT_TRUE(popup);
  popup->actions().at(1)->trigger();
  settle();
  press("download-bulk-dialog-confirm");
  // The list must be empty first, or the unfinished rows from the setup would still be there to
  // schedule.
  ASSERT_TRUE(controller->state().empty());

  auto only = storedItem("only", DownloadStatus::completed);
  seedAndLoad({only});
  press("desktop-schedule-all");
  EXPECT_EQ(noticeShown(), "No active downloads to schedule");
  EXPECT_FALSE(openSheet("schedule-picker-dialog"));
}

TEST_F(KeysTest, TheSchedulePickerAnswersWithTheChosenTime) {
  press("desktop-schedule-all");
  ASSERT_TRUE(openSheet("schedule-picker-dialog"));
  // The preset is ten minutes ahead of the fake clock (9:30 → 9:40); one more hour.
  EXPECT_EQ(find<QLabel>("schedule-picker-hour-value")->text(), "09");
  EXPECT_EQ(find<QLabel>("schedule-picker-minute-value")->text(), "40");
  // The hour goes from 09 to 10 while the minutes and the date stay, which gives 10:40 on the same
  // day.
  press("schedule-picker-hour-up");
  EXPECT_EQ(find<QLabel>("schedule-picker-selection")->text(), "1/15/2026 at 10:40");
  press("schedule-picker-confirm");
  EXPECT_FALSE(openSheet("schedule-picker-dialog"));
  EXPECT_EQ(noticeShown(), "All downloads scheduled successfully");
  const QDateTime expected(QDate(2026, 1, 15), QTime(10, 40));
  EXPECT_EQ(item("kiwi")->scheduledAt(), expected);
  // A finished download is passed over even though the notice speaks of all downloads.
  EXPECT_EQ(item("fig")->scheduledAt(), std::nullopt);
}

TEST_F(KeysTest, RenameAndChecksumDialogsHandTheirTextOn) {
  // The action stays pending while its dialog is open, so its result is kept, the dialog is
  // answered, and only then is the action run to its end.
  auto renamed = screen->actions().renameFile(*item("fig"));
  settle();
  auto* field = find<QLineEdit>("download-rename-dialog-field");
  ASSERT_TRUE(field);
  EXPECT_EQ(field->text(), "fig.bin");
  EXPECT_TRUE(field->hasFocus());
  field->setText("fig-renamed.bin");
  QTest::keyClick(field, Qt::Key_Return);
  finish(renamed);
  EXPECT_EQ(item("fig")->fileName(), "fig-renamed.bin");

  auto checked = screen->actions().verifyChecksum(*item("fig"));
  settle();
  auto* hash = find<QLineEdit>("download-checksum-dialog-field");
  ASSERT_TRUE(hash);
  // Without the blanks three characters remain, while the accepted hashes have 32, 40 or 64 hex
  // digits. The notice shows that the text reached the check.
  hash->setText("  abc  ");
  press("download-checksum-dialog-confirm");
  finish(checked);
  EXPECT_EQ(noticeShown(), "Not a valid MD5/SHA-1/SHA-256 hash");
}

}  // namespace
}  // namespace kestrin::controller_test
