// The add-torrent and details dialogs: file choice, the order of the start calls, the item a
// fresh .torrent add shows, and the prefill from the clipboard.
#include "torrent_views_fixture.h"

#include "download/screen/add_link/add_link_decisions.h"
#include "torrent/presentation/torrent_kit_widgets.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <kestrin/testing/stall_meter.h>

namespace kestrin::torrent::views_testing {
namespace {

// The sizes matter to the low-disk test: 700 MB together, 300 MB without the first file. Both
// files start out selected, so one click on a row deselects it.
TorrentItem twoFiles(const char* id) {
  auto item = torrent(id, TorrentState::paused, "Two files");
  item.files = {file(0, "season/episode-01.mkv", 400'000'000), file(1, "season/episode-02.mkv", 300'000'000)};
  return item;
}

TEST_F(TorrentViewsTest, SetupStartWithOneOfTwoFilesSendsTheSelectionBeforeResuming) {
  auto& page = open({twoFiles("t1")});
  // The last argument chooses setup mode, in which the primary button starts the torrent and
  // cancelling removes it. With false the same dialog only edits the file selection of an existing
  // torrent.
  auto* dialog = showTorrentDetailsDialog(&page, page.context(), torrents->state()[0], true);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->titleLabel()->text(), QStringLiteral("Choose files to download"));
  clickFile(dialog, 0);  // leave out the first file
  EXPECT_EQ(dialog->selection().selectedIndices(), std::vector<int64_t>{1});
  ASSERT_TRUE(dialog->primaryButton()->isEnabled());

  // Starting closes the dialog, and the event loop run below may delete it. The guard turns null
  // in that case, where the raw pointer would dangle, so the last check accepts either outcome.
  QPointer<TorrentDetailsDialog> guard(dialog);
  dialog->primaryButton()->click();
  ASSERT_TRUE(processUntil([&] { return engine->calls.size() == 2; }));
  // The order is the point here: if the resume went first, the engine could begin fetching the
  // file that was left out.
  EXPECT_EQ(engine->calls, (std::vector<QString>{QStringLiteral("files:t1"), QStringLiteral("resume:t1")}));
  EXPECT_EQ(messages, std::vector<QString>{QStringLiteral("Started downloading")});
  EXPECT_TRUE(guard.isNull() || guard->isClosing());
}

TEST_F(TorrentViewsTest, DeselectAllInSetupWarnsAndDisablesStart) {
  auto& page = open({twoFiles("t1")});
  auto* dialog = showTorrentDetailsDialog(&page, page.context(), torrents->state()[0], true);
  dialog->findChild<QPushButton*>(QStringLiteral("torrent-deselect-all-files"))->click();
  EXPECT_FALSE(dialog->primaryButton()->isEnabled());
  EXPECT_FALSE(dialog->warningLabel()->isHidden());
  EXPECT_EQ(dialog->warningLabel()->text(),
            QStringLiteral("Select at least one file to start the download."));
  EXPECT_FALSE(fileShownChecked(dialog, 1));

  // The user's choice survives an engine update with the same files.
  auto update = twoFiles("t1");
  // The update's files are again flagged as selected, so a dialog that took its choice from each
  // engine report would check both rows again and enable the start button.
  update.seeds = 4;
  report(update);
  EXPECT_FALSE(fileShownChecked(dialog, 0));
  EXPECT_FALSE(dialog->primaryButton()->isEnabled());
}

TEST_F(TorrentViewsTest, SetupOfAHundredThousandFilesOpensAndChoosesWithoutStallingTheWindow) {
  constexpr int kFiles = 100'000;
  auto item = torrent("t1", TorrentState::paused, "Many files");
  std::vector<TorrentFile> files;
  files.reserve(kFiles);
  // Paths spread the files over 100 folders of 1000 each; for example i = 12345 becomes
  // set-12/file-12345.bin. Index and place are the same number here, which the checks on the first
  // and last chosen file rely on.
  for (int i = 0; i < kFiles; ++i)
    files.push_back(TorrentFile{.index = i,
                                .path = QStringLiteral("set-%1/file-%2.bin").arg(i / 1000).arg(i),
                                .length = 1,
                                .downloadedBytes = 0,
                                .selected = true});
  item.files = std::move(files);
  auto& page = open({item});
  // A widget row per file, checked by a scan per row, froze the window for minutes.
  testing_support::StallMeter meter;
  auto* dialog = showTorrentDetailsDialog(&page, page.context(), torrents->state()[0], true);
  ASSERT_NE(dialog, nullptr);
  // Layout and painting are partly posted work that would otherwise fall outside the measurement.
  // Running the loop and then grabbing the window makes their cost count before the meter is read.
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
  (void)window->grab();
  EXPECT_LT(meter.longest(), std::chrono::milliseconds(2000));
  EXPECT_EQ(dialog->fileModel()->rowCount(), kFiles);
  // The list has to scroll within a capped height; growing with its rows would make the dialog as
  // tall as 100,000 of them.
  EXPECT_LE(dialog->fileList()->height(), TorrentDetailsDialog::kMaxFileListHeight);

  // Resetting the meter before each action keeps an earlier pause from being blamed on a later
  // one. Interactions get a tighter limit, 500 ms, than the 2000 ms allowed for opening.
  const auto phase = [&](const char* what, const std::function<void()>& act) {
    meter.reset();
    act();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    (void)window->grab();
    EXPECT_LT(meter.longest(), std::chrono::milliseconds(500)) << what;
  };
  phase("deselect all",
        [&] { dialog->findChild<QPushButton*>(QStringLiteral("torrent-deselect-all-files"))->click(); });
  EXPECT_EQ(dialog->selection().selectedCount(), 0);
  EXPECT_FALSE(dialog->warningLabel()->isHidden());
  EXPECT_FALSE(dialog->primaryButton()->isEnabled());
  EXPECT_FALSE(fileShownChecked(dialog, kFiles - 1));
  phase("select all",
        [&] { dialog->findChild<QPushButton*>(QStringLiteral("torrent-select-all-files"))->click(); });
  EXPECT_EQ(dialog->selection().selectedCount(), kFiles);
  phase("a click on the last file", [&] { clickFile(dialog, kFiles - 1); });
  EXPECT_FALSE(fileShownChecked(dialog, kFiles - 1));
  // The row above the clicked one is still checked, so the click changed a single file and not a
  // range.
  EXPECT_TRUE(fileShownChecked(dialog, kFiles - 2));
  // The item and its file list are copied, changed and reported as a whole, as an engine update
  // would arrive. All of the dialog's files pass through the update path although just one of them
  // changed.
  phase("an engine update", [&] {
    auto update = torrents->state()[0];
    auto files = update.files.all();
    files[7].downloadedBytes = 1;
    update.files = std::move(files);
    update.seeds = 3;
    report(update);
  });
  // The click on the last file outlives the update, whose copy of the list was not told about that
  // choice.
  EXPECT_FALSE(fileShownChecked(dialog, kFiles - 1));
  // The file is one byte long and the update reports one byte downloaded, so its progress is 1 / 1
  // = 1.0.
  EXPECT_DOUBLE_EQ(dialog->fileModel()->index(7).data(TorrentFileListModel::ProgressRole).toDouble(), 1.0);

  phase("start", [&] { dialog->primaryButton()->click(); });
  ASSERT_TRUE(processUntil([&] { return engine->calls.size() == 2; }));
  // Only the last file was deselected, which leaves 99,999 indices running from 0 to 99,998.
  ASSERT_EQ(engine->chosenFiles.size(), static_cast<std::size_t>(kFiles - 1));
  EXPECT_EQ(engine->chosenFiles.front(), 0);
  EXPECT_EQ(engine->chosenFiles.back(), kFiles - 2);
}

TEST_F(TorrentViewsTest, StartingMoreThanTheDriveHoldsAsksTheLowDiskQuestionFirst) {
  auto& page = open({twoFiles("t1")});
  desktop->free = 500'000'000;  // both files need 700 MB
  auto* dialog = showTorrentDetailsDialog(&page, page.context(), torrents->state()[0], true);
  QPointer<TorrentDetailsDialog> guard(dialog);
  // A dismissed sheet can remain a child of the window while it closes, so closing ones are
  // skipped. The lookup runs anew at each use because a later question is a different sheet.
  const auto lowDisk = [&]() -> OverlaySheet* {
    for (auto* sheet : window->findChildren<OverlaySheet*>(QStringLiteral("low-disk-dialog")))
      if (!sheet->isClosing()) return sheet;
    return nullptr;
  };
  dialog->primaryButton()->click();
  ASSERT_TRUE(processUntil([&] { return lowDisk() != nullptr; }));
  // Free space is asked for once, and for the folder the torrent saves into, which may be on
  // another drive than the app's own data.
  EXPECT_EQ(desktop->spaceAskedFor, std::vector<QString>{dir.path() + QStringLiteral("/save")});
  EXPECT_EQ(lowDisk()->findChild<QLabel*>(QStringLiteral("low-disk-dialog-body"))->text(),
            lowDiskPrompt(AppL10n(L10nLanguage::en), 700'000'000, 500'000'000).body);
  // The question comes before both engine calls, so a cancelled start leaves the torrent's
  // selection and its paused state untouched.
  EXPECT_TRUE(engine->calls.empty());
  // Cancel keeps the choice open, so fewer files can be picked.
  lowDisk()->findChild<QPushButton*>(QStringLiteral("low-disk-dialog-cancel"))->click();
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  ASSERT_FALSE(guard.isNull());
  EXPECT_FALSE(guard->isClosing());
  EXPECT_TRUE(engine->calls.empty());

  // Leaving out the 400 MB file lowers the need from 700 MB to 300 MB, below the 500 MB that are
  // free. The need is counted from the selected files, not from the torrent's full size.
  clickFile(dialog, 0);  // 300 MB fit with room to spare
  dialog->primaryButton()->click();
  ASSERT_TRUE(processUntil([&] { return engine->calls.size() == 2; }));
  EXPECT_EQ(lowDisk(), nullptr);
  EXPECT_EQ(engine->chosenFiles, std::vector<int64_t>{1});

  // The wait below counts calls from zero, so those of the previous start have to go first. With
  // 100 MB free, even the smaller file alone is too large, and the question appears whichever
  // selection the item now carries.
  engine->calls.clear();
  desktop->free = 100'000'000;
  dialog = showTorrentDetailsDialog(&page, page.context(), torrents->state()[0], true);
  dialog->primaryButton()->click();
  ASSERT_TRUE(processUntil([&] { return lowDisk() != nullptr; }));
  lowDisk()->findChild<QPushButton*>(QStringLiteral("low-disk-dialog-confirm"))->click();
  ASSERT_TRUE(processUntil([&] { return engine->calls.size() == 2; }));
  // Confirming resumes the ordinary start, with the selection still sent ahead of the resume.
  EXPECT_EQ(engine->calls, (std::vector<QString>{QStringLiteral("files:t1"), QStringLiteral("resume:t1")}));
}

TEST_F(TorrentViewsTest, TappingARowFlipsItsFileAndSpaceFlipsTheCurrentOne) {
  auto& page = open({twoFiles("t1")});
  auto* dialog = showTorrentDetailsDialog(&page, page.context(), torrents->state()[0], false);
  clickFile(dialog, 1);
  EXPECT_FALSE(fileShownChecked(dialog, 1));
  EXPECT_EQ(dialog->selection().selectedIndices(), std::vector<int64_t>{0});
  // The gap between two rows belongs to neither.
  auto* list = dialog->fileList();
  // The shown rectangle includes the gap under the row, so a point one pixel above its bottom edge
  // is inside the rectangle but outside the part that reacts to a click.
  const QRect first = list->rowRectShown(0);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(first.center().x(), first.bottom() - 1));
  EXPECT_TRUE(fileShownChecked(dialog, 0));
  // Space acts on the list's current row, here file 0. File 1 was already deselected by the tap,
  // so this leaves nothing selected and the primary button goes off.
  QTest::keyClick(list, Qt::Key_Space);
  EXPECT_FALSE(fileShownChecked(dialog, 0));
  EXPECT_FALSE(dialog->primaryButton()->isEnabled());
  // The warning differs from the one in setup mode, because the button here applies a selection
  // and does not start a download.
  EXPECT_EQ(dialog->warningLabel()->text(), QStringLiteral("Select at least one file to apply."));
  QTest::keyClick(list, Qt::Key_Space);
  ASSERT_TRUE(dialog->primaryButton()->isEnabled());
  dialog->primaryButton()->click();
  ASSERT_TRUE(processUntil([&] { return !engine->calls.empty(); }));
  EXPECT_EQ(engine->chosenFiles, std::vector<int64_t>{0});
  EXPECT_EQ(messages, std::vector<QString>{QStringLiteral("File selection updated")});
}

// The engine's indices 7, 3 and 5 sit at places 0, 1 and 2, so code that mixes up index and place
// fails here, while it would pass with files numbered from zero.
TEST(TorrentFileSelection, FollowsEngineIndicesThatAreNotPlacesAndCountsAsItGoes) {
  TorrentItem item;
  item.files = {TorrentFile{.index = 7, .path = "a", .length = 1, .downloadedBytes = 0, .selected = true},
                TorrentFile{.index = 3, .path = "b", .length = 1, .downloadedBytes = 0, .selected = false},
                TorrentFile{.index = 5, .path = "c", .length = 1, .downloadedBytes = 0, .selected = true}};
  TorrentFileSelection selection;
  selection.seedFrom(item);
  EXPECT_EQ(selection.selectedCount(), 2);
  // Indices come back in ascending order, not in file order, which would have been 7, 5.
  EXPECT_EQ(selection.selectedIndices(), (std::vector<int64_t>{5, 7}));
  selection.set(3, true);
  selection.set(3, true);   // twice counts once
  selection.set(42, true);  // no such file
  // Two files were selected at first and index 3 adds one. Repeating it and naming the unknown
  // index 42 leave the count at 3, so the running count moves only on a real change.
  EXPECT_EQ(selection.selectedCount(), 3);
  // This lookup takes a place, not an index: place 1 holds the file with index 3, which was just
  // selected.
  EXPECT_TRUE(selection.isSelectedAt(1));
  EXPECT_FALSE(selection.isSelected(42));
  selection.setAll(false);
  EXPECT_EQ(selection.selectedCount(), 0);
  EXPECT_TRUE(selection.selectedIndices().empty());
  // The same file count keeps the user's choice; another count takes the engine's flags again.
  selection.seedFrom(item);
  EXPECT_EQ(selection.selectedCount(), 0);
  // Dropping the last file removes index 5 and changes the count from three to two. The flags are
  // read again, and of the two files left only index 7 is marked as selected.
  item.files = std::vector<TorrentFile>(item.files.begin(), item.files.end() - 1);
  selection.seedFrom(item);
  EXPECT_EQ(selection.selectedIndices(), std::vector<int64_t>{7});
}

TEST_F(TorrentViewsTest, CancelOrEscapeInSetupRemovesTheTorrentKeepingFiles) {
  auto& page = open({twoFiles("t1")});
  auto* dialog = showTorrentDetailsDialog(&page, page.context(), torrents->state()[0], true);
  dialog->cancelButton()->click();
  ASSERT_TRUE(processUntil([&] { return engine->removes.size() == 1; }));
  // The second value tells the engine whether to delete the files, and false keeps them. The
  // dialogs opened after this use a newly built item, since a removed torrent leaves the
  // controller's list and state()[0] may no longer exist.
  EXPECT_EQ(engine->removes[0], std::make_pair(QStringLiteral("t1"), false));

  // Escape, with the focus anywhere in the dialog, is the same answer.
  dialog = showTorrentDetailsDialog(&page, page.context(), twoFiles("t1"), true);
  QPointer<TorrentDetailsDialog> guard(dialog);
  dialog->fileList()->setFocus();
  // The key is sent to the file list and not to the dialog, so the list must not swallow Escape.
  QTest::keyClick(dialog->fileList(), Qt::Key_Escape);
  ASSERT_TRUE(processUntil([&] { return engine->removes.size() == 2; }));
  EXPECT_EQ(engine->removes[1], std::make_pair(QStringLiteral("t1"), false));
  EXPECT_TRUE(guard.isNull() || guard->isClosing());

  // Outside setup mode Escape only closes.
  dialog = showTorrentDetailsDialog(&page, page.context(), twoFiles("t1"), false);
  QTest::keyClick(dialog, Qt::Key_Escape);
  // There is no event to wait for when nothing should happen. A few rounds of the loop give a
  // wrong removal the chance to show up before the count is compared.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(engine->removes.size(), 2u);
}

TEST_F(TorrentViewsTest, TorrentFileAddShowsItsOwnItemUntilListedAndDashOnceGone) {
  auto& page = open({});
  desktop->picked = PickedTorrentFile{QStringLiteral("show.torrent"), QByteArray("d4:infoe")};
  // The engine hands out this id for the add, and the report further down uses the same one. The
  // shared id is what lets the open dialog switch from its placeholder to the listed item.
  engine->nextId = QStringLiteral("f1");
  (void)pickTorrentFile(&page, page.context());
  // The dialog opens only after the asynchronous add has given an id, so it is looked up
  // repeatedly and not straight after the call.
  ASSERT_TRUE(processUntil([&] { return find<TorrentDetailsDialog>("torrent-details-dialog") != nullptr; }));
  auto* dialog = find<TorrentDetailsDialog>("torrent-details-dialog");
  EXPECT_EQ(engine->files, std::vector<QByteArray>{QByteArray("d4:infoe")});
  // Not listed yet: the placeholder it was opened with, not the missing-torrent state.
  EXPECT_EQ(dialog->shownItem().name, QStringLiteral("show.torrent"));
  EXPECT_EQ(dialog->shownItem().state, TorrentState::checking);
  EXPECT_EQ(dialog->findChild<StatusBadge*>()->label(), QStringLiteral("Checking"));
  EXPECT_TRUE(dialog->primaryButton()->isEnabled());  // no file list yet: starts everything

  auto listed = twoFiles("f1");
  report(listed);
  EXPECT_EQ(dialog->shownItem().name, QStringLiteral("Two files"));
  ASSERT_GE(fileRowOf(dialog, 1), 0);
  EXPECT_TRUE(fileShownChecked(dialog, 1));

  (void)torrents->remove(QStringLiteral("f1"));
  ASSERT_TRUE(processUntil([&] { return torrents->state().empty(); }));
  QCoreApplication::processEvents();
  // An absent id means two things: before the first listing the placeholder stays, but after a
  // listing the torrent is gone. The dialog then drops the last known item and shows a dash with
  // the error state.
  EXPECT_EQ(dialog->shownItem().name, QStringLiteral("—"));
  EXPECT_EQ(dialog->shownItem().state, TorrentState::error);
}

TEST_F(TorrentViewsTest, AddDialogPrefillsABittorrentMagnetAndOpensSetupAfterAdd) {
  auto& page = open({});
  const QString magnet = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=x");
  // The spaces and the line break imitate a careless copy; the field must hold the magnet without
  // them.
  desktop->clipboard = QStringLiteral("  ") + magnet + QStringLiteral("\n");
  engine->nextId = QStringLiteral("m1");
  (void)showAddMagnetDialog(&page, page.context());
  auto* dialog = find<AddMagnetDialog>("torrent-add-magnet-dialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->field()->text(), magnet);
  // The prefilled text is selected as a whole, so typing or pasting replaces it at once.
  EXPECT_EQ(dialog->field()->selectedText(), magnet);
  // No debrid service: no source choice.
  EXPECT_EQ(dialog->findChild<QWidget*>(QStringLiteral("torrent-source-p2p")), nullptr);
  QTest::keyClick(dialog->field(), Qt::Key_Return);
  ASSERT_TRUE(processUntil([&] { return find<TorrentDetailsDialog>("torrent-details-dialog") != nullptr; }));
  EXPECT_EQ(engine->magnets, std::vector<QString>{magnet});
  // The torrent is added paused, so that no data is fetched for files the user may leave out in
  // the setup dialog.
  EXPECT_TRUE(engine->lastPaused);
  auto* details = find<TorrentDetailsDialog>("torrent-details-dialog");
  EXPECT_EQ(details->shownItem().id, QStringLiteral("m1"));
  // A magnet brings no file list of its own, so the setup dialog shows its fetching state until
  // the metadata arrives.
  EXPECT_EQ(details->findChild<QWidget*>(QStringLiteral("torrent-details-fetching"))->isHidden(), false);
}

TEST_F(TorrentViewsTest, AddDialogIgnoresOtherClipboardTextAndAddsNothingWhenEmpty) {
  for (const char* clipboard : {"https://example.com/a.torrent", "magnet:?dn=only-a-name"}) {
    // The second text has the magnet scheme but no info hash, so the scheme alone is not enough.
    // An empty string stands for no usable magnet.
    EXPECT_EQ(magnetFromClipboard(QString::fromLatin1(clipboard)), QString()) << clipboard;
  }
  auto& page = open({});
  desktop->clipboard = QStringLiteral("magnet:?dn=only-a-name");
  const auto flow = showAddMagnetDialog(&page, page.context());
  auto* dialog = find<AddMagnetDialog>("torrent-add-magnet-dialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->field()->text().isEmpty());
  dialog->findChild<QPushButton*>(QStringLiteral("torrent-add-confirm"))->click();
  // The flow has to finish even though nothing was added; a caller waiting on it would otherwise
  // hang. An empty field is no error either, so no notice appears.
  ASSERT_TRUE(testing_support::awaitFinished(flow));
  EXPECT_TRUE(engine->magnets.empty());
  EXPECT_TRUE(notices.empty());
}

TEST_F(TorrentViewsTest, FailedAddShowsTheAddFailedNotice) {
  auto& page = open({});
  // This is the engine's own wording. The notice expected at the end has the app's localized
  // reason in its place, so the raw text must not reach the user.
  engine->initFailure = "Phiên torrent chưa được khởi tạo";
  // The activation already started the session; a fresh controller has to start it again.
  TorrentControllerServices services{
      .resolveSaveDir = [this] { return QtFuture::makeReadyFuture(dir.path()); },
      .applicationSupportFolder = [this] { return dir.path(); },
      .storedRateLimits =
          [] {
            return std::pair<qint64, qint64>{0, 0};
          },
      .httpClient = {},
      .log = [](const QString&) {},
  };
  TorrentController fresh(engine, std::move(services));
  auto context = std::make_shared<TorrentViewContext>(*page.context());
  // Only the controller differs from the fixture's context. The notices still arrive in the
  // fixture's list, where the test reads them.
  auto failing = std::make_shared<TorrentViewContext>(TorrentViewContext{.torrents = fresh,
                                                                         .l10n = context->l10n,
                                                                         .debrid = context->debrid,
                                                                         .desktop = context->desktop,
                                                                         .notify = context->notify,
                                                                         .message = context->message});
  desktop->picked = PickedTorrentFile{QStringLiteral("x.torrent"), QByteArray("x")};
  const auto flow = pickTorrentFile(&page, failing);
  ASSERT_TRUE(testing_support::awaitFinished(flow));
  EXPECT_EQ(notices, std::vector<QString>{
                         QStringLiteral("Couldn't add torrent: The torrent engine could not start.")});
}

TEST_F(TorrentViewsTest, OpenTorrentFileButtonClosesTheDialogAndRunsTheFilePath) {
  auto& page = open({});
  desktop->picked = PickedTorrentFile{QStringLiteral("season.torrent"), QByteArray("d4:infoe")};
  (void)showAddMagnetDialog(&page, page.context());
  auto* dialog = find<AddMagnetDialog>("torrent-add-magnet-dialog");
  ASSERT_NE(dialog, nullptr);
  dialog->findChild<QPushButton*>(QStringLiteral("torrent-add-file-button"))->click();
  // Closing is checked before the event loop runs again, so the dialog has to begin closing within
  // the click itself and not after the file has been added.
  EXPECT_TRUE(dialog->isClosing());
  ASSERT_TRUE(processUntil([&] { return find<TorrentDetailsDialog>("torrent-details-dialog") != nullptr; }));
  EXPECT_EQ(engine->files.size(), 1u);
  EXPECT_TRUE(engine->magnets.empty());
}

// A connected service that takes magnets only when told to.
class ScriptedDebridRoute final : public TorrentDebridRoute {
 public:
  // This name ends up in the source chip's label and in the notice after a successful handover.
  std::optional<QString> firstConnectedDebridName() const override { return QStringLiteral("TorBox"); }
  bool torrentViaDebrid() const override { return true; }
  QFuture<bool> maybeAddMagnetViaDebrid(const QString& magnet) override {
    // The offer is recorded before the answer, so a declined magnet counts as offered too.
    offered.push_back(magnet);
    return QtFuture::makeReadyFuture(takes);
  }
  QWidget* createDebridSection(QWidget*) override { return nullptr; }
  bool takes = false;
  std::vector<QString> offered;
};

TEST_F(TorrentViewsTest, DebridChoiceRoutesTheMagnetAndFallsBackToTheSession) {
  auto& page = open({});
  auto route = std::make_shared<ScriptedDebridRoute>();
  // The context is copied before the route is put in, which leaves the page's own context without
  // a debrid service.
  auto context = std::make_shared<TorrentViewContext>(*page.context());
  context->debrid = route;
  const QString magnet = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
  // Both counts are running totals over all cases, not per case. The offers go 1, 2, 2 and the
  // adds 0, 1, 2: the declined magnet raises both, and the P2P one raises only the adds. A null
  // notice means that notices are not checked.
  struct Case {
    const char* chip;
    bool takes;
    std::size_t offered;
    std::size_t added;
    const char* notice;
  };
  const Case cases[] = {
      {"torrent-source-debrid", true, 1, 0, "Added to TorBox — preparing in the Torrent tab…"},
      {"torrent-source-debrid", false, 2, 1, nullptr},  // declined: the app's session takes it
      {"torrent-source-p2p", true, 2, 2, nullptr},      // P2P never asks the service
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    route->takes = c.takes;
    notices.clear();
    // The total before this case tells whether the engine should receive the magnet now, and so
    // whether a setup dialog will open. In the last case it is 1 and the expected total is 2, so
    // one is awaited.
    const std::size_t addedBefore = engine->magnets.size();
    const auto flow = showAddMagnetDialog(&page, context);
    auto* dialog = find<AddMagnetDialog>("torrent-add-magnet-dialog");
    ASSERT_NE(dialog, nullptr);
    auto* debridChip = dialog->findChild<KitPill*>(QStringLiteral("torrent-source-debrid"));
    ASSERT_NE(debridChip, nullptr);
    EXPECT_EQ(debridChip->label(), QStringLiteral("Debrid (TorBox)"));
    // The chip is clicked in every case, so the outcome does not hang on which source is
    // preselected or was used last.
    QTest::mouseClick(dialog->findChild<KitPill*>(QString::fromLatin1(c.chip)), Qt::LeftButton);
    dialog->field()->setText(magnet);
    dialog->findChild<QPushButton*>(QStringLiteral("torrent-add-confirm"))->click();
    // A magnet that reached the app's session opens the setup dialog; closing it ends the flow.
    if (c.added > addedBefore) {
      ASSERT_TRUE(
          processUntil([&] { return find<TorrentDetailsDialog>("torrent-details-dialog") != nullptr; }));
      find<TorrentDetailsDialog>("torrent-details-dialog")->dismiss();
    }
    ASSERT_TRUE(testing_support::awaitFinished(flow));
    EXPECT_EQ(route->offered.size(), c.offered);
    EXPECT_EQ(engine->magnets.size(), c.added);
    if (c.notice) EXPECT_EQ(notices, std::vector<QString>{QString::fromUtf8(c.notice)});
    // Deferred deletes are not handled by an ordinary processEvents call at this level. Without
    // this flush, the next case's lookup by name could find a closed dialog from this one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace
}  // namespace kestrin::torrent::views_testing
