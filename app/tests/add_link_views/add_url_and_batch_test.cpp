/*
 * Tests the add-link dialog and the batch list by driving their real widgets and comparing the
 * answer that comes back through the future. One group covers typing, pasting, importing and
 * leaving the link dialog; the other covers ticking, naming and adding rows. Both also take a
 * hundred thousand links, where the filling or reading is spread over many turns of the event loop
 * and a meter checks the longest stall. Those tests also check that input given in the middle of
 * such work yields the same answer as it would on the complete data.
 */
#include "add_link_views_fixture.h"
#include "download/screen/add_link/link_file_import.h"

#include "download/presentation/add_link/batch_review_view.h"

#include <kestrin/testing/stall_meter.h>

#include <QCheckBox>
#include <QFile>
#include <QFontMetrics>
#include <QListView>
#include <QScrollBar>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTextCursor>

namespace kestrin::add_link_views_test {
namespace {

class AddUrlDialogTest : public AddLinkViewsTest {
 protected:
  // The future stays open until the dialog is left, so a test keeps it and reads it after its last
  // action.
  QFuture<AddUrlDialogOutcome> open(const QString& prefill = {}) {
    auto future = dialogs->showAddUrlDialog({.linkPrefill = prefill,
                                             .connectionChip = QStringLiteral("Smart Auto"),
                                             .folderChip = QStringLiteral("Media")});
    settle();
    return future;
  }
  QString linkText() const {
    return find<QPlainTextEdit>(QStringLiteral("add-url-link-field"))->toPlainText();
  }
  // The path is the same on every call, and opening for writing empties the file, so a new call
  // replaces the earlier content. The file is closed on return, which puts the bytes on disk
  // before an import reads them.
  QString writeLinkFile(const QByteArray& bytes) {
    const QString path = dir.filePath(QStringLiteral("links.txt"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }
  QTemporaryDir dir;
};

TEST_F(AddUrlDialogTest, OpensPrefilledAndFocusedAndEnterSubmitsTheLinkWithTheTypedName) {
  auto future = open(QStringLiteral("https://files.test/a.zip"));
  ASSERT_TRUE(openSheet("add-url-dialog"));
  EXPECT_EQ(linkText(), "https://files.test/a.zip");
  EXPECT_EQ(QApplication::focusWidget(), find<QWidget>("add-url-link-field"));
  EXPECT_EQ(labelText("add-url-dialog-title"), "Add new download URL");
  EXPECT_EQ(find<MetaChip>("add-url-connection-chip")->text(), "Smart Auto");
  EXPECT_EQ(find<MetaChip>("add-url-folder-chip")->text(), "Media");

  // The spaces around the name must not reach the answer, which is checked below.
  typeInto("add-url-file-name-field", "  report.zip ");
  press("add-url-advanced-toggle");
  typeInto("add-url-referer-field", "https://page.test/");
  // Return in this multi-line field submits the dialog and does not start a new line.
  key("add-url-link-field", Qt::Key_Return);

  const AddUrlDialogOutcome outcome = result(future);
  ASSERT_TRUE(outcome.request);
  EXPECT_FALSE(outcome.grabFromPage);
  // The typed name travels in front of the link with a bar between them, the same form that
  // imported lines use.
  EXPECT_EQ(outcome.request->rawInput, "report.zip|https://files.test/a.zip");
  EXPECT_EQ(outcome.request->referer, "https://page.test/");
  EXPECT_FALSE(openSheet("add-url-dialog"));
}

TEST_F(AddUrlDialogTest, ALinkWrapsInsideTheFieldWhichGrowsToFourLinesWithNoScrollBarOverIt) {
  auto future = open();
  auto* field = find<QPlainTextEdit>(QStringLiteral("add-url-link-field"));
  ASSERT_TRUE(field);
  // Measured while the field is empty, so it includes the frame and margins. Each further line
  // adds one line spacing: three lines are this height plus twice lineHeight.
  const int oneLine = field->height();
  const int lineHeight = QFontMetrics(field->font()).lineSpacing();
  // Both ends of the text lie inside the field's visible area.
  auto wholeLinkInView = [field] {
    QTextCursor start(field->document());
    QTextCursor end(field->document());
    end.movePosition(QTextCursor::End);
    // Cursor rectangles are given in viewport coordinates, so they can be compared with the
    // viewport's own rectangle.
    const QRect view = field->viewport()->rect();
    return view.contains(field->cursorRect(start)) && view.contains(field->cursorRect(end));
  };
  struct Case {
    const char* name;
    QString link;
    int lines;  // the field's height in lines
    bool scrolls;
  };
  // The last two links have 115 and 425 characters. The longer one needs more than four lines, so
  // the height stops at four and the rest is reached by scrolling.
  const std::vector<Case> cases = {
      {"a short link keeps one line", QStringLiteral("https://files.test/a.zip"), 1, false},
      // 60 characters: the one-line field once cut it in half with a sideways scroll bar.
      {"an ordinary link", QStringLiteral("https://downloads.example.test/releases/2026/report-v2.pdf"), 2,
       false},
      {"a long link", QStringLiteral("https://cdn.example.test/") + QString(90, QLatin1Char('a')), 3, false},
      {"a very long link scrolls only downwards",
       QStringLiteral("https://cdn.example.test/") + QString(400, QLatin1Char('b')), 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    field->clear();
    typeInto("add-url-link-field", c.link);
    EXPECT_EQ(field->toPlainText(), c.link);
    EXPECT_FALSE(field->horizontalScrollBar()->isVisible());
    // A hidden bar could still allow sideways movement. A maximum of zero shows that there is
    // nowhere to scroll.
    EXPECT_EQ(field->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(field->height(), oneLine + (c.lines - 1) * lineHeight);
    EXPECT_EQ(field->verticalScrollBar()->isVisible(), c.scrolls);
    // In the scrolling case the text is taller than the field, so its two ends cannot both be in
    // view.
    if (!c.scrolls) EXPECT_TRUE(wholeLinkInView());
  }
  escapeOn("add-url-dialog");
  EXPECT_FALSE(result(future).request);
}

TEST_F(AddUrlDialogTest, AnInvalidChecksumKeepsItOpenWithAdvancedShownAndTheErrorInRed) {
  auto future = open(QStringLiteral("https://files.test/a.zip"));
  EXPECT_FALSE(find<QWidget>("add-url-advanced")->isVisible());
  EXPECT_FALSE(find<QWidget>("add-url-advanced-dot")->isVisible());
  press("add-url-advanced-toggle");
  // Six hex digits fit none of the digests, which have 32, 40 or 64.
  typeInto("add-url-checksum-field", "abc123");
  press("add-url-advanced-toggle");  // closed again before submitting
  ASSERT_FALSE(find<QWidget>("add-url-advanced")->isVisible());

  press("add-url-start");
  // The refused checksum must leave the future open, since an answer can be given only once.
  EXPECT_FALSE(future.isFinished());
  ASSERT_TRUE(openSheet("add-url-dialog"));
  EXPECT_TRUE(find<QWidget>("add-url-advanced")->isVisible());
  EXPECT_EQ(labelText("add-url-error"), "Not a valid MD5/SHA-1/SHA-256 hash");
  EXPECT_EQ(find<QLabel>("add-url-error")->palette().color(QPalette::WindowText), QColor(0xDC, 0x26, 0x26));

  // A valid digest lets it through, and the error does not come back on its own.
  auto* checksum = find<QLineEdit>("add-url-checksum-field");
  // Typing adds to the field, so without this the digest would be 70 characters long and refused
  // again.
  checksum->clear();
  typeInto("add-url-checksum-field", QString(64, QLatin1Char('a')));
  press("add-url-start");
  const auto outcome = result(future);
  ASSERT_TRUE(outcome.request);
  EXPECT_EQ(outcome.request->checksum, QString(64, QLatin1Char('a')));
}

TEST_F(AddUrlDialogTest, TheAdvancedDotShowsWhileARequestFieldHoldsText) {
  auto future = open();
  press("add-url-advanced-toggle");
  // The section is open but its fields are empty, so the dot depends on their text and not on the
  // section being shown.
  EXPECT_FALSE(find<QWidget>("add-url-advanced-dot")->isVisible());
  press("add-url-use-browser-ua");
  EXPECT_TRUE(find<QLineEdit>("add-url-user-agent-field")->text().startsWith("Mozilla/5.0 (Windows NT 10.0"));
  EXPECT_TRUE(find<QWidget>("add-url-advanced-dot")->isVisible());
  // Clears the text from code and not by keys, so the dot has to follow the text itself, however
  // it changes.
  find<QLineEdit>("add-url-user-agent-field")->clear();
  settle();
  EXPECT_FALSE(find<QWidget>("add-url-advanced-dot")->isVisible());
  escapeOn("add-url-dialog");
  EXPECT_FALSE(result(future).request);
}

TEST_F(AddUrlDialogTest, EveryWayOutWithoutALinkAnswersNone) {
  struct Case {
    const char* name;
    std::function<void()> close;
  };
  const std::vector<Case> cases = {
      {"empty link submitted", [this] { press("add-url-start"); }},
      {"blank link submitted",
       [this] {
         // Three spaces count as no link, so this ends like the empty case and does not hand over
         // a blank request.
         typeInto("add-url-link-field", "   ");
         key("add-url-link-field", Qt::Key_Return);
       }},
      {"cancel", [this] { press("add-url-cancel"); }},
      {"close button", [this] { press("add-url-close"); }},
      {"escape", [this] { escapeOn("add-url-dialog"); }},
      {"scrim", [this] { clickScrim("add-url-dialog"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts with a new dialog, because the one before has given its answer and closed.
    auto future = open();
    c.close();
    const auto outcome = result(future);
    EXPECT_FALSE(outcome.request);
    EXPECT_FALSE(outcome.grabFromPage);
    EXPECT_FALSE(openSheet("add-url-dialog"));
    // Gives the closed sheet another chance to be deleted, so that the next case finds its widgets
    // by name in the new dialog only.
    settle();
  }
}

TEST_F(AddUrlDialogTest, TheGrabButtonClosesAndAsksForThePage) {
  auto future = open(QStringLiteral("https://files.test/a.zip"));
  press("add-url-grab");
  const auto outcome = result(future);
  EXPECT_TRUE(outcome.grabFromPage);
  // The link in the field is dropped: the answer asks for the page and carries no request.
  EXPECT_FALSE(outcome.request);
  EXPECT_FALSE(openSheet("add-url-dialog"));
}

TEST_F(AddUrlDialogTest, PasteFillsAnEmptyFieldAndAppendsOnANewLineOtherwise) {
  auto future = open();
  clipboard.clear();
  // Pasting from an empty clipboard must change nothing, not even add an empty line.
  press("add-url-paste");
  EXPECT_EQ(linkText(), "");
  clipboard = QStringLiteral("https://one.test/a.bin");
  press("add-url-paste");
  EXPECT_EQ(linkText(), "https://one.test/a.bin");
  clipboard = QStringLiteral("https://two.test/b.bin");
  press("add-url-paste");
  EXPECT_EQ(linkText(), "https://one.test/a.bin\nhttps://two.test/b.bin");
  press("add-url-start");
  // Several links travel as one text with a line for each, just as the field shows them.
  EXPECT_EQ(result(future).request->rawInput, "https://one.test/a.bin\nhttps://two.test/b.bin");
}

TEST_F(AddUrlDialogTest, ImportAppendsTheFilesLinksAndAFileWithoutLinksShowsTheNotice) {
  auto future = open(QStringLiteral("https://first.test/x.iso"));
  // The comment and the blank line are skipped, and the spaces around the bar go away, so two of
  // the four lines are added.
  linkFile = writeLinkFile("# my list\n\nclip.mp4 | https://a.test/v\nhttps://b.test/y.zip\n");
  press("add-url-import");
  EXPECT_EQ(linkFileDialogs, 1);
  EXPECT_EQ(linkText(), "https://first.test/x.iso\nclip.mp4|https://a.test/v\nhttps://b.test/y.zip");
  EXPECT_EQ(noticeShown(), std::nullopt);

  // The second line holds a link, but it starts with a hash and so is still a comment.
  linkFile = writeLinkFile("# only comments\n#a|https://c.test/z\n\n");
  press("add-url-import");
  EXPECT_EQ(noticeShown(), "No valid links found in the file.");
  EXPECT_EQ(notices->state()->type, KestrinNoticeType::error);
  EXPECT_EQ(linkText(), "https://first.test/x.iso\nclip.mp4|https://a.test/v\nhttps://b.test/y.zip");

  // A cancelled chooser leaves the field alone, without a word.
  notices->dismiss();
  linkFile = std::nullopt;
  press("add-url-import");
  EXPECT_EQ(noticeShown(), std::nullopt);
  EXPECT_EQ(linkText(), "https://first.test/x.iso\nclip.mp4|https://a.test/v\nhttps://b.test/y.zip");
  ASSERT_TRUE(openSheet("add-url-dialog"));
  press("add-url-cancel");
  EXPECT_FALSE(result(future).request);
}

TEST_F(AddUrlDialogTest, ImportReadsUtf16AndSaysWhyAFileAddsNothing) {
  auto future = open();
  const auto utf16 = [](QStringConverter::Encoding encoding) {
    // The mark at the start tells the reader the byte order: FF FE for little-endian, FE FF for
    // big-endian.
    QStringEncoder encode(encoding, QStringEncoder::Flag::WriteBom);
    return QByteArray(encode(QStringLiteral("caf\u00e9.zip | https://a.test/c\nhttps://b.test/d.iso\n")));
  };
  for (auto encoding : {QStringConverter::Utf16LE, QStringConverter::Utf16BE}) {
    SCOPED_TRACE(static_cast<int>(encoding));
    // An import appends, so the links of the first encoding would otherwise stand in front of
    // those of the second.
    find<QPlainTextEdit>(QStringLiteral("add-url-link-field"))->clear();
    linkFile = writeLinkFile(utf16(encoding));
    press("add-url-import");
    EXPECT_EQ(noticeShown(), std::nullopt);
    // The byte order mark must not show up in front of the first name.
    EXPECT_EQ(linkText(), QString::fromUtf8("caf\u00e9.zip|https://a.test/c\nhttps://b.test/d.iso"));
  }

  struct Case {
    const char* name;
    // The file is made when its case runs. The cases share one path, so files written ahead would
    // all end up with the content of the last.
    std::function<QString()> file;
    const char* notice;
  };
  // The first file is one byte over the cap, the smallest size that is refused. The third spells
  // out its length of 17, which is 15 characters of link and two bytes that UTF-8 never uses. The
  // last has a bar, but what follows it is no link.
  const Case cases[] = {
      {"larger than the cap", [&] { return writeLinkFile(QByteArray(kMaxLinkFileBytes + 1, 'h')); },
       "The file is larger than 8.0 MB and was not imported."},
      {"gone before it was read", [&] { return dir.filePath(QStringLiteral("gone.txt")); },
       "The file could not be read."},
      {"not text", [&] { return writeLinkFile(QByteArray("https://d.test/\xff\xfe", 17)); },
       "The file is not UTF-8 or UTF-16 text."},
      {"text without a link", [&] { return writeLinkFile("shopping list\nmilk | two bottles\n"); },
       "No valid links found in the file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case must raise its own notice, so the one from the case before is removed.
    notices->dismiss();
    linkFile = c.file();
    press("add-url-import");
    EXPECT_EQ(noticeShown(), c.notice);
    EXPECT_EQ(notices->state()->type, KestrinNoticeType::error);
    // A refused file leaves the field as the last good import filled it.
    EXPECT_EQ(linkText(), QString::fromUtf8("caf\u00e9.zip|https://a.test/c\nhttps://b.test/d.iso"));
  }
  press("add-url-cancel");
  EXPECT_FALSE(result(future).request);
}

TEST_F(AddUrlDialogTest, AHundredThousandLinePrefillOpensWithoutAStallAndEnterHandsOverEveryLine) {
  const QString prefill = manyLinks(100'000);
  // Setting the whole text at once held the window for about 400 ms; quiet, each turn now stays
  // well under 100 ms, and the budget leaves room for a loaded test run.
  constexpr std::chrono::milliseconds kBudget(250);
  // It is reset before each measured step, so longest covers that step alone.
  testing_support::StallMeter meter;
  const auto enterHandsOverEveryLine = [&](const QFuture<AddUrlDialogOutcome>& future) {
    meter.reset();
    key("add-url-link-field", Qt::Key_Return);
    const AddUrlDialogOutcome outcome = result(future);
    settle();
    EXPECT_LT(meter.longest(), kBudget) << "submitting";
    ASSERT_TRUE(outcome.request);
    // Compared inside EXPECT_TRUE, since a failed EXPECT_EQ would print both texts of a hundred
    // thousand lines.
    EXPECT_TRUE(outcome.request->rawInput == prefill);
  };
  // Looked up on each use, because the two blocks below open separate dialogs with separate
  // fields.
  const auto field = [this] { return find<QPlainTextEdit>(QStringLiteral("add-url-link-field")); };
  {
    SCOPED_TRACE("Enter at once");
    meter.reset();
    auto future = open(prefill);
    (void)window->grab();
    ASSERT_TRUE(openSheet("add-url-dialog"));
    // The whole clipboard once went into the field in one go, and the window stood still for it.
    EXPECT_LT(meter.longest(), kBudget) << "opening";
    // At this point the field must hold some of the links but not all. What it shows has to be the
    // start of the prefill, so the parts arrive in order.
    const QString shown = linkText();
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_LT(shown.size(), prefill.size()) << "the field was full before Enter";
    EXPECT_TRUE(prefill.startsWith(shown));
    // Most of the risk is here: the lines that have not reached the field yet must still be in the
    // answer.
    enterHandsOverEveryLine(future);
  }
  {
    SCOPED_TRACE("Enter once the field holds it all");
    meter.reset();
    auto future = open(prefill);
    // Waits for the last part to arrive. The meter keeps running meanwhile, so the whole filling
    // is under the budget.
    ASSERT_TRUE(processUntil([&] { return !field()->isReadOnly(); }, std::chrono::seconds(20)));
    (void)window->grab();
    EXPECT_LT(meter.longest(), kBudget) << "filling";
    EXPECT_TRUE(linkText() == prefill);
    enterHandsOverEveryLine(future);
  }
}

TEST_F(AddUrlDialogTest, EditsMadeWhileALongPrefillArrivesLandWhereTheyWouldOnTheWholeText) {
  const QString prefill = manyLinks(100'000);
  const QString pasted = QStringLiteral("https://pasted.test/p.zip");
  // Each edit is made on a field that is only partly filled, and expected is what the same edit
  // gives on the complete prefill.
  struct Case {
    const char* name;
    std::function<void()> edit;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"typed at the end", [this] { typeInto("add-url-link-field", "x1"); }, prefill + "x1"},
      {"typed at the start",
       [this] {
         // Moves the cursor to the start while links are still coming in. They must go on being
         // added at the end and not where the cursor stands.
         QTest::keyClick(find<QWidget>("add-url-link-field"), Qt::Key_Home, Qt::ControlModifier);
         typeInto("add-url-link-field", "y");
       },
       "y" + prefill},
      {"all selected and typed over",
       [this] {
         // Only the links that have arrived can be selected, yet the typing has to replace the
         // whole prefill. The rest must not come in afterwards.
         QTest::keyClick(find<QWidget>("add-url-link-field"), Qt::Key_A, Qt::ControlModifier);
         typeInto("add-url-link-field", "https://only.test/a.zip");
       },
       QStringLiteral("https://only.test/a.zip")},
      {"typed, pasted, typed",
       [&] {
         // The three inputs keep their order after the last link: the letter a, a line break with
         // the pasted link, then b.
         typeInto("add-url-link-field", "a");
         clipboard = pasted;
         press("add-url-paste");
         typeInto("add-url-link-field", "b");
       },
       prefill + "a\n" + pasted + "b"},
      // The prefill is no step to undo, as when it was set whole.
      {"typed and undone twice",
       [this] {
         // The first undo takes back the letter. The second finds nothing of the user's left and
         // must not remove any links.
         typeInto("add-url-link-field", "z");
         QTest::keyClick(find<QWidget>("add-url-link-field"), Qt::Key_Z, Qt::ControlModifier);
         QTest::keyClick(find<QWidget>("add-url-link-field"), Qt::Key_Z, Qt::ControlModifier);
       },
       prefill},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto future = open(prefill);
    auto* field = find<QPlainTextEdit>(QStringLiteral("add-url-link-field"));
    // Guards the test itself: with the field already full, the edit would only try the easy case.
    ASSERT_LT(field->toPlainText().size(), prefill.size()) << "the prefill was in before the edit";
    c.edit();
    EXPECT_LT(field->toPlainText().size(), prefill.size()) << "the prefill was in before Enter";
    key("add-url-link-field", Qt::Key_Return);
    const AddUrlDialogOutcome outcome = result(future);
    ASSERT_TRUE(outcome.request);
    // The sizes are compared first because a mismatch prints two short numbers, which the plain
    // true or false of the texts cannot offer.
    EXPECT_EQ(outcome.request->rawInput.size(), c.expected.size());
    EXPECT_TRUE(outcome.request->rawInput == c.expected);
    settle();
  }
}

class BatchReviewTest : public AddLinkViewsTest {
 protected:
  QFuture<std::optional<BatchDownloadSelection>> open(std::vector<ParsedDownloadInput> inputs) {
    auto future = dialogs->showBatchReview(inputs, QStringLiteral("/home/user/Downloads"));
    settle();
    return future;
  }
  // The standard list has four rows. Row 1 is no link, and row 2 has a name in front of its link.
  QFuture<std::optional<BatchDownloadSelection>> open() {
    return open(parseDownloadInputs(QStringLiteral(
        "https://a.test/one.zip\nnot a link\nclip|https://b.test/hls/index.m3u8\nhttps://c.test/three.pdf")));
  }
  BatchReviewView* view() const { return find<BatchReviewView>("batch-review-view"); }
  // A click on a part of a row, as the user makes it; the list scrolls the row into view first.
  void clickRow(int row, QRectF BatchRowGeometry::*part) {
    auto* review = view();
    ASSERT_TRUE(review);
    // The geometry is relative to the list's viewport, the widget that is clicked below. It must
    // be asked for anew on each click, as scrolling moves the rows.
    const BatchRowGeometry g = review->rowGeometry(row);
    QTest::mouseClick(review->list()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      (g.*part).center().toPoint());
    settle();
  }
  void tick(int row) { clickRow(row, &BatchRowGeometry::check); }
  // Opens the row's name field and types into it; none when the field takes no edits.
  QLineEdit* editName(int row) {
    // A click on the name opens the editor. A row that takes no edits creates none, so the lookup
    // gives null.
    clickRow(row, &BatchRowGeometry::name);
    return find<QLineEdit>(QStringLiteral("batch-review-row-name-%1").arg(row));
  }
  // Reads the model, so it also works for a row that is scrolled out of view.
  bool ticked(int row) const { return view()->model().rowSelected(row); }
};

TEST_F(BatchReviewTest, AnInvalidRowIsRedAndDisabledAndTheCounterFollowsTheTicks) {
  auto future = open();
  ASSERT_TRUE(openSheet("batch-review-dialog"));
  // Ticked rows over all rows: the invalid one counts in the total but cannot be ticked.
  EXPECT_EQ(labelText("batch-review-counter"), "3/4");
  tick(1);
  EXPECT_FALSE(ticked(1));
  EXPECT_EQ(editName(1), nullptr);
  EXPECT_EQ(view()->model().input(1).link, "not a link");
  // The row carries the red tint and its link is drawn in red.
  const BatchRowGeometry bad = view()->rowGeometry(1);
  // Taken after rowGeometry, which may have scrolled the list, so that the picture and the
  // coordinates match.
  const QImage list = view()->list()->viewport()->grab().toImage();
  // Three pixels below the row's top edge and halfway across, to hit the background and not the
  // text.
  const QColor tint = list.pixelColor(
      QPoint(static_cast<int>(bad.frame.center().x()), static_cast<int>(bad.frame.top()) + 3));
  EXPECT_GT(tint.red(), tint.blue());
  const QRect linkBox = bad.link.toAlignedRect();
  bool redInk = false;
  // One clearly red pixel within the first 60 columns is enough. The edges of letters blend with
  // the background, so limits are used and not an exact colour: 220, 38, 38 passes, while the pale
  // tint has too much green and blue.
  for (int x = linkBox.left(); x < linkBox.left() + 60 && !redInk; ++x)
    for (int y = linkBox.top(); y < linkBox.bottom() && !redInk; ++y) {
      const QColor c = list.pixelColor(x, y);
      redInk = c.red() > 150 && c.green() < 90 && c.blue() < 90;
    }
  EXPECT_TRUE(redInk);
  // The given name has no extension and the link is a playlist, so the row ends up with mp4.
  EXPECT_EQ(view()->model().rowFileName(2), "clip.mp4");

  tick(0);
  EXPECT_EQ(labelText("batch-review-counter"), "2/4");
  // A row that is not ticked takes no new name, even though its link is valid.
  EXPECT_EQ(editName(0), nullptr);
  tick(2);
  tick(3);
  EXPECT_EQ(labelText("batch-review-counter"), "0/4");
  // With nothing ticked there is nothing to add. A single tick brings the button back.
  EXPECT_FALSE(find<QAbstractButton>("batch-review-add")->isEnabled());
  tick(3);
  EXPECT_TRUE(find<QAbstractButton>("batch-review-add")->isEnabled());
  press("batch-review-cancel");
  EXPECT_EQ(result(future), std::nullopt);
}

TEST_F(BatchReviewTest, ABlankFolderKeepsItOpenAndTheResultKeepsRowOrder) {
  auto future = open();
  auto* folder = find<QLineEdit>("batch-review-folder");
  EXPECT_EQ(folder->text(), "/home/user/Downloads");
  folder->selectAll();
  QTest::keyClick(folder, Qt::Key_Delete);
  // Spaces alone count as no folder, so the press below must leave the dialog open.
  typeInto("batch-review-folder", "   ");
  press("batch-review-add");
  EXPECT_FALSE(future.isFinished());
  ASSERT_TRUE(openSheet("batch-review-dialog"));

  folder->clear();
  typeInto("batch-review-folder", " /data/in ");
  typeInto("batch-review-tag", " work ");
  QLineEdit* first = editName(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text(), "one.zip");
  // Selects the proposed name so that the typing replaces it.
  first->selectAll();
  typeInto("batch-review-row-name-0", "a:b?.zip");
  QLineEdit* last = editName(3);
  ASSERT_TRUE(last);
  last->selectAll();
  // Leaves the name empty, to see which name the row gets in the answer.
  QTest::keyClick(last, Qt::Key_Delete);
  settle();
  press("batch-review-mode-now");
  press("batch-review-add");

  const auto selection = result(future);
  ASSERT_TRUE(selection);
  EXPECT_EQ(selection->folder, "/data/in");
  EXPECT_EQ(selection->tag, std::optional<QString>("work"));
  EXPECT_EQ(selection->startMode, DownloadStartMode::downloadNow);
  // The invalid row is left out and the others close up, so row 2 becomes item 1 and row 3 becomes
  // item 2.
  ASSERT_EQ(selection->items.size(), 3u);
  EXPECT_EQ(selection->items[0].link, "https://a.test/one.zip");
  // The colon and the question mark each become an underscore.
  EXPECT_EQ(selection->items[0].fileName, "a_b_.zip");
  EXPECT_EQ(selection->items[1].link, "https://b.test/hls/index.m3u8");
  EXPECT_EQ(selection->items[1].fileName, "clip.mp4");
  EXPECT_EQ(selection->items[2].link, "https://c.test/three.pdf");
  // An emptied name falls back to a general one and not to the name from the link.
  EXPECT_EQ(selection->items[2].fileName, "download.bin");
}

TEST_F(BatchReviewTest, AHundredThousandLinksOpenAtOnceAndTheLastOneTakesATick) {
  constexpr int kLinks = 100'000;
  QString text;
  for (int i = 0; i < kLinks; ++i)
    text += QStringLiteral("https://files.test/set/%1/file-%2.zip\n").arg(i / 100).arg(i);
  auto inputs = parseDownloadInputs(text);
  ASSERT_EQ(inputs.size(), static_cast<size_t>(kLinks));
  // Five widgets per link froze the window for minutes.
  testing_support::StallMeter meter;
  // The call and the first paint are measured together, as a slow first paint would hold the
  // window just as much.
  auto future = open(std::move(inputs));
  (void)window->grab();
  EXPECT_LT(meter.longest(), std::chrono::milliseconds(2000));
  EXPECT_EQ(labelText("batch-review-counter"), "100000/100000");
  meter.reset();
  // The last row is far out of view, so the click also tests the jump to the end of the list.
  tick(kLinks - 1);
  (void)window->grab();
  EXPECT_LT(meter.longest(), std::chrono::milliseconds(500));
  EXPECT_EQ(labelText("batch-review-counter"), "99999/100000");
  // The row before the last is still ticked, so it takes a name. It will be the last item of the
  // answer.
  QLineEdit* name = editName(kLinks - 2);
  ASSERT_TRUE(name);
  name->selectAll();
  typeInto(QStringLiteral("batch-review-row-name-%1").arg(kLinks - 2), "renamed.zip");
  EXPECT_LT(meter.longest(), std::chrono::milliseconds(500));
  // Reads every row in one go, to compare with the answer read in turns. The meter is reset
  // afterwards, so this read does not count as a stall.
  const auto expected = view()->model().submit();
  meter.reset();
  // Reading a hundred thousand rows in the press's turn held the window; they are read in turns.
  int turns = 0;
  QTimer turnCounter;
  // An interval of zero fires about once for each pass of the event loop, so the ticks count the
  // turns.
  turnCounter.setInterval(0);
  QObject::connect(&turnCounter, &QTimer::timeout, [&turns, &future] {
    // Only turns before the answer count, and not those that settling adds after it.
    if (!future.isFinished()) ++turns;
  });
  turnCounter.start();
  press("batch-review-add");
  const auto selection = result(future);
  turnCounter.stop();
  EXPECT_LT(meter.longest(), std::chrono::milliseconds(1000));
  // At most 16,384 rows a turn: seven turns at least.
  EXPECT_GE(turns, 6) << "the rows were read in one turn";
  ASSERT_TRUE(selection);
  // One row was unticked, so 99,999 remain and the renamed row comes last.
  ASSERT_EQ(selection->items.size(), static_cast<size_t>(kLinks - 1));
  EXPECT_EQ(selection->items.back().fileName, "renamed.zip");
  EXPECT_TRUE(selection == expected) << "the rows read in turns differ from the rows at the press";
}

TEST_F(BatchReviewTest, StartsInQueueModeAndEscapeAnswersNone) {
  auto future = open();
  // The answer carries the start mode, so the pill selected at the start decides what happens when
  // the user changes nothing.
  EXPECT_TRUE(find<ChoicePill>("batch-review-mode-queue")->selected());
  EXPECT_FALSE(find<ChoicePill>("batch-review-mode-now")->selected());
  escapeOn("batch-review-dialog");
  EXPECT_EQ(result(future), std::nullopt);
}

}  // namespace
}  // namespace kestrin::add_link_views_test
