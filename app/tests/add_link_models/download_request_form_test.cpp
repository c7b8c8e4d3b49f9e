/*
 * Drives the single-download dialog's form from its opening parameters through edits to
 * submission, then on to the options given to the download controller. Edits return a new form, so
 * a test can branch several scenarios from one starting form and detect a refused edit by
 * equality. Submit returns both an optional selection and a form, because a failed attempt has to
 * carry its error message back to the dialog. The last tests cover the neighbouring steps: turning
 * a selection into add or predownload options, and building the opening parameters from a link and
 * the settings.
 */
#include "download/screen/add_link/download_request_form.h"
#include "l10n/lookup_app_l10n.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

// The baseline is a resumable 10 MiB video with connection choice and temporary saving available,
// so each test changes only the field it is about. It is not an archive, which matters for the
// extraction test.
DownloadRequestDialogParams baseParams() {
  DownloadRequestDialogParams params;
  params.fileName = "movie.mkv";
  params.url = "https://a.example/movie.mkv";
  params.defaultDirectory = "/home/me/Downloads";
  params.totalBytes = 10 * 1024 * 1024;
  params.supportsResume = true;
  params.allowConnectionChoice = true;
  params.temporaryDirectory = "/home/me/Downloads/Kestrin/Temp";
  params.tempRetentionDays = 7;
  return params;
}

class DownloadRequestFormTest : public ::testing::Test {
 protected:
  AppL10n l10n = lookupAppL10n("en");
  DownloadRequestForm form = DownloadRequestForm::opening(baseParams());

  // Uses EXPECT with a default value because a googletest ASSERT can't be used in a function that
  // returns a value. A refused submit therefore marks the test as failed and goes on with an empty
  // selection instead of dereferencing an empty optional.
  DownloadRequestSelection submitted(const DownloadRequestForm& f) {
    const auto outcome = f.submit(l10n);
    EXPECT_TRUE(outcome.selection);
    return outcome.selection.value_or(DownloadRequestSelection{});
  }
};

TEST_F(DownloadRequestFormTest, OpensInTheDetectedCategoryFolderReadyToDownloadNow) {
  EXPECT_EQ(form.category(), DownloadCategory::videos);
  // The folder is built from the default directory, an application folder and the category. The
  // .mkv extension selects Videos, which also becomes the submitted tag below.
  EXPECT_EQ(form.directoryText(), "/home/me/Downloads/Kestrin/Videos");
  EXPECT_EQ(form.targetPath(), "/home/me/Downloads/Kestrin/Videos/movie.mkv");
  EXPECT_EQ(form.startMode(), DownloadStartMode::downloadNow);
  EXPECT_EQ(form.startModeLabel(l10n), "Download now");
  EXPECT_EQ(form.primaryButtonLabel(l10n), "Download");
  EXPECT_EQ(form.scheduleLabel(l10n), "Pick Time");
  EXPECT_EQ(form.noticeText(l10n), "");
  EXPECT_EQ(form.sizeLabel(l10n), "10.0 MB");
  EXPECT_EQ(form.extensionLabel(), "MKV");

  const DownloadRequestSelection selection = submitted(form);
  EXPECT_EQ(selection.destinationDirectory, "/home/me/Downloads/Kestrin/Videos");
  EXPECT_EQ(selection.fileName, "movie.mkv");
  // Zero means that no particular thread count was picked. It is submitted as zero, not as one
  // connection.
  EXPECT_EQ(selection.preferredConnectionCount, 0);
  EXPECT_EQ(selection.tag, QString("Videos"));
  EXPECT_FALSE(selection.isTemporary);
  EXPECT_EQ(selection.scheduledAt, std::nullopt);
}

// One row per starting thread count. The count shown, the highlighted pill and the count submitted
// are kept apart because they can differ.
struct ThreadCase {
  const char* label;
  std::optional<qint64> preset;
  bool allowChoice;
  bool resumes;
  qint64 shown;
  // Empty when the count matches none of the offered pills.
  std::optional<qint64> pill;
  qint64 submittedCount;
};

// Inherits the form fixture for its submit helper and adds the parameter interface that TEST_P
// needs.
class ThreadPresetTest : public DownloadRequestFormTest, public ::testing::WithParamInterface<ThreadCase> {};

TEST_P(ThreadPresetTest, NormalisesThePresetAndSubmitsIt) {
  const ThreadCase& c = GetParam();
  DownloadRequestDialogParams params = baseParams();
  params.initialPreferredConnectionCount = c.preset;
  params.allowConnectionChoice = c.allowChoice;
  params.supportsResume = c.resumes;
  const DownloadRequestForm opened = DownloadRequestForm::opening(params);
  EXPECT_EQ(opened.selectedThreads(), c.shown);
  EXPECT_EQ(opened.selectedThreadPill(), c.pill);
  EXPECT_EQ(submitted(opened).preferredConnectionCount, c.submittedCount);
}

// Nonzero presets are clamped to 1 through 32, so -5 becomes 1 and 40 becomes 32, while 0 is kept.
// A count of 3 is valid but highlights no pill. Without resume or without the choice, the form
// still shows 8 but submits 1. The labels become test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Presets, ThreadPresetTest,
                         ::testing::Values(ThreadCase{"None", std::nullopt, true, true, 0, 0, 0},
                                           ThreadCase{"Zero", 0, true, true, 0, 0, 0},
                                           ThreadCase{"Negative", -5, true, true, 1, 1, 1},
                                           ThreadCase{"OffPreset", 3, true, true, 3, std::nullopt, 3},
                                           ThreadCase{"TooMany", 40, true, true, 32, 32, 32},
                                           ThreadCase{"NoResume", 8, true, false, 8, 8, 1},
                                           ThreadCase{"NoChoice", 8, false, true, 8, 8, 1}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(DownloadRequestFormTest, ThreadPillsOnlyActWhenTheChoiceIsOffered) {
  EXPECT_EQ(form.withThreads(16).selectedThreads(), 16);
  DownloadRequestDialogParams params = baseParams();
  // Lack of resume support alone locks the pills, even though allowConnectionChoice is still true
  // in the base parameters.
  params.supportsResume = false;
  const DownloadRequestForm single = DownloadRequestForm::opening(params);
  EXPECT_FALSE(single.canSelectThreads());
  EXPECT_EQ(single.withThreads(16), single);
  EXPECT_EQ(single.noticeText(l10n), "no resume");
}

TEST_F(DownloadRequestFormTest, CategoryMovesTheFolderUntilOneIsEditedOrChosen) {
  struct Case {
    const char* label;
    DownloadRequestForm before;
    QString folderAfterCategory;
  };
  // The folder follows the category until the user takes it over by typing or by picking one. A
  // cancelled chooser and an empty result do not count as taking over, so Music still moves the
  // folder in those two cases.
  const Case cases[] = {
      {"untouched", form, "/home/me/Downloads/Kestrin/Music"},
      {"edited", form.withDirectoryText("/data/mine"), "/data/mine"},
      {"chosen", form.folderPickStarted().folderPickEnded(QString("/picked")), "/picked"},
      {"chooser cancelled", form.folderPickStarted().folderPickEnded(std::nullopt),
       "/home/me/Downloads/Kestrin/Music"},
      {"chooser gave empty", form.folderPickStarted().folderPickEnded(QString()),
       "/home/me/Downloads/Kestrin/Music"},
  };
  for (const Case& c : cases) {
    const DownloadRequestForm after = c.before.withCategory(DownloadCategory::music);
    EXPECT_EQ(after.directoryText(), c.folderAfterCategory) << c.label;
    // Every ending of the chooser must clear the picking state, or the folder button would stay
    // disabled.
    EXPECT_FALSE(after.pickingFolder()) << c.label;
    // The tag follows the category even where the folder no longer does.
    EXPECT_EQ(submitted(after).tag, QString("Music")) << c.label;
  }
}

TEST_F(DownloadRequestFormTest, TemporaryModeSwapsTheFolderAndRestoresIt) {
  // Starts from a typed folder so that restoring it can be told apart from recomputing the
  // category folder.
  const DownloadRequestForm edited = form.withDirectoryText("/data/mine");
  const DownloadRequestForm temporary = edited.withTemporary(true);
  EXPECT_EQ(temporary.directoryText(), "/home/me/Downloads/Kestrin/Temp");
  EXPECT_FALSE(temporary.directoryEditable());
  // The folder is fixed in temporary mode, so typed text is dropped and does not surface after
  // leaving the mode.
  EXPECT_EQ(temporary.withDirectoryText("/elsewhere"), temporary);
  EXPECT_EQ(temporary.temporaryNotice(l10n), "Auto-deletes in 7 days");
  EXPECT_TRUE(submitted(temporary).isTemporary);
  EXPECT_EQ(submitted(temporary).destinationDirectory, "/home/me/Downloads/Kestrin/Temp");

  // A category change while temporary leaves both folders alone.
  const DownloadRequestForm back = temporary.withCategory(DownloadCategory::pictures).withTemporary(false);
  EXPECT_EQ(back.directoryText(), "/data/mine");
  EXPECT_EQ(back.temporaryNotice(l10n), "");
  EXPECT_FALSE(submitted(back).isTemporary);
  EXPECT_EQ(submitted(back).tag, QString("Pictures"));

  // Untouched: back to the category folder of the moment.
  EXPECT_EQ(form.withTemporary(true).withTemporary(false).directoryText(),
            "/home/me/Downloads/Kestrin/Videos");
  // Turning the mode off when it is already off must not touch the folder or mark it as edited.
  EXPECT_EQ(form.withTemporary(false), form);
}

TEST_F(DownloadRequestFormTest, WithoutTemporaryFolderTheModeIsNotOffered) {
  DownloadRequestDialogParams params = baseParams();
  // Spaces rather than an empty string show that a blank path counts as no temporary folder.
  params.temporaryDirectory = "   ";
  const DownloadRequestForm opened = DownloadRequestForm::opening(params);
  EXPECT_FALSE(opened.canSaveTemporary());
  EXPECT_EQ(opened.withTemporary(true), opened);
  EXPECT_FALSE(submitted(opened.withTemporary(true)).isTemporary);
}

TEST_F(DownloadRequestFormTest, FolderChosenAfterTemporaryModeBeganIsKeptForNormalMode) {
  // The chooser may still be open while the user switches mode, so its answer can arrive in a
  // different mode from the one it started in.
  const DownloadRequestForm picking = form.folderPickStarted();
  EXPECT_FALSE(picking.folderButtonEnabled());
  const DownloadRequestForm ended = picking.withTemporary(true).folderPickEnded(QString("/picked"));
  // The late answer must not replace the temporary folder on screen. It is stored and appears only
  // once normal mode returns.
  EXPECT_EQ(ended.directoryText(), "/home/me/Downloads/Kestrin/Temp");
  EXPECT_EQ(ended.withTemporary(false).directoryText(), "/picked");
}

TEST_F(DownloadRequestFormTest, SubmitValidation) {
  struct Case {
    const char* label;
    QString name;
    QString folder;
    bool closes;
    std::optional<QString> error;
    QString submittedName;
  };
  // A blank name reports an error, and does so even when the folder is blank too. A blank folder
  // alone keeps the dialog open without a message. A name of dots is not blank, so it passes the
  // check and then cleans to nothing usable, which gives the default name.
  const Case cases[] = {
      {"empty name", "   ", "/out", false, QString("Invalid file name"), ""},
      {"blank folder", "a.zip", "  ", false, std::nullopt, ""},
      {"empty name and folder", "", "", false, QString("Invalid file name"), ""},
      {"reserved characters", " a:b?.zip ", " /out ", true, std::nullopt, "a_b_.zip"},
      {"only dots", "...", "/out", true, std::nullopt, "download.bin"},
  };
  for (const Case& c : cases) {
    // The name is set before the folder, and neither step validates; errors appear only from
    // submit.
    const DownloadRequestForm filled = form.withFileNameText(c.name).withDirectoryText(c.folder);
    const auto outcome = filled.submit(l10n);
    EXPECT_EQ(outcome.selection.has_value(), c.closes) << c.label;
    EXPECT_EQ(outcome.form.fileNameError(), c.error) << c.label;
    if (outcome.selection) {
      EXPECT_EQ(outcome.selection->fileName, c.submittedName) << c.label;
      EXPECT_EQ(outcome.selection->destinationDirectory, "/out") << c.label;
    }
  }
}

TEST_F(DownloadRequestFormTest, ReservedCharactersAreShownCleanWhileTheFieldKeepsTheText) {
  // Cleaning applies to the displayed name and target path but not to the editable text. Rewriting
  // the field would change what the user is typing.
  const DownloadRequestForm typed = form.withFileNameText("a:b?.zip");
  EXPECT_EQ(typed.fileNameText(), "a:b?.zip");
  EXPECT_EQ(typed.shownFileName(), "a_b_.zip");
  EXPECT_EQ(typed.targetPath(), "/home/me/Downloads/Kestrin/Videos/a_b_.zip");
}

TEST_F(DownloadRequestFormTest, AnEditClearsTheNameError) {
  // The error lives in the form returned by submit, not in the one submit was called on, so the
  // test has to keep the returned form.
  const DownloadRequestForm failed = form.withFileNameText("").submit(l10n).form;
  ASSERT_TRUE(failed.fileNameError());
  // Editing the folder also clears the name error, although the name is still empty. The next
  // submit would report it again.
  EXPECT_EQ(failed.withDirectoryText("/x").fileNameError(), std::nullopt);
  EXPECT_EQ(failed.withFileNameText("b").fileNameError(), std::nullopt);
}

TEST_F(DownloadRequestFormTest, AutoExtractOnlyForArchives) {
  DownloadRequestDialogParams params = baseParams();
  // The setting is on from the start, yet it has no effect until the file is also marked as an
  // archive. For an archive the user can still switch it off.
  params.initialAutoExtract = true;
  EXPECT_FALSE(submitted(DownloadRequestForm::opening(params)).autoExtract);
  params.isArchive = true;
  EXPECT_TRUE(submitted(DownloadRequestForm::opening(params)).autoExtract);
  EXPECT_FALSE(submitted(DownloadRequestForm::opening(params).withAutoExtract(false)).autoExtract);
}

TEST_F(DownloadRequestFormTest, ScheduleRefusesPastTimesAndGoesWithTheStartMode) {
  // The current time is passed in rather than read from the clock, which keeps the past check
  // repeatable on any day.
  const QDateTime now(QDate(2026, 3, 7), QTime(9, 0));
  const QDateTime later(QDate(2026, 3, 7), QTime(9, 5));
  const auto past = form.withPickedTime(now.addSecs(-60), now);
  EXPECT_TRUE(past.rejectedAsPast);
  EXPECT_EQ(past.form, form);
  // A cancelled picker leaves the form as it was.
  EXPECT_EQ(form.withPickedTime(std::nullopt, now).form, form);

  const auto chosen = form.withPickedTime(later, now);
  EXPECT_FALSE(chosen.rejectedAsPast);
  EXPECT_EQ(chosen.form.scheduleLabel(l10n), "2026-03-07 09:05");
  // Changing the start mode keeps the chosen time, so a queued download can carry a schedule as
  // well.
  const DownloadRequestForm queued = chosen.form.withStartMode(DownloadStartMode::queueOnly);
  EXPECT_EQ(queued.startModeLabel(l10n), "Add to queue");
  EXPECT_EQ(queued.primaryButtonLabel(l10n), "Add to queue");
  const DownloadRequestSelection selection = submitted(queued);
  EXPECT_EQ(selection.scheduledAt, later);
  EXPECT_EQ(selection.startMode, DownloadStartMode::queueOnly);
  // A past choice keeps the previous one.
  EXPECT_EQ(chosen.form.withPickedTime(now.addSecs(-1), now).form.scheduledAt(), later);
  EXPECT_EQ(chosen.form.withScheduleCleared().scheduledAt(), std::nullopt);
}

TEST_F(DownloadRequestFormTest, UnknownSizeAndNoResumeNotesInOrder) {
  DownloadRequestDialogParams params = baseParams();
  // A negative size is displayed as unknown instead of being formatted as a number.
  params.totalBytes = -1;
  params.supportsResume = false;
  const DownloadRequestForm opened = DownloadRequestForm::opening(params);
  EXPECT_EQ(opened.sizeLabel(l10n), "Unknown");
  EXPECT_EQ(opened.resumeLabel(l10n), "Not supported");
  // The size note comes first and the parts are joined by a middle dot. With neither condition the
  // notice is empty, as the opening test checks.
  EXPECT_EQ(opened.noticeText(l10n), "unknown size · no resume");
}

TEST_F(DownloadRequestFormTest, SelectionReachesTheControllerWithAllEightChoices) {
  // These values are matched to fields by position, so reordering the members of the selection
  // would silently change this test or stop it compiling.
  const DownloadRequestSelection selection{"/out",
                                           "a.zip",
                                           4,
                                           DownloadStartMode::queueOnly,
                                           QString("Compressed"),
                                           QDateTime(QDate(2027, 1, 1), QTime(8, 0)),
                                           true,
                                           true};
  const QString hash = "d41d8cd98f00b204e9800998ecf8427e";
  // The checksum is a separate argument because the selection has no such field. The value only
  // has to arrive unchanged.
  const AddDownloadOptions options = addDownloadOptionsFor(selection, hash);
  EXPECT_EQ(options.destinationDirectory, QString("/out"));
  EXPECT_EQ(options.fileNameOverride, QString("a.zip"));
  EXPECT_EQ(options.preferredConnectionCount, 4);
  EXPECT_EQ(options.startMode, DownloadStartMode::queueOnly);
  EXPECT_EQ(options.tag, QString("Compressed"));
  EXPECT_EQ(options.scheduledAt, selection.scheduledAt);
  EXPECT_TRUE(options.isTemporary);
  EXPECT_TRUE(options.autoExtract);
  EXPECT_EQ(options.expectedChecksum, hash);
  // A single download asks about duplicates, whereas a batch skips them.
  EXPECT_EQ(options.duplicateAction, DuplicateDownloadAction::ask);

  // The same choices must survive the other route, where the transfer has already begun. Passing
  // no checksum has to leave it unset.
  const PredownloadChoices choices = predownloadChoicesFor(selection, std::nullopt);
  EXPECT_EQ(choices.destinationDirectory, QString("/out"));
  EXPECT_EQ(choices.fileName, QString("a.zip"));
  EXPECT_EQ(choices.preferredConnectionCount, 4);
  EXPECT_EQ(choices.startMode, DownloadStartMode::queueOnly);
  EXPECT_EQ(choices.tag, QString("Compressed"));
  EXPECT_EQ(choices.scheduledAt, selection.scheduledAt);
  EXPECT_TRUE(choices.isTemporary);
  EXPECT_TRUE(choices.autoExtract);
  EXPECT_EQ(choices.expectedChecksum, std::nullopt);
}

// The settings are shared by both halves, so differences in the results come from the inputs.
TEST(AddLinkDialogParams, FromProbeOrFromTheLinkAlone) {
  AppSettings::Fields fields;
  fields.maxConnectionsPerDownload = 8;
  fields.compactDownloadsUi = true;
  fields.autoExtractArchives = true;
  fields.tempRetentionDays = 5;
  const AppSettings settings(fields);

  AddLinkDialogInputs unprobed;
  unprobed.downloadAddress = "https://a.example/live/index.m3u8";
  unprobed.trimmedLink = unprobed.downloadAddress;
  unprobed.fileName = "index.mp4";
  unprobed.defaultDirectory = "/dl";
  unprobed.temporaryDirectory = "/dl/Kestrin/Temp";
  // One pixel below the width at which the compact layout starts. The setting is on, so the width
  // is what keeps it off here.
  unprobed.windowWidth = 759;
  const DownloadRequestDialogParams playlist = addLinkDialogParams(unprobed, settings);
  EXPECT_EQ(playlist.url, "https://a.example/live/index.m3u8");
  EXPECT_EQ(playlist.totalBytes, 0);
  EXPECT_FALSE(playlist.supportsResume);
  EXPECT_FALSE(playlist.allowConnectionChoice);
  // The setting of 8 connections is not offered as a preset when the link cannot be split.
  EXPECT_EQ(playlist.initialPreferredConnectionCount, std::nullopt);
  EXPECT_FALSE(playlist.compact);
  EXPECT_FALSE(playlist.isArchive);
  EXPECT_EQ(playlist.tempRetentionDays, 5);

  // The copy keeps the playlist link on purpose. The results below show that metadata wins over
  // the link for the address, size and connection choice.
  AddLinkDialogInputs probed = unprobed;
  DownloadMetadata metadata;
  metadata.finalUrl = "https://cdn.example/final/a.zip";
  metadata.totalBytes = 1234;
  metadata.supportsResume = true;
  probed.metadata = metadata;
  probed.fileName = "a.zip";
  probed.windowWidth = 760;
  const DownloadRequestDialogParams file = addLinkDialogParams(probed, settings);
  EXPECT_EQ(file.url, "https://cdn.example/final/a.zip");
  EXPECT_EQ(file.totalBytes, 1234);
  EXPECT_TRUE(file.allowConnectionChoice);
  EXPECT_EQ(file.initialPreferredConnectionCount, 8);
  EXPECT_TRUE(file.compact);
  EXPECT_TRUE(file.isArchive);
  EXPECT_TRUE(file.initialAutoExtract);
  EXPECT_EQ(file.sourceLabel, std::nullopt);
}

}  // namespace
}  // namespace kestrin
