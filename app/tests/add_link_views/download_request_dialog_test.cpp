/*
 * Drives the download request dialog through its named widgets, in both layouts, and checks the
 * selection that its future delivers. A case opens the sheet with open(), works the controls by
 * object name, then submits or leaves by cancel, Escape or the scrim and reads the answer with
 * result(). The fixture supplies the window, the dialogs object, a folder picker that waits for
 * the test's answer, and a clock the test can advance. The two groups at the end need no dialog:
 * they compare clamped and elided text with a full layout, and check how tooltip text is escaped
 * and cut.
 */
#include "add_link_views_fixture.h"

#include "download/application/download_directories.h"
#include "download/presentation/add_link/download_request_dialog_view.h"
#include "download/presentation/progress/smart_auto_emblem_widget.h"
#include "kit/views/kit_fonts.h"

#include <kestrin/testing/stall_meter.h>

#include <QCheckBox>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>

namespace kestrin::add_link_views_test {
namespace {

const QString kRoot = QStringLiteral("/home/user/Downloads");

// The starting point that cases copy and then change a field or two of. The file is an MP4 of
// 52428800 bytes, which is 50 x 1024 x 1024 and so shows as "50.0 MB". It supports resume and
// presets 8 connections, so the thread pills are shown and the one for 8 is lit.
DownloadRequestDialogParams videoParams(bool compact) {
  return {.fileName = QStringLiteral("holiday-video.mp4"),
          .url = QStringLiteral("https://files.test/media/holiday-video.mp4?token=abc"),
          .defaultDirectory = kRoot,
          .totalBytes = 52428800,
          .supportsResume = true,
          .allowConnectionChoice = true,
          .temporaryDirectory = kRoot + QStringLiteral("/Kestrin/Temp"),
          .tempRetentionDays = 7,
          .isArchive = false,
          .initialAutoExtract = false,
          .compact = compact,
          .initialPreferredConnectionCount = 8};
}

// Every case runs in both layouts: they share every control and differ in looks.
class DownloadRequestDialogTest : public AddLinkViewsTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool compact() const { return GetParam(); }
  // The sheet's name depends on the layout, so cases look it up here and do not spell it out.
  QString sheetName() const { return DownloadRequestDialogView::keyFor(compact()); }
  QFuture<std::optional<DownloadRequestSelection>> open(DownloadRequestDialogParams params) {
    // The test parameter overrides whatever layout the caller set, so one params object serves
    // both runs. The sheet is settled before the return, which lets a case look up controls
    // straight away; the future stays unfinished until the sheet is answered.
    params.compact = compact();
    auto future = dialogs->showDownloadRequestDialog(params);
    settle();
    return future;
  }
  QFuture<std::optional<DownloadRequestSelection>> open() { return open(videoParams(compact())); }
  ChoicePill* pill(const QString& name) const { return find<ChoicePill>(name); }
  QString folder() const { return find<QLineEdit>("download-folder-field")->text(); }
  // Opens the category menu from its pill, then clicks the middle of the row, which is named by
  // the enum's number. The assertion leaves just this helper when the row is missing: the calling
  // case goes on and fails at its next check.
  void chooseCategory(DownloadCategory category) {
    press("download-request-category");
    auto* row = find<QWidget>(QStringLiteral("download-request-category-%1").arg(static_cast<int>(category)));
    ASSERT_TRUE(row);
    QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, row->rect().center());
    settle();
  }
};

TEST_P(DownloadRequestDialogTest, OpensWithTheLinksFactsAndTheCategoryFolder) {
  auto future = open();
  auto* sheet = openSheet(sheetName());
  ASSERT_TRUE(sheet);
  EXPECT_LE(sheet->card()->width(), DownloadRequestDialogView::maxWidthFor(compact()));
  EXPECT_EQ(find<ClampedText>("download-request-file-name")->text(), "holiday-video.mp4");
  EXPECT_EQ(find<MetaChip>("download-request-size-chip")->text(), "50.0 MB");
  EXPECT_EQ(find<MetaChip>("download-request-resume-chip")->text(), "Supported");
  EXPECT_EQ(find<MetaChip>("download-request-extension-chip")->text(), "MP4");
  EXPECT_EQ(find<ClampedText>("download-request-url")->text(),
            "https://files.test/media/holiday-video.mp4?token=abc");
  // The notice is for an unknown size or missing resume; this link has neither.
  EXPECT_FALSE(find<QWidget>("download-request-notice"));
  // The folder is not the bare default directory: the category guessed for an MP4, videos, picks a
  // subdirectory under it.
  EXPECT_EQ(folder(), categorySubdirectory(kRoot, DownloadCategory::videos));
  EXPECT_EQ(pill("download-request-category")->text(), "Videos");
  EXPECT_EQ(labelText("download-request-mode-label"), "DOWNLOAD NOW");
  EXPECT_EQ(find<QAbstractButton>("download-request-submit")->text(), "Download");
  // The two layouts wrap the file's facts in containers with different names, so the presence of
  // the right one shows which layout was built.
  EXPECT_EQ(
      find<QWidget>(compact() ? "download-request-compact-summary" : "download-request-file-card") != nullptr,
      true);
  EXPECT_EQ(find<QWidget>("download-request-compact-options") != nullptr, compact());
  // 780 (or 720) wide leaves room for two columns.
  EXPECT_TRUE(find<DownloadRequestDialogView>(compact() ? "download-request-dialog-view-compact"
                                                        : "download-request-dialog-view")
                  ->twoColumns());
  press("download-request-cancel");
  EXPECT_EQ(result(future), std::nullopt);
}

// A preset that matches no pill must still reach the selection, so the lit pill and the submitted
// number are checked apart.
TEST_P(DownloadRequestDialogTest, ThreadPillsLightTheChoiceAndThePresetStartsThem) {
  struct Case {
    std::optional<qint64> preset;
    const char* lit;  // none: no pill lit
    qint64 submitted;
  };
  // No preset means automatic, which is pill 0 and submits 0. Presets out of range are pulled in:
  // 40 becomes 32 and -5 becomes 1. A 3 is in range but has no pill, so nothing is lit and 3 is
  // submitted unchanged.
  const std::vector<Case> cases = {{std::nullopt, "download-request-threads-0", 0},
                                   {8, "download-request-threads-8", 8},
                                   {40, "download-request-threads-32", 32},
                                   {-5, "download-request-threads-1", 1},
                                   {3, nullptr, 3}};
  for (const auto& c : cases) {
    // -999 marks the case without a preset in the failure message; it differs from the presets in
    // the table, one of which is negative too.
    SCOPED_TRACE(c.preset ? *c.preset : -999);
    auto params = videoParams(compact());
    params.initialPreferredConnectionCount = c.preset;
    auto future = open(params);
    for (qint64 count : {0, 1, 2, 4, 8, 16, 32}) {
      const QString name = QStringLiteral("download-request-threads-%1").arg(count);
      // The null test comes first because the comparison would otherwise build a string from a
      // null pointer in the case that lights nothing.
      EXPECT_EQ(pill(name)->selected(), c.lit && name == QLatin1String(c.lit)) << name.toStdString();
    }
    press("download-request-submit");
    auto selection = result(future);
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->preferredConnectionCount, c.submitted);
  }
  // A fresh sheet with the preset of 8, so the emblem starts idle. It turns active when pill 0,
  // the automatic choice, is pressed.
  auto future = open();
  auto* emblem = find<SmartAutoEmblemWidget>("download-request-smart-auto-emblem");
  ASSERT_TRUE(emblem);
  EXPECT_EQ(emblem->mood(), SmartAutoVornMood::idle);
  press("download-request-threads-16");
  EXPECT_TRUE(pill("download-request-threads-16")->selected());
  // The pills exclude each other: lighting 16 puts out the preset 8.
  EXPECT_FALSE(pill("download-request-threads-8")->selected());
  press("download-request-threads-0");
  EXPECT_TRUE(pill("download-request-threads-0")->selected());
  EXPECT_EQ(emblem->mood(), SmartAutoVornMood::active);
  press("download-request-submit");
  EXPECT_EQ(result(future)->preferredConnectionCount, 0);
}

// The preset of 8 is still in the params here, yet 1 is submitted: without resume the file can't
// be fetched in parts, so the dialog overrides the preset and builds no thread pills.
TEST_P(DownloadRequestDialogTest, WithoutResumeTheThreadsAreASingleStreamAndTheNoticeSaysWhy) {
  auto params = videoParams(compact());
  params.supportsResume = false;
  // A total of 0 stands for an unknown size, which gives the notice its first half; the missing
  // resume gives the second.
  params.totalBytes = 0;
  auto future = open(params);
  EXPECT_FALSE(find<QWidget>("download-request-threads-0"));
  EXPECT_EQ(labelText("download-request-single-stream-text"), "Single stream · Multi-threading unavailable");
  EXPECT_EQ(find<MetaChip>("download-request-size-chip")->text(), "Unknown");
  EXPECT_EQ(find<MetaChip>("download-request-resume-chip")->text(), "Not supported");
  EXPECT_EQ(find<NoticeStrip>("download-request-notice")->text(), "unknown size · no resume");
  press("download-request-submit");
  EXPECT_EQ(result(future)->preferredConnectionCount, 1);
}

// A folder the user picked outranks the one derived from the category. Before the pick a category
// change moves the folder, after it the change reaches the tag alone.
TEST_P(DownloadRequestDialogTest, TheCategoryMovesTheFolderUntilTheUserChoseOne) {
  auto future = open();
  chooseCategory(DownloadCategory::music);
  EXPECT_EQ(folder(), categorySubdirectory(kRoot, DownloadCategory::music));
  EXPECT_EQ(pill("download-request-category")->text(), "Music");

  press("download-folder-button");
  // The pick is still unanswered at this point. The button stays disabled meanwhile, so a second
  // picker can't be started on top of the first.
  ASSERT_TRUE(folders.waiting());
  // The picker starts from the folder now in the field, the music one, and not from the default
  // directory.
  EXPECT_EQ(folders.asked.back(), categorySubdirectory(kRoot, DownloadCategory::music));
  EXPECT_FALSE(find<QAbstractButton>("download-folder-button")->isEnabled());
  folders.answer(QStringLiteral("/mnt/media"));
  settle();
  EXPECT_EQ(folder(), "/mnt/media");
  EXPECT_TRUE(find<QAbstractButton>("download-folder-button")->isEnabled());
  // The folder stays at the picked path, but the new category is not lost: it comes back as the
  // tag "Documents" in the selection.
  chooseCategory(DownloadCategory::documents);
  EXPECT_EQ(folder(), "/mnt/media");
  press("download-request-submit");
  const auto selection = result(future);
  ASSERT_TRUE(selection);
  EXPECT_EQ(selection->destinationDirectory, "/mnt/media");
  EXPECT_EQ(selection->tag, std::optional<QString>("Documents"));
}

// A cancel arrives as an empty answer and a failure as a failed future. Both must enable the
// button again, or the user could not try another pick.
TEST_P(DownloadRequestDialogTest, ACancelledOrFailedFolderPickChangesNothing) {
  auto future = open();
  const QString before = folder();
  press("download-folder-button");
  folders.answer(std::nullopt);
  settle();
  EXPECT_EQ(folder(), before);
  EXPECT_TRUE(find<QAbstractButton>("download-folder-button")->isEnabled());
  press("download-folder-button");
  // The failed pick must not take the dialog down with it, which the check for the open sheet
  // below confirms.
  folders.fail();
  settle();
  EXPECT_EQ(folder(), before);
  EXPECT_TRUE(find<QAbstractButton>("download-folder-button")->isEnabled());
  ASSERT_TRUE(openSheet(sheetName()));
  // Neither counted as the user's own folder: the category still moves it.
  chooseCategory(DownloadCategory::pictures);
  EXPECT_EQ(folder(), categorySubdirectory(kRoot, DownloadCategory::pictures));
  escapeOn(sheetName());
  EXPECT_EQ(result(future), std::nullopt);
}

// Temporary mode shows a fixed folder in the same field. The folder from before the switch has to
// be kept aside so that going back can restore it.
TEST_P(DownloadRequestDialogTest, TemporaryModeSwapsTheFolderAndRestoresIt) {
  auto future = open();
  const QString before = folder();
  press("download-request-save-temporary");
  EXPECT_EQ(folder(), kRoot + "/Kestrin/Temp");
  EXPECT_TRUE(find<QLineEdit>("download-folder-field")->isReadOnly());
  // The button still exists and is just hidden, so visibility is checked relative to the window. A
  // control that was not built at all makes find() return null.
  EXPECT_FALSE(find<QWidget>("download-folder-button")->isVisibleTo(window.get()));
  EXPECT_EQ(find<NoticeStrip>("download-request-temp-notice")->text(), "Auto-deletes in 7 days");
  EXPECT_TRUE(find<QWidget>("download-request-temp-notice")->isVisibleTo(window.get()));
  // In temporary mode a category change leaves the field alone. It does not take effect later
  // either: switching back gives the folder from before the switch, still the one for videos, and
  // not the one for compressed files.
  chooseCategory(DownloadCategory::compressed);
  EXPECT_EQ(folder(), kRoot + "/Kestrin/Temp");
  press("download-request-save-normal");
  EXPECT_EQ(folder(), before);
  EXPECT_FALSE(find<QLineEdit>("download-folder-field")->isReadOnly());
  EXPECT_FALSE(find<QWidget>("download-request-temp-notice")->isVisibleTo(window.get()));
  // Temporary mode is entered a second time so that the submit covers a switch made after a
  // restore.
  press("download-request-save-temporary");
  press("download-request-submit");
  const auto selection = result(future);
  ASSERT_TRUE(selection);
  EXPECT_TRUE(selection->isTemporary);
  EXPECT_EQ(selection->destinationDirectory, kRoot + "/Kestrin/Temp");
}

// Two spaces count as no temporary folder, so there is nothing to switch to and the save mode
// controls are not built.
TEST_P(DownloadRequestDialogTest, ABlankTemporaryFolderHidesTheSaveModeAndNoArchiveHidesAutoExtract) {
  auto params = videoParams(compact());
  params.temporaryDirectory = QStringLiteral("  ");
  // Auto-extract is asked for on a file that is no archive. The check box is left out and the
  // selection says false, so the wish does not leak through unseen.
  params.initialAutoExtract = true;
  auto future = open(params);
  EXPECT_FALSE(find<QWidget>("download-request-save-temporary"));
  EXPECT_FALSE(find<QWidget>("download-request-auto-extract"));
  press("download-request-submit");
  const auto selection = result(future);
  EXPECT_FALSE(selection->isTemporary);
  EXPECT_FALSE(selection->autoExtract);

  // The same params are used again with the archive flag set. The initial wish now shows as a
  // checked box, and clearing it must reach the selection.
  params.isArchive = true;
  params.fileName = QStringLiteral("bundle.zip");
  future = open(params);
  auto* extract = find<QCheckBox>("download-request-auto-extract");
  ASSERT_TRUE(extract);
  EXPECT_TRUE(extract->isChecked());
  extract->click();
  settle();
  press("download-request-submit");
  EXPECT_FALSE(result(future)->autoExtract);
}

// The name field keeps what the user typed, while the previews and the selection carry the cleaned
// name. An empty name or folder blocks the submit and leaves the sheet open.
TEST_P(DownloadRequestDialogTest, SubmitNeedsANameAndAFolderAndCleansReservedCharacters) {
  auto future = open();
  auto* name = find<QLineEdit>("download-file-name-field");
  name->clear();
  // Three spaces are not empty text, so this shows that the name is trimmed before it is judged.
  typeInto("download-file-name-field", "   ");
  press("download-request-submit");
  // An unfinished future is the sign that the submit was refused and the sheet is still waiting.
  EXPECT_FALSE(future.isFinished());
  EXPECT_EQ(labelText("download-file-name-error"), "Invalid file name");
  EXPECT_TRUE(find<QWidget>("download-file-name-error")->isVisibleTo(window.get()));

  name->clear();
  // The colon and the question mark each become an underscore, so "a:b?.zip" is previewed as
  // "a_b_.zip". Typing also takes the earlier error away without another submit, and the extension
  // chip follows the new name from MP4 to ZIP.
  typeInto("download-file-name-field", "a:b?.zip");
  EXPECT_FALSE(find<QWidget>("download-file-name-error")->isVisibleTo(window.get()));
  EXPECT_EQ(find<ClampedText>("download-request-file-name")->text(), "a_b_.zip");
  EXPECT_TRUE(find<ClampedText>("download-request-target-path")->text().endsWith("/a_b_.zip"));
  EXPECT_EQ(find<MetaChip>("download-request-extension-chip")->text(), "ZIP");

  // Enter in the name field moves on to the folder; it does not submit.
  key("download-file-name-field", Qt::Key_Return);
  EXPECT_FALSE(future.isFinished());
  EXPECT_EQ(QApplication::focusWidget(), find<QWidget>("download-folder-field"));

  auto* folderField = find<QLineEdit>("download-folder-field");
  folderField->clear();
  // A blank folder is refused in the same way as a blank name.
  typeInto("download-folder-field", "  ");
  press("download-request-submit");
  EXPECT_FALSE(future.isFinished());
  ASSERT_TRUE(openSheet(sheetName()));

  folderField->clear();
  typeInto("download-folder-field", " /srv/files ");
  // The raw text is still in the field after the refused submit, so the cleaning never rewrites
  // what the user typed.
  EXPECT_EQ(name->text(), "a:b?.zip");
  press("download-request-submit");
  const auto selection = result(future);
  ASSERT_TRUE(selection);
  EXPECT_EQ(selection->fileName, "a_b_.zip");
  // The spaces around " /srv/files " are trimmed in the selection.
  EXPECT_EQ(selection->destinationDirectory, "/srv/files");
}

// One choice feeds three places: the header label, the text of the submit button and the start
// mode in the selection. They must agree, or the button would promise something other than what
// happens.
TEST_P(DownloadRequestDialogTest, TheStartModeDrivesTheHeaderAndThePrimaryButton) {
  auto future = open();
  press("download-request-mode-queue");
  EXPECT_EQ(labelText("download-request-mode-label"), "ADD TO QUEUE");
  EXPECT_EQ(find<QAbstractButton>("download-request-submit")->text(), "Add to queue");
  EXPECT_TRUE(pill("download-request-mode-queue")->selected());
  EXPECT_FALSE(pill("download-request-mode-now")->selected());
  press("download-request-submit");
  EXPECT_EQ(result(future)->startMode, DownloadStartMode::queueOnly);
}

// The check box and the time pill show one state: a picked moment checks the box and puts the time
// on the pill, and losing it resets both. A moment is judged against the clock when the picker is
// confirmed, not when it is opened.
TEST_P(DownloadRequestDialogTest, PickTimeOpensTheSchedulePickerAndRefusesAPastTime) {
  auto future = open();
  EXPECT_EQ(pill("download-request-schedule-time")->text(), "Pick Time");
  press("download-request-schedule-time");
  ASSERT_TRUE(openSheet("schedule-picker-dialog"));
  // The picker starts at 09:40 on the fixture's clock, so one hour up gives the 10:40 expected
  // below.
  press("schedule-picker-hour-up");
  press("schedule-picker-confirm");
  EXPECT_FALSE(openSheet("schedule-picker-dialog"));
  ASSERT_TRUE(openSheet(sheetName()));
  EXPECT_EQ(pill("download-request-schedule-time")->text(), "2026-01-15 10:40");
  EXPECT_TRUE(find<QCheckBox>("download-request-schedule-check")->isChecked());

  // Time moves on while the picker is open: the picked moment is now past and is refused.
  find<QCheckBox>("download-request-schedule-check")->click();
  settle();
  // Clearing the box forgets the moment, and the pill goes back to its prompt.
  EXPECT_FALSE(find<QCheckBox>("download-request-schedule-check")->isChecked());
  EXPECT_EQ(pill("download-request-schedule-time")->text(), "Pick Time");
  // Checking the box with no moment picked opens the picker. The box stays unchecked until a time
  // is confirmed, so it can't claim a schedule that does not exist.
  find<QCheckBox>("download-request-schedule-check")->click();
  settle();
  ASSERT_TRUE(openSheet("schedule-picker-dialog"));
  EXPECT_FALSE(find<QCheckBox>("download-request-schedule-check")->isChecked());
  // The picker was opened before this jump and still offers its old starting time, which now lies
  // behind the clock.
  clock.advance(std::chrono::hours(2));
  press("schedule-picker-confirm");
  EXPECT_EQ(noticeShown(), "Scheduled time must be in the future");
  EXPECT_EQ(pill("download-request-schedule-time")->text(), "Pick Time");

  // A newly opened picker starts from the advanced clock at 11:40, and two hours up give 13:40.
  press("download-request-schedule-time");
  press("schedule-picker-hour-up");
  press("schedule-picker-hour-up");
  press("schedule-picker-confirm");
  // Queue mode is pressed after the time was picked, to show that the choice does not drop the
  // schedule: the selection carries both.
  press("download-request-mode-queue");
  press("download-request-submit");
  const auto selection = result(future);
  ASSERT_TRUE(selection);
  EXPECT_EQ(selection->scheduledAt, QDateTime(QDate(2026, 1, 15), QTime(13, 40)));
  EXPECT_EQ(selection->startMode, DownloadStartMode::queueOnly);
}

// Leaving without a decision must finish the future, or the code that waits for the answer would
// hang. The second sheet also shows that the first one left nothing behind that stops a new one
// from opening.
TEST_P(DownloadRequestDialogTest, EscapeAndTheScrimAnswerNone) {
  auto future = open();
  clickScrim(sheetName());
  EXPECT_EQ(result(future), std::nullopt);
  future = open();
  escapeOn(sheetName());
  EXPECT_EQ(result(future), std::nullopt);
}

TEST_P(DownloadRequestDialogTest, InAShortWindowThePanelStopsShortOfTheEdgesAndTheBodyScrolls) {
  // The window shrinks before the sheet is opened, so the panel is fitted to the small height from
  // the start.
  window->resize(1280, 480);
  settle();
  auto future = open();
  auto* sheet = openSheet(sheetName());
  ASSERT_TRUE(sheet);
  const int margin = compact() ? 12 : 24;
  // With a margin of 12 the compact panel is 456 high, and with 24 the regular one is 432. Since
  // it starts at the margin, the gap below is the same as the gap above.
  EXPECT_EQ(sheet->card()->height(), 480 - 2 * margin);
  EXPECT_EQ(sheet->card()->y(), margin);
  auto* scroll = find<QScrollArea>("download-request-scroll");
  EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
  // A maximum above 0 means the content is taller than its view, so the bar has something to
  // scroll.
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
  // The footer stays in view.
  auto* submit = find<QWidget>("download-request-submit");
  // The button's bottom edge is mapped into the sheet's coordinates, because its own position is
  // relative to its parent. It must end at or above 468 in the compact layout and 456 in the
  // regular one.
  EXPECT_LE(submit->mapTo(sheet, QPoint(0, submit->height())).y(), 480 - margin);
  press("download-request-cancel");
  EXPECT_EQ(result(future), std::nullopt);
}

// Both texts hold a run of 1048576 letters without a space, so no word break helps the layout
// along.
TEST_P(DownloadRequestDialogTest, AMegabyteLinkOpensAtOnceAndShowsOnlyWhatItsLinesHold) {
  auto params = videoParams(compact());
  params.url = QStringLiteral("https://files.test/") + QString(1 << 20, QLatin1Char('a'));
  params.fileName = QString(1 << 20, QLatin1Char('b')) + QStringLiteral(".mp4");
  // The meter starts before the dialog is opened, so building the sheet and the resize both count.
  // The new window size makes the text get laid out once more after opening.
  testing_support::StallMeter meter;
  auto future = open(params);
  window->resize(1100, 760);
  settle();
  // Laying out the whole text on every height query froze the dialog for many seconds.
  EXPECT_LT(meter.longest(), std::chrono::milliseconds(1500));
  for (const char* name : {"download-request-url", "download-request-file-name"}) {
    auto* box = find<ClampedText>(QString::fromLatin1(name));
    ASSERT_TRUE(box) << name;
    const QStringList lines = box->shownLines();
    ASSERT_FALSE(lines.isEmpty()) << name;
    // Six lines is a common upper bound for both boxes in both layouts. The ellipsis on the last
    // line shows that text was left out.
    EXPECT_LE(lines.size(), 6) << name;
    EXPECT_TRUE(lines.back().endsWith(QChar(0x2026))) << name;
  }
  // Clamping touches what is drawn and not what is stored: text() still returns the link in full.
  EXPECT_EQ(find<ClampedText>("download-request-url")->text(), params.url);
  press("download-request-cancel");
  EXPECT_EQ(result(future), std::nullopt);
}

// Clamped and elided text lays out only the start of a long text; what it shows must be what
// laying out the whole text shows.
TEST(ClampedTextLines, AreTheLinesOfTheWholeText) {
  // The reference and the widget must use the same font, since a break moves with the width of a
  // single glyph.
  const QFont font = kitBaseFont(13, 600);
  const QFontMetrics metrics(font);
  // The reference answer: lays out the text in full and takes its lines. Newlines become spaces
  // first, so a break comes from the width alone. A text that ends before the last permitted line
  // leaves the loop through the invalid line and gets no ellipsis.
  const auto wholeTextLines = [&](QString text, int width, int maxLines) {
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextLayout layout(text, font);
    QTextOption option;
    // Breaks between words where it can and inside a word where it must, which a link without
    // spaces needs.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      // The last permitted line takes the rest of the text and elides it to the width. With three
      // lines, two are wrapped normally and the third is elided; with one line, the first is
      // elided at once.
      if (lines.size() == maxLines - 1) {
        lines.push_back(metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width));
        break;
      }
      lines.push_back(text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return lines;
  };
  const QString words = QStringLiteral("the quick brown fox jumps over the lazy dog ");
  // Each text stays within what a pixel-wide glyph bound would lay out whole.
  const std::vector<QString> texts{
      QStringLiteral("https://files.test/") + QString(700, QLatin1Char('a')),
      QStringLiteral("https://files.test/") + QString(700, QLatin1Char('i')),
      QStringLiteral("https://files.test/") + QString(300, QLatin1Char('W')),
      words.repeated(18),
      QStringLiteral("short words then ") + QString(500, QLatin1Char('l')) + QStringLiteral(" tail"),
      QStringLiteral("line one\nline two\n") + words.repeated(15),
      QString::fromUtf8("\u4e0b\u8f7d\u7ba1\u7406").repeated(120),
      QStringLiteral("fits on one line"),
      // Marks stacked on their letter take no width of their own: five characters a glyph is
      // narrower than the first try expects, so the try has to grow.
      QString::fromUtf8("e\u0301\u0302\u0303\u0304").repeated(60) + QStringLiteral(" end"),
      QString::fromUtf8("/e\u0301\u0302\u0303\u0304\u0306\u0307").repeated(120),
  };
  for (const int width : {120, 300, 517}) {
    for (const int maxLines : {1, 3, 5}) {
      for (const QString& text : texts) {
        // Keeps to texts with at most one character per pixel of the permitted lines. The 719
        // characters of the first link are skipped at 120 px with 5 lines, a limit of 600, and
        // compared at 300 px with 3 lines, a limit of 900.
        if (text.size() > qsizetype(width) * maxLines) continue;
        SCOPED_TRACE(testing::Message()
                     << width << "px " << maxLines << " lines " << text.left(24).toStdString());
        ClampedText clamped(text, font, maxLines);
        clamped.resize(width, 200);
        EXPECT_EQ(clamped.shownLines(), wholeTextLines(text, width, maxLines));
        // elidedLine() is given the text with its newlines, while the expected value comes from a
        // flattened copy, so the function has to do the flattening itself.
        QString flat = text;
        flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
        EXPECT_EQ(elidedLine(text, metrics, width), metrics.elidedText(flat, Qt::ElideRight, width));
      }
    }
  }
}

// A tooltip is laid out whole whenever it shows: a megabyte of link in one stalled the window at
// every hover. It shows the start of a long text, never half a character.
TEST(PlainToolTip, ShowsTheStartOfALongTextEscapedAndWhole) {
  // Has each character that means something in rich text, so an unescaped one would change the
  // markup. The pre-wrap style keeps the text's own spaces and line breaks.
  const QString shortText = QStringLiteral("a <b> & \"c\"");
  EXPECT_EQ(plainToolTip(shortText),
            QStringLiteral("<p style='white-space:pre-wrap'>a &lt;b&gt; &amp; &quot;c&quot;</p>"));
  const QString link = QStringLiteral("https://files.test/") + QString(1 << 20, QLatin1Char('a'));
  const QString tip = plainToolTip(link);
  // The limit leaves a little room beyond 4000 characters for the paragraph tag and the ellipsis.
  EXPECT_LT(tip.size(), 4200);
  EXPECT_TRUE(tip.startsWith(QStringLiteral("<p style='white-space:pre-wrap'>https://files.test/aaa")));
  EXPECT_TRUE(tip.endsWith(QString(QChar(0x2026)) + QStringLiteral("</p>")));
  // A character outside the basic plane straddling the cut is left out whole.
  const QString emoji = QString::fromUtf8("\U0001F600");
  // The emoji takes two UTF-16 units, at indexes 3999 and 4000, so a cut after 4000 units would
  // keep its first half. The tip must step back and end after the 3999 letters.
  const QString astral = QString(3999, QLatin1Char('x')) + emoji + QString(100, QLatin1Char('y'));
  const QString cutTip = plainToolTip(astral);
  // Looks for the first of the two units on its own, since a search for the emoji as a whole would
  // miss a half that was kept.
  EXPECT_FALSE(cutTip.contains(emoji.at(0))) << "half a character was kept";
  EXPECT_TRUE(cutTip.contains(QString(3999, QLatin1Char('x')) + QChar(0x2026)));
}

// Bool() runs each case with false and then true. The lambda turns these into readable suffixes,
// so a failure names the layout and not a number.
INSTANTIATE_TEST_SUITE_P(BothLayouts, DownloadRequestDialogTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Compact" : "Regular"; });

}  // namespace
}  // namespace kestrin::add_link_views_test
