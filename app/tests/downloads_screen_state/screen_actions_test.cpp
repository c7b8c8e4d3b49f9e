// The screen's actions over a real controller on fake time with a scripted engine, a real
// history file and real files; the dialogs, the desktop and the notices are stand-ins that
// answer as the user would.
#include "../download_controller/controller_fixture.h"

#include "core/preferences_store.h"
#include "core/secure_store.h"
#include "download/screen/downloads_screen_actions.h"
#include "download/screen/downloads_screen_state.h"
#include "settings/settings_controller.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <deque>

using namespace std::chrono_literals;

namespace kestrin::controller_test {
namespace {

template <class T>
QFuture<T> ready(T value) {
  QPromise<T> p;
  p.start();
  p.addResult(std::move(value));
  p.finish();
  return p.future();
}

// Answers every dialog from a queue the test fills; an empty queue is a dismissal.
class ScriptedDialogs final : public DownloadsScreenDialogs {
 public:
  QFuture<bool> confirmDeleteFile(const DownloadItem& item) override {
    deleteAsked.push_back(item.id());
    return ready(pop(confirms, false));
  }
  QFuture<std::optional<bool>> confirmBulk(const BulkConfirmation& texts) override {
    bulkAsked.push_back(texts);
    if (pendingBulk) return pendingBulk->future();
    return ready(pop(bulkAnswers, std::optional<bool>()));
  }
  QFuture<std::optional<QString>> askFileName(const QString& current) override {
    fileNameAsked.push_back(current);
    return ready(pop(names, std::optional<QString>()));
  }
  QFuture<std::optional<qint64>> pickSpeedLimit(const std::vector<SpeedLimitChoice>& choices) override {
    limitChoices = choices;
    return ready(pop(limits, std::optional<qint64>()));
  }
  QFuture<std::optional<QString>> askExpectedChecksum(const QString& current) override {
    checksumAsked.push_back(current);
    return ready(pop(checksums, std::optional<QString>()));
  }
  QFuture<std::optional<QDateTime>> pickScheduleTime(const QDateTime& preset) override {
    presets.push_back(preset);
    return ready(pop(times, std::optional<QDateTime>()));
  }
  void openAddUrlDialog() override { ++addUrlOpened; }
  void openBatchAdd(const QString& lines) override { batches.push_back(lines); }
  QFuture<void> showDetails(const QString& id) override {
    details.push_back(id);
    return readyFuture();
  }

  template <class T>
  static T pop(std::deque<T>& queue, T otherwise) {
    if (queue.empty()) return otherwise;
    T v = queue.front();
    queue.pop_front();
    return v;
  }

  std::deque<bool> confirms;
  std::deque<std::optional<bool>> bulkAnswers;
  std::shared_ptr<QPromise<std::optional<bool>>> pendingBulk;
  std::deque<std::optional<QString>> names;
  std::deque<std::optional<qint64>> limits;
  std::deque<std::optional<QString>> checksums;
  std::deque<std::optional<QDateTime>> times;

  std::vector<QString> deleteAsked;
  std::vector<BulkConfirmation> bulkAsked;
  std::vector<QString> fileNameAsked;
  std::vector<SpeedLimitChoice> limitChoices;
  std::vector<QString> checksumAsked;
  std::vector<QDateTime> presets;
  int addUrlOpened = 0;
  std::vector<QString> batches;
  std::vector<QString> details;
};

class FakeDesktop final : public DownloadsScreenDesktop {
 public:
  void setClipboardText(const QString& text) override { clipboard = text; }
  QFuture<FileOpenOutcome> openFile(const QString& path) override {
    opened.push_back(path);
    return ready(openOutcome);
  }
  QFuture<ChildProcessResult> openContainingFolder(const QString& path) override {
    revealed.push_back(path);
    return ready(revealResult);
  }
  QString clipboard;
  FileOpenOutcome openOutcome{true, {}};
  ChildProcessResult revealResult{.started = true, .exitCode = 0};
  std::vector<QString> opened;
  std::vector<QString> revealed;
};

struct ShownNotice {
  QString message;
  KestrinNoticeType type;
  friend bool operator==(const ShownNotice&, const ShownNotice&) = default;
  friend std::ostream& operator<<(std::ostream& out, const ShownNotice& n) {
    return out << static_cast<int>(n.type) << ": " << n.message.toStdString();
  }
};

class RecordingNotices final : public DownloadsNoticeSink {
 public:
  void showNotice(const QString& message, KestrinNoticeType type) override {
    shown.push_back({message, type});
  }
  std::vector<ShownNotice> shown;
};

class NoStartup final : public WindowsStartupService {};

class ScreenActionsTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    preferences = std::make_unique<JsonFilePreferencesStore>(dir.filePath("preferences.json"));
    settingsController = std::make_unique<SettingsController>(*preferences, secure, startup);
    screen = std::make_unique<DownloadsScreenState>(*controller, *settingsController);
    makeActions();
  }
  void TearDown() override {
    actions.reset();
    screen.reset();
    ControllerTest::TearDown();
  }
  void makeActions() {
    actions = std::make_unique<DownloadsScreenActions>(DownloadsScreenActions::Services{
        .controller = controller.get(),
        .screen = screen.get(),
        .notices = &notices,
        .dialogs = &dialogs,
        .desktop = &desktop,
        .settings = settingsController.get(),
        .clock = &clock,
        .l10n = [] { return AppL10n(L10nLanguage::en); },
    });
  }
  // A row as the screen drew it last.
  DownloadItem row(const QString& id) const {
    for (const auto& i : screen->state().all)
      if (i.id() == id) return i;
    ADD_FAILURE() << "no row " << id.toStdString();
    return screen->state().all.front();
  }
  std::vector<ShownNotice> noticesShown() const { return notices.shown; }
  static ShownNotice error(const QString& m) { return {m, KestrinNoticeType::error}; }
  static ShownNotice success(const QString& m) { return {m, KestrinNoticeType::success}; }
  static ShownNotice info(const QString& m) { return {m, KestrinNoticeType::info}; }

  InMemorySecureStore secure;
  NoStartup startup;
  std::unique_ptr<JsonFilePreferencesStore> preferences;
  std::unique_ptr<SettingsController> settingsController;
  std::unique_ptr<DownloadsScreenState> screen;
  ScriptedDialogs dialogs;
  FakeDesktop desktop;
  RecordingNotices notices;
  std::unique_ptr<DownloadsScreenActions> actions;
};

TEST_F(ScreenActionsTest, DeletingFromARowDeletesEvenAFinishedFile) {
  auto done = storedItem("done", DownloadStatus::completed);
  auto kept = storedItem("kept", DownloadStatus::completed, 1);
  seedAndLoad({done, kept});
  writeFile(done.destinationPath());
  writeFile(kept.destinationPath());

  auto refused = actions->deleteWithConfirmation(row("kept"));  // dismissed
  finish(refused);
  EXPECT_FALSE(refused.result());
  EXPECT_TRUE(QFileInfo::exists(kept.destinationPath()));
  EXPECT_TRUE(item("kept"));

  dialogs.confirms.push_back(true);
  auto confirmed = actions->deleteWithConfirmation(row("done"));
  finish(confirmed);
  EXPECT_TRUE(confirmed.result());
  EXPECT_FALSE(item("done"));
  EXPECT_FALSE(storedRow("done"));
  EXPECT_FALSE(QFileInfo::exists(done.destinationPath()));
  EXPECT_EQ(dialogs.deleteAsked, (std::vector<QString>{"kept", "done"}));
}

TEST_F(ScreenActionsTest, ClearingCompletedKeepsTheirFilesAndSaysSo) {
  auto a = storedItem("a", DownloadStatus::completed);
  auto b = storedItem("b", DownloadStatus::completed, 1);
  seedAndLoad({a, b, storedItem("c", DownloadStatus::paused, 2)});
  writeFile(a.destinationPath());
  writeFile(b.destinationPath());

  finish(actions->deleteCompletedWithConfirmation());  // dismissed
  EXPECT_EQ(controller->state().size(), 3u);
  EXPECT_TRUE(noticesShown().empty());

  dialogs.bulkAnswers.push_back(true);
  finish(actions->deleteCompletedWithConfirmation());
  ASSERT_EQ(dialogs.bulkAsked.size(), 2u);
  EXPECT_EQ(dialogs.bulkAsked[1],
            (BulkConfirmation{
                "Clear completed downloads from the list?",
                "This only removes 2 completed downloads from the app list. Downloaded files stay on disk.",
                "Clear list"}));
  ASSERT_EQ(controller->state().size(), 1u);
  EXPECT_EQ(controller->state().front().id(), "c");
  EXPECT_TRUE(QFileInfo::exists(a.destinationPath()) && QFileInfo::exists(b.destinationPath()));
  EXPECT_EQ(noticesShown(), (std::vector{success("Completed downloads cleared from the list")}));
}

TEST_F(ScreenActionsTest, DeletingSelectedRowsKeepsFinishedFilesAndEmptiesTheSelection) {
  auto done = storedItem("done", DownloadStatus::completed);
  auto broken = storedItem("broken", DownloadStatus::failed, 1);
  seedAndLoad({done, broken, storedItem("other", DownloadStatus::paused, 2)});
  writeFile(done.destinationPath());
  writeFile(broken.destinationPath());
  writeFile(broken.destinationPath() + ".kestrin.part");
  screen->toggleSelection("done", true);
  screen->toggleSelection("broken", true);
  screen->toggleSelection("hidden-and-gone", true);

  dialogs.bulkAnswers.push_back(true);
  finish(actions->deleteSelectedWithConfirmation());
  EXPECT_EQ(
      dialogs.bulkAsked.back().body,
      "This will stop and remove the 2 selected downloads from the list. Incomplete files and temporary "
      "artifacts are deleted from disk; completed files stay on disk.");
  EXPECT_EQ(dialogs.bulkAsked.back().confirmLabel, "Delete");
  EXPECT_FALSE(item("done"));
  EXPECT_FALSE(item("broken"));
  EXPECT_TRUE(item("other"));
  EXPECT_TRUE(QFileInfo::exists(done.destinationPath()));
  EXPECT_FALSE(QFileInfo::exists(broken.destinationPath()));
  EXPECT_FALSE(QFileInfo::exists(broken.destinationPath() + ".kestrin.part"));
  EXPECT_TRUE(screen->state().choices.selection.selectedIds.isEmpty()) << "hidden ids go too";
  EXPECT_TRUE(noticesShown().empty());
}

TEST_F(ScreenActionsTest, SchedulingAllNeedsAnUnfinishedDownloadAndAFutureTime) {
  seedAndLoad({storedItem("done", DownloadStatus::completed)});
  finish(actions->scheduleAllDownloads());
  EXPECT_TRUE(dialogs.presets.empty()) << "the picker does not open";
  EXPECT_EQ(noticesShown(), (std::vector{error("No active downloads to schedule")}));

  seedAndLoad({storedItem("q", DownloadStatus::queued, 1), storedItem("f", DownloadStatus::failed, 2),
               storedItem("x", DownloadStatus::cancelled, 3)});
  dialogs.times.push_back(clock.now().addSecs(-60));
  finish(actions->scheduleAllDownloads());
  ASSERT_EQ(dialogs.presets.size(), 1u);
  EXPECT_EQ(dialogs.presets[0], clock.now().addSecs(600));
  EXPECT_EQ(noticesShown().back(), error("Scheduled time must be in the future"));
  EXPECT_FALSE(item("q")->scheduledAt());

  const QDateTime later = clock.now().addSecs(3600);
  dialogs.times.push_back(later);
  finish(actions->scheduleAllDownloads());
  EXPECT_EQ(noticesShown().back(), success("All downloads scheduled successfully"));
  for (const char* id : {"q", "f", "x"}) {
    EXPECT_EQ(item(id)->scheduledAt(), later) << id;
    EXPECT_EQ(statusOf(id), DownloadStatus::paused) << id;
  }
  EXPECT_FALSE(item("done")->scheduledAt());

  finish(actions->unscheduleAllDownloads());
  EXPECT_EQ(noticesShown().back(), success("All download schedules cancelled"));
  for (const char* id : {"q", "f", "x"}) {
    EXPECT_FALSE(item(id)->scheduledAt()) << id;
    EXPECT_EQ(statusOf(id), DownloadStatus::paused) << "unscheduling leaves it paused: " << id;
  }
}

TEST_F(ScreenActionsTest, SchedulingOneOpensOnItsTimeAndRefusesThePast) {
  const QDateTime planned = clock.now().addSecs(7200);
  seedAndLoad({storedItem("a", DownloadStatus::paused),
               storedItem("b", DownloadStatus::paused, 1, {.scheduledAt = planned})});
  dialogs.times.push_back(clock.now().addSecs(-1));
  finish(actions->scheduleDownload(row("a")));
  EXPECT_EQ(dialogs.presets.back(), clock.now().addSecs(600));
  EXPECT_EQ(noticesShown().back(), error("Scheduled time must be in the future"));
  EXPECT_FALSE(item("a")->scheduledAt());

  const QDateTime at = clock.now().addSecs(300);
  dialogs.times.push_back(at);
  finish(actions->scheduleDownload(row("b")));
  EXPECT_EQ(dialogs.presets.back(), planned) << "the picker opens on the download's own time";
  EXPECT_EQ(item("b")->scheduledAt(), at);
  EXPECT_EQ(noticesShown().back(), success("Download scheduled successfully"));

  finish(actions->scheduleDownload(row("a")));  // dismissed
  EXPECT_FALSE(item("a")->scheduledAt());
  const auto count = noticesShown().size();
  finish(actions->unscheduleDownload(row("b")));
  EXPECT_FALSE(item("b")->scheduledAt());
  EXPECT_EQ(noticesShown().size(), count) << "unscheduling one shows no notice";
}

TEST_F(ScreenActionsTest, SpeedLimitDialogShowsTheChoicesAndSendsTheChosenOne) {
  seedAndLoad({storedItem("a", DownloadStatus::paused, 0, {.speedLimitBytesPerSecond = 3145728})});
  finish(actions->setSpeedLimit(row("a")));  // dismissed
  for (const auto& choice : dialogs.limitChoices) EXPECT_FALSE(choice.checked) << choice.label.toStdString();
  EXPECT_EQ(item("a")->speedLimitBytesPerSecond(), 3145728);

  dialogs.limits.push_back(dialogs.limitChoices.front().bytesPerSecond);
  finish(actions->setSpeedLimit(row("a")));
  EXPECT_EQ(item("a")->speedLimitBytesPerSecond(), 0) << "the first row is no limit";
  EXPECT_EQ(storedRow("a")->speedLimitBytesPerSecond(), 0);
}

TEST_F(ScreenActionsTest, ChecksumInputIsCheckedBeforeTheControllerSeesIt) {
  const QByteArray content = "checksum me";
  const QString sha1 =
      QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex());
  auto done = storedItem("a", DownloadStatus::completed);
  seedAndLoad({done});
  writeFile(done.destinationPath(), content);

  dialogs.checksums.push_back(QString(31, 'a'));
  finish(actions->verifyChecksum(row("a")));
  EXPECT_EQ(noticesShown(), (std::vector{error("Not a valid MD5/SHA-1/SHA-256 hash")}));
  EXPECT_EQ(item("a")->checksumStatus(), ChecksumStatus::none) << "the download is not touched";
  EXPECT_FALSE(item("a")->expectedChecksum());

  dialogs.checksums.push_back("  " + sha1.left(8).toUpper() + " " + sha1.mid(8) + "\n");
  finish(actions->verifyChecksum(row("a")));
  EXPECT_EQ(item("a")->checksumStatus(), ChecksumStatus::verified);
  EXPECT_EQ(item("a")->expectedChecksum(), sha1);
  EXPECT_EQ(noticesShown().size(), 1u) << "the result shows on the download, not as a notice";

  finish(actions->verifyChecksum(row("a")));  // dismissed
  EXPECT_EQ(dialogs.checksumAsked.back(), sha1) << "the dialog holds the expected hash so far";
}

TEST_F(ScreenActionsTest, RenameReportsOnlyAFailure) {
  auto a = storedItem("a", DownloadStatus::completed);
  auto b = storedItem("b", DownloadStatus::completed, 1);
  seedAndLoad({a, b});
  writeFile(a.destinationPath());
  writeFile(b.destinationPath());

  dialogs.names.push_back(a.fileName());
  finish(actions->renameFile(row("a")));
  EXPECT_TRUE(noticesShown().empty()) << "the same name succeeds quietly";

  dialogs.names.push_back(b.fileName());
  finish(actions->renameFile(row("a")));
  EXPECT_EQ(noticesShown(), (std::vector{error("Could not rename file")})) << "the name is taken";
  EXPECT_EQ(item("a")->fileName(), a.fileName());

  dialogs.names.push_back("renamed.bin");
  finish(actions->renameFile(row("a")));
  EXPECT_EQ(item("a")->fileName(), "renamed.bin");
  EXPECT_TRUE(QFileInfo::exists(downloads + "/renamed.bin"));
  EXPECT_EQ(dialogs.fileNameAsked.front(), a.fileName());
}

TEST_F(ScreenActionsTest, RedownloadStartsOverAndSaysSo) {
  auto done = storedItem("a", DownloadStatus::completed, 5, {.receivedBytes = 1000});
  seedAndLoad({done});
  writeFile(done.destinationPath());
  finish(actions->redownload(row("a")));
  EXPECT_EQ(noticesShown(), (std::vector{success("Restarted from the beginning")}));
  ASSERT_EQ(controller->state().size(), 1u);
  EXPECT_EQ(controller->state().front().receivedBytes(), 0);
  EXPECT_EQ(engine->starts.size(), 1u);
}

TEST_F(ScreenActionsTest, CopiesTheFullLinksWhileTheScreenShowsNoPassword) {
  const QString secretLink = "https://ann:s3cret@files.test/a.bin";
  seedAndLoad({storedItem("a", DownloadStatus::paused, 0, {.url = secretLink}),
               storedItem("b", DownloadStatus::paused, 1)});
  actions->copyLink(row("a"));
  EXPECT_EQ(desktop.clipboard, secretLink);
  EXPECT_EQ(noticesShown().back(), info("Link copied"));

  screen->setSelectAll(true);
  actions->copySelectedLinks();
  EXPECT_EQ(desktop.clipboard, secretLink + "\nhttps://files.test/b.bin");
  EXPECT_EQ(noticesShown().back(), info("2 links copied"));
}

TEST_F(ScreenActionsTest, OpeningReportsWhatFailed) {
  auto done = storedItem("a", DownloadStatus::completed);
  seedAndLoad({done});
  desktop.openOutcome = {false, "No application knows this file"};
  finish(actions->openFile(row("a")));
  EXPECT_EQ(noticesShown().back(),
            error("Cannot open file: No application knows this file. Path: " + done.destinationPath()));

  desktop.revealResult = {.started = true, .exitCode = 2, .standardError = "  folder is gone\n"};
  finish(actions->openFolder(row("a")));
  EXPECT_EQ(noticesShown().back(), error("Cannot open folder: folder is gone"));

  desktop.revealResult = {.started = false, .errorText = "xdg-open not found"};
  finish(actions->openFolder(row("a")));
  EXPECT_EQ(noticesShown().back(), error("Cannot open folder: xdg-open not found"));

  const auto count = noticesShown().size();
  desktop.revealResult = {.started = true, .exitCode = 0};
  finish(actions->openFolder(row("a")));
  EXPECT_EQ(noticesShown().size(), count);
  EXPECT_EQ(desktop.revealed.back(), done.destinationPath());
}

TEST_F(ScreenActionsTest, ThreadPreferenceIsStoredAndExplained) {
  seedAndLoad({storedItem("a", DownloadStatus::paused)});
  finish(actions->setConnectionPreference("a", 0));
  EXPECT_EQ(noticesShown().back(), success("This file is set to Smart Auto. Resume to apply it."));
  finish(actions->setConnectionPreference("a", 16));
  EXPECT_EQ(item("a")->preferredConnectionCount(), 16);
  EXPECT_EQ(noticesShown().back(), success("This file is set to up to 16 threads. Resume to apply it."));
}

TEST_F(ScreenActionsTest, GlobalSpeedLimitIsStoredThenAppliedToUnfinishedDownloads) {
  seedAndLoad({storedItem("p", DownloadStatus::paused), storedItem("c", DownloadStatus::completed, 1)});
  finish(actions->setGlobalSpeedLimit(-5));
  EXPECT_EQ(settingsController->state().speedLimitBytesPerSecond(), 0);
  finish(actions->setGlobalSpeedLimit(2097152));
  EXPECT_EQ(settingsController->state().speedLimitBytesPerSecond(), 2097152);
  EXPECT_EQ(JsonFilePreferencesStore(dir.filePath("preferences.json")).getInt("speed_limit_bytes_per_second"),
            2097152);
  EXPECT_EQ(item("p")->speedLimitBytesPerSecond(), 2097152);
  EXPECT_EQ(item("c")->speedLimitBytesPerSecond(), 0) << "a finished download keeps its value";
  EXPECT_EQ(screen->state().settings.globalSpeedLimit, 2097152);

  actions->setMaxConcurrentDownloads(9);
  EXPECT_EQ(screen->state().settings.maxConcurrentDownloads, 5);
  actions->setMaxConnectionsPerDownload(3);
  EXPECT_EQ(settingsController->state().maxConnectionsPerDownload(), 0) << "not a choice: Smart Auto";
  actions->setMaxConnectionsPerDownload(8);
  EXPECT_EQ(settingsController->state().maxConnectionsPerDownload(), 8);
  actions->setDarkMode(true);
  EXPECT_TRUE(settingsController->state().darkMode());
}

TEST_F(ScreenActionsTest, CancelAllAsksFirstAndShowsNoNotice) {
  seedAndLoad({storedItem("q", DownloadStatus::queued), storedItem("p", DownloadStatus::paused, 1),
               storedItem("c", DownloadStatus::completed, 2)});
  dialogs.bulkAnswers.push_back(false);
  finish(actions->cancelAllWithConfirmation());
  EXPECT_EQ(statusOf("q"), DownloadStatus::queued);
  EXPECT_EQ(dialogs.bulkAsked.back().title, "Cancel all downloads?");

  dialogs.bulkAnswers.push_back(true);
  finish(actions->cancelAllWithConfirmation());
  EXPECT_EQ(statusOf("q"), DownloadStatus::cancelled);
  EXPECT_EQ(statusOf("p"), DownloadStatus::cancelled);
  EXPECT_EQ(statusOf("c"), DownloadStatus::completed);
  EXPECT_TRUE(noticesShown().empty());

  dialogs.bulkAnswers.push_back(true);
  finish(actions->deleteAllWithConfirmation());
  EXPECT_EQ(
      dialogs.bulkAsked.back().body,
      "This will stop and remove all 3 downloads from the list. Incomplete files and temporary artifacts are "
      "deleted from disk; completed files stay on disk.");
  EXPECT_TRUE(controller->state().empty());
  EXPECT_EQ(noticesShown().back(), success("All downloads removed from the list"));
}

TEST_F(ScreenActionsTest, SelectionActionsTouchOnlyTheRowsTheyApplyTo) {
  settings = settings.copyWith({.maxConcurrentDownloads = 1});
  seedAndLoad({storedItem("run", DownloadStatus::pending), storedItem("held", DownloadStatus::paused, 1),
               storedItem("done", DownloadStatus::completed, 2)});
  ASSERT_EQ(statusOf("run"), DownloadStatus::downloading);
  screen->setSelectAll(true);

  finish(actions->pauseSelected());
  EXPECT_EQ(engine->pauses, (std::vector<QString>{"run"}));
  EXPECT_EQ(statusOf("run"), DownloadStatus::paused);
  EXPECT_EQ(statusOf("held"), DownloadStatus::paused);

  screen->toggleSelection("run", false);
  finish(actions->resumeSelected());
  EXPECT_NE(statusOf("held"), DownloadStatus::paused) << "the paused row resumes";
  EXPECT_EQ(statusOf("run"), DownloadStatus::paused) << "not selected any more";
  EXPECT_EQ(statusOf("done"), DownloadStatus::completed) << "a finished row is skipped";

  finish(actions->cancelSelected());
  EXPECT_EQ(statusOf("held"), DownloadStatus::cancelled);
  EXPECT_EQ(statusOf("done"), DownloadStatus::completed);
}

TEST_F(ScreenActionsTest, RowMenuRunsOnlyEntriesThatApply) {
  seedAndLoad({storedItem("a", DownloadStatus::paused)});
  actions->runRowMenuEntry(RowMenuEntry::open, row("a"));
  actions->runRowMenuEntry(RowMenuEntry::redownload, row("a"));
  settle();
  EXPECT_TRUE(desktop.opened.empty()) << "a paused download has no open action";
  EXPECT_TRUE(engine->starts.empty());
  actions->runRowMenuEntry(RowMenuEntry::details, row("a"));
  actions->runRowMenuEntry(RowMenuEntry::copyLink, row("a"));
  EXPECT_EQ(dialogs.details, (std::vector<QString>{"a"}));
  EXPECT_EQ(desktop.clipboard, row("a").url());
}

TEST_F(ScreenActionsTest, ShellRequestsOpenTheAddDialogOnTheDownloadsPage) {
  ShellState shell;
  actions->listenToShell(shell);
  shell.appShellIndex().set(static_cast<int>(ShellDestination::video));
  shell.requestAddLink();
  EXPECT_EQ(shell.appShellIndex().state(), static_cast<int>(ShellDestination::downloads));
  EXPECT_EQ(dialogs.addUrlOpened, 1) << "once per request";
  shell.requestAddLink();
  EXPECT_EQ(dialogs.addUrlOpened, 2);

  shell.appShellIndex().set(static_cast<int>(ShellDestination::torrent));
  shell.pendingDropBatch().set(QStringList{"https://a.test/1", "https://b.test/2"});
  EXPECT_EQ(shell.pendingDropBatch().state(), std::nullopt) << "the drop is taken";
  EXPECT_EQ(shell.appShellIndex().state(), static_cast<int>(ShellDestination::downloads));
  EXPECT_EQ(dialogs.batches, (std::vector<QString>{"https://a.test/1\nhttps://b.test/2"}));
  shell.pendingDropBatch().set(QStringList{});
  EXPECT_EQ(dialogs.batches.size(), 1u) << "an empty drop opens nothing";

  actions.reset();
  shell.requestAddLink();
  EXPECT_EQ(dialogs.addUrlOpened, 2) << "gone with the actions";
}

TEST_F(ScreenActionsTest, AnActionWhoseOwnerIsGoneEndsSilently) {
  seedAndLoad({storedItem("a", DownloadStatus::paused), storedItem("b", DownloadStatus::queued, 1)});
  dialogs.pendingBulk = std::make_shared<QPromise<std::optional<bool>>>();
  dialogs.pendingBulk->start();
  auto running = actions->deleteAllWithConfirmation();
  settle();
  actions.reset();  // the screen went away while its dialog was open
  dialogs.pendingBulk->addResult(std::optional<bool>(true));
  dialogs.pendingBulk->finish();
  settle();
  EXPECT_FALSE(running.isFinished());
  EXPECT_EQ(controller->state().size(), 2u) << "nothing removed";
  EXPECT_TRUE(noticesShown().empty());
}

}  // namespace
}  // namespace kestrin::controller_test
