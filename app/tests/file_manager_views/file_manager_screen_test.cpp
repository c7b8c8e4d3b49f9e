/*
 * Tests the file manager at two levels: the plain functions that group, filter and label a list of
 * files, and then the complete screen on a real window. The screen tests fill a scripted list,
 * call showScreen to build a controller and a screen over it, and then work through rows, menus
 * and the delete dialog. Results are read from three places: the widgets, the files on disk and
 * the notices collected along the way. showScreen sets off the first listing, so files added after
 * it appear only once the list is refreshed.
 */
#include "../download_controller/controller_fixture.h"

#include "download/application/download_file_actions.h"
#include "download/presentation/widgets/overlay_sheet.h"
#include "download_files_bridge.h"
#include "file_manager/file_manager_page.h"
#include "file_manager/presentation/file_manager_screen.h"
#include "kit/notice_center.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/notice_overlay.h"

#include <kestrin/channels/method_channel.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace kestrin::file_manager {
namespace {

using channels::Value;
using controller_test::ControllerTest;
using testing_support::processUntil;

const AppL10n kEnglish(L10nLanguage::en);

// A file list the test writes; every listing answers what is in it then.
class ScriptedFiles final : public AndroidFilesBridge {
 public:
  // The future is finished before it is returned and holds a copy of the entries. A test may
  // therefore change the entries freely; the screen sees the change only when it asks again.
  QFuture<std::vector<Value>> listDownloads() override {
    ++listings;
    return QtFuture::makeReadyFuture(entries);
  }
  std::vector<Value> entries;
  // Counts the calls, which lets a test tell a new listing from a redraw of the old one.
  int listings = 0;
};

// A larger minutesAgo means an older file. Without a uri the file is placed under /data/, the
// folder that the download history in the redownload test uses too.
ManagedFile file(const QString& name, FileCategory category, qint64 minutesAgo = 0, const QString& uri = {}) {
  return ManagedFile{.name = name,
                     .uri = uri.isEmpty() ? "/data/" + name : uri,
                     .mimeType = {},
                     .size = 2048,
                     .modifiedAt = QDateTime::currentDateTime().addSecs(-60 * minutesAgo),
                     .category = category};
}

// ---- The page's logic

TEST(FileManagerPage, GroupsByCategoryInOrderAndSkipsEmptyOnes) {
  // The input is mixed on purpose: a document comes first, yet Video has to lead the result.
  // Audio, images and archives have no file here and must leave no header behind.
  const std::vector<ManagedFile> files{
      file("notes.pdf", FileCategory::document, 1), file("b.mp4", FileCategory::video, 2),
      file("misc.dat", FileCategory::other, 3),     file("a.mp4", FileCategory::video, 4),
      file("app.apk", FileCategory::apk, 5),
  };
  const auto sections = groupManagedFiles(files, {}, kEnglish);
  std::vector<QString> headers;
  std::vector<std::vector<QString>> names;
  for (const auto& s : sections) {
    headers.push_back(s.header());
    names.push_back({});
    for (const auto& e : s.entries) names.back().push_back(e.file.name);
  }
  EXPECT_EQ(headers, (std::vector<QString>{"Video (2)", "Documents (1)", "APK (1)", "Other (1)"}));
  // b.mp4 stays ahead of a.mp4 as in the input, so a sort by name inside the group would fail
  // here.
  EXPECT_EQ(names[0], (std::vector<QString>{"b.mp4", "a.mp4"})) << "in the controller's order";
}

TEST(FileManagerPage, LabelsEachCategory) {
  const std::pair<FileCategory, const char*> cases[] = {
      {FileCategory::video, "Video"},      {FileCategory::audio, "Audio"},
      {FileCategory::image, "Images"},     {FileCategory::document, "Documents"},
      {FileCategory::archive, "Archives"}, {FileCategory::apk, "APK"},
      {FileCategory::other, "Other"},
  };
  for (const auto& [category, text] : cases) EXPECT_EQ(categoryLabel(kEnglish, category), text);
  // Spanish stands in for the other languages: the label is the same abbreviation as in English.
  EXPECT_EQ(categoryLabel(AppL10n(L10nLanguage::es), FileCategory::apk), "APK")
      << "the same in every language";
}

TEST(FileManagerPage, FiltersByTrimmedCaseInsensitiveQuery) {
  const std::vector<ManagedFile> files{file("Holiday Clip.MP4", FileCategory::video),
                                       file("clipboard.txt", FileCategory::document),
                                       file("song.mp3", FileCategory::audio)};
  // The kept names are compared in input order. "  CLIP  " loses its spaces and its case, then
  // matches inside "Holiday Clip.MP4" as well as at the start of "clipboard.txt"; "mp4" shows that
  // the extension is searched too. Blank input of either kind keeps the whole list.
  const struct {
    const char* typed;
    std::vector<QString> kept;
  } cases[] = {
      {"", {"Holiday Clip.MP4", "clipboard.txt", "song.mp3"}},
      {"   ", {"Holiday Clip.MP4", "clipboard.txt", "song.mp3"}},
      {"  CLIP  ", {"Holiday Clip.MP4", "clipboard.txt"}},
      {"mp4", {"Holiday Clip.MP4"}},
      {"nothing like it", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    std::vector<QString> kept;
    // The typed text is normalized before the filter gets it, so the two functions are checked as
    // a pair.
    for (const auto& f : filterManagedFiles(files, normalizedFileQuery(c.typed))) kept.push_back(f.name);
    EXPECT_EQ(kept, c.kept);
  }
}

TEST(FileManagerPage, OffersRedownloadOnlyForAFileFromACompletedDownload) {
  // Builds a history record from the four values that matter for matching; the other fields keep
  // their defaults.
  const auto item = [](const char* id, const char* name, const char* path, DownloadStatus status) {
    DownloadItem::Fields f;
    f.id = id;
    f.url = QStringLiteral("https://files.test/") + name;
    f.fileName = name;
    f.destinationPath = path;
    f.status = status;
    return DownloadItem(f);
  };
  // The failed and the cancelled record have exactly the path of a file tested below. A match on
  // path alone would offer them, so these two prove that the status counts as well.
  const std::vector<DownloadItem> history{
      item("failed", "broken.zip", "/data/broken.zip", DownloadStatus::failed),
      item("cancelled", "gone.zip", "/data/gone.zip", DownloadStatus::cancelled),
      item("elsewhere", "report.pdf", "/other/report.pdf", DownloadStatus::completed),
      item("here", "movie.mp4", "/data/movie.mp4", DownloadStatus::completed),
  };
  const struct {
    ManagedFile file;
    // The id of the expected download, or empty when the file must have none.
    std::optional<QString> match;
  } cases[] = {
      {file("movie.mp4", FileCategory::video), "here"},
      {file("report.pdf", FileCategory::document), "elsewhere"},  // same name, another folder
      {file("broken.zip", FileCategory::archive), std::nullopt},
      {file("gone.zip", FileCategory::archive), std::nullopt},
      {file("new.bin", FileCategory::other), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.name.toStdString());
    // Each file is grouped alone, so its entry is the first one of the only section. The size is
    // asserted before indexing because an empty result would otherwise be read out of bounds.
    const auto sections = groupManagedFiles({c.file}, history, kEnglish);
    ASSERT_EQ(sections.size(), 1u);
    const FileEntry& entry = sections[0].entries[0];
    EXPECT_EQ(entry.downloadId, c.match);
    std::vector<QString> values;
    for (const auto& e : fileMenuEntries(entry, kEnglish)) values.push_back(e.value);
    // With a match, "redownload" sits between "share" and "delete"; without one the entry is left
    // out rather than shown in some other form.
    if (c.match) {
      EXPECT_EQ(values, (std::vector<QString>{"open", "share", "redownload", "delete"}));
    } else {
      EXPECT_EQ(values, (std::vector<QString>{"open", "share", "delete"}));
    }
  }
}

TEST(FileManagerPage, SubtitleShowsSizeAndLocalDay) {
  ManagedFile f = file("a.bin", FileCategory::other);
  // 1536 / 1024 gives exactly 1.5 KB.
  f.size = 1536;
  // Half past eleven at night in local time is already the next day in UTC for zones well to the
  // west: at UTC-5 it is 04:30 on 8 March. The expected 2024-03-07 therefore needs the local day.
  f.modifiedAt = QDateTime(QDate(2024, 3, 7), QTime(23, 30), Qt::LocalTime);
  EXPECT_EQ(fileSubtitle(f), "1.5 KB · 2024-03-07");
  // A file URL loses its scheme and has %20 decoded to a space, while a plain path passes through
  // unchanged.
  EXPECT_EQ(localFilePath("file:///data/a%20b.bin"), "/data/a b.bin");
  EXPECT_EQ(localFilePath("/data/a.bin"), "/data/a.bin");
}

// ---- The page on a window

class FileManagerScreenTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    notices = std::make_unique<NoticeCenter>(clock);
    // An empty value is skipped, so shown holds only real notices, in the order they came.
    noticeLog = notices->listen([this](const std::optional<KestrinNotice>& notice) {
      if (notice) shown.push_back(*notice);
    });
    window = std::make_unique<QWidget>();
    window->resize(900, 760);
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    // The overlay is a child of the window but is not put into the layout here, so it can lie over
    // the screen instead of sharing the space with it.
    overlay = new NoticeOverlay(window.get(), *notices);
    window->show();
  }
  // The order matters. Destroying the window deletes its children, the screen and the overlay,
  // while the controller and the notice center they were built on still exist. The base fixture is
  // torn down last because the screen was also given the download controller.
  void TearDown() override {
    window.reset();
    filesController.reset();
    noticeLog = {};
    notices.reset();
    ControllerTest::TearDown();
  }

  void showScreen(AndroidFilesBridge& bridge) {
    // The old screen goes before its controller is replaced, since it was built on that
    // controller. On the first call the pointer is null and delete does nothing.
    delete screen;
    filesController = std::make_unique<FileManagerController>(bridge);
    // openFile records the path instead of starting another program. notify is left empty: the
    // notice that the failed deletion test finds in shown reaches the notice center without this
    // callback.
    screen = new FileManagerScreen({
        .files = *filesController,
        .downloads = *controller,
        .fileActions = std::make_shared<DownloadFileActions>(),
        .l10n = [] { return AppL10n(L10nLanguage::en); },
        .openFile = [this](const QString& path) { opened.push_back(path); },
        .notify = {},
    });
    // Adding the screen to the layout makes the window its parent and so its owner. A widget added
    // later lies above earlier ones, which is why the overlay is raised again afterwards.
    window->layout()->addWidget(screen);
    overlay->raise();
    settle();
  }

  // Hides the base version and calls it inside. Work done in one round can queue more for the
  // next, hence three rounds. The DeferredDelete events are sent by hand because processEvents
  // does not deliver them outside a running event loop, and widgets given to deleteLater would
  // stay findable.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      ControllerTest::settle();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QApplication::processEvents();
    }
  }

  // A real file in the downloads folder and its entry in the host's list.
  QString addRealFile(const QString& name, const char* mime, qint64 minutesAgo) {
    const QString path = QDir(downloads).filePath(name);
    // The file has to exist because the deletion tests look at the disk. Its length agrees with
    // the size in the record: 1500 / 1024 is 1.46, shown as 1.5 KB.
    writeFile(path, QByteArray(1500, 'k'));
    // The record's time is in milliseconds since the epoch, and a minute is 60000 of them.
    const qint64 modified = QDateTime::currentMSecsSinceEpoch() - minutesAgo * 60000;
    files.entries.push_back(Value{{"name", name.toStdString()},
                                  {"uri", path.toStdString()},
                                  {"mimeType", mime},
                                  {"size", 1500},
                                  {"dateModified", modified}});
    return path;
  }

  // The body is a stack of pages, and the object name of the current one tells the list, the empty
  // state and the error state apart. Call showScreen first: the lookup result is used without a
  // null check.
  QWidget* bodyPage() const {
    return window->findChild<QStackedWidget*>("file-manager-body")->currentWidget();
  }
  // isVisible also requires every parent to be visible, so headers on a page that is not current
  // are left out.
  std::vector<QString> sectionHeaders() const {
    std::vector<QString> headers;
    for (auto* label : window->findChildren<QLabel*>("file-manager-section-label"))
      if (label->isVisible()) headers.push_back(label->text());
    return headers;
  }
  // Returns null when no visible row has that name, which is how the deletion test sees that a row
  // is gone. Tests look the row up anew for each step instead of holding on to the pointer across
  // listings.
  FileTile* tile(const QString& name) const {
    for (auto* t : window->findChildren<FileTile*>("file-manager-file"))
      if (t->entry().file.name == name && t->isVisible()) return t;
    return nullptr;
  }
  // which is "cancel" or "confirm". The result is null while no delete dialog exists.
  QAbstractButton* deleteButton(const char* which) const {
    return window->findChild<QAbstractButton*>(QStringLiteral("file-manager-delete-dialog-") + which);
  }

  ScriptedFiles files;
  std::unique_ptr<FileManagerController> filesController;
  // The paths handed to openFile, in call order.
  std::vector<QString> opened;
  std::unique_ptr<NoticeCenter> notices;
  Subscription noticeLog;
  std::vector<KestrinNotice> shown;
  std::unique_ptr<QWidget> window;
  // Owned by the window through its layout, as the overlay is by its parent; neither may be used
  // once the window is reset.
  FileManagerScreen* screen = nullptr;
  NoticeOverlay* overlay = nullptr;
};

TEST_F(FileManagerScreenTest, AHostWithoutAFileListShowsTheErrorStateAndRetries) {
  // The app's own host: the download-files channel exists, "listDownloads" does not.
  channels::Messenger messenger;
  host::DownloadFilesBridge hostBridge(messenger.host(), [] { return nullptr; });
  // The bridge under test uses the app side of the same messenger whose host side was given to
  // hostBridge above, so the failure is a real answer over the channel.
  AndroidDownloadFiles bridge(messenger.app());
  showScreen(bridge);
  // The answer may take several turns of the event loop, so the phase is polled rather than read
  // once.
  ASSERT_TRUE(processUntil([&] {
    settle();
    return filesController->state().phase == FileManagerState::Phase::error;
  }));
  // The controller may reach the error phase before the widgets have followed it; one more settle
  // lets the page switch.
  settle();
  EXPECT_EQ(bodyPage()->objectName(), "file-manager-error");
  EXPECT_EQ(window->findChild<QLabel*>("file-manager-error-text")->text(), "Could not read files");
  auto* retry = window->findChild<QAbstractButton*>("file-manager-retry");
  ASSERT_TRUE(retry && retry->isVisible());
  EXPECT_EQ(retry->text(), "Retry");

  QTest::mouseClick(retry, Qt::LeftButton);
  // Checked before events are run again. If the phase did not leave error within the click, the
  // wait below would end at once on the old failure and prove nothing.
  EXPECT_EQ(filesController->state().phase, FileManagerState::Phase::loading) << "the retry lists again";
  ASSERT_TRUE(processUntil([&] {
    settle();
    return filesController->state().phase == FileManagerState::Phase::error;
  }));
  EXPECT_EQ(bodyPage()->objectName(), "file-manager-error");
  EXPECT_TRUE(shown.empty()) << "the error state says it all";
}

TEST_F(FileManagerScreenTest, ListsFilesGroupedByCategoryAndFiltersThem) {
  // The ages decide the order inside a category: clip.mkv at 2 minutes must come before
  // trailer.mp4 at 5, although it is added later.
  addRealFile("trailer.mp4", "video/mp4", 5);
  addRealFile("report.pdf", "application/pdf", 1);
  addRealFile("clip.mkv", "video/x-matroska", 2);
  addRealFile("data.bin", "application/octet-stream", 3);
  showScreen(files);
  EXPECT_EQ(bodyPage()->objectName(), "file-manager-list-card");
  EXPECT_EQ(window->findChild<QLabel*>("file-manager-title")->text(), "Files");
  EXPECT_EQ(window->findChild<QLineEdit*>("file-manager-search")->placeholderText(), "Search files...");
  EXPECT_EQ(sectionHeaders(), (std::vector<QString>{"Video (2)", "Documents (1)", "Other (1)"}));
  std::vector<QString> order;
  // findChildren walks the widget tree child by child, so this compares the order of the rows in
  // the tree and not their positions on the screen.
  for (auto* t : window->findChildren<FileTile*>("file-manager-file")) order.push_back(t->entry().file.name);
  EXPECT_EQ(order, (std::vector<QString>{"clip.mkv", "trailer.mp4", "report.pdf", "data.bin"}))
      << "newest first inside each category";
  ASSERT_TRUE(tile("clip.mkv"));
  EXPECT_TRUE(tile("clip.mkv")->findChild<QLabel*>("file-manager-file-meta")->text().startsWith("1.5 KB · "));

  auto* search = window->findChild<QLineEdit*>("file-manager-search");
  // Typed key by key with stray spaces and capitals, so the normalizing is tested through the real
  // field. Only clip.mkv contains "clip".
  QTest::keyClicks(search, "  CLIP ");
  settle();
  EXPECT_EQ(sectionHeaders(), (std::vector<QString>{"Video (1)"}));
  // A search without a match shows the same empty page as a list without files, though four files
  // are still loaded.
  search->setText("nothing matches this");
  settle();
  EXPECT_EQ(bodyPage()->objectName(), "file-manager-empty");
  EXPECT_EQ(window->findChild<QLabel*>("file-manager-empty-text")->text(), "No files yet");

  // The query stays across a refresh and filters the new list.
  search->setText("report");
  // Both report.pdf and the new report-2.pdf contain the query. A count of two documents and no
  // other section shows that the new list was read and filtered.
  addRealFile("report-2.pdf", "application/pdf", 0);
  QTest::mouseClick(window->findChild<QAbstractButton*>("file-manager-refresh"), Qt::LeftButton);
  settle();
  // One listing came from showScreen and one from the refresh button; changing the query asked for
  // none.
  EXPECT_EQ(files.listings, 2);
  EXPECT_EQ(sectionHeaders(), (std::vector<QString>{"Documents (2)"}));
}

TEST_F(FileManagerScreenTest, OpensAFileByItsRowAndItsMenu) {
  const QString path = addRealFile("trailer.mp4", "video/mp4", 1);
  showScreen(files);
  ASSERT_TRUE(tile("trailer.mp4"));
  QTest::mouseClick(tile("trailer.mp4"), Qt::LeftButton);
  // The menu is built without being shown, so no popup waits for input and its actions can be
  // triggered directly. With no parent given, the unique_ptr owns it.
  std::unique_ptr<QMenu> menu(tile("trailer.mp4")->buildMenu(nullptr));
  std::vector<QString> labels;
  for (QAction* action : menu->actions()) labels.push_back(action->text());
  EXPECT_EQ(labels, (std::vector<QString>{"Open", "Share", "Delete"})) << "no download behind it";
  menu->actions()[0]->trigger();
  settle();
  // The same path twice: once from the click on the row, once from the Open action.
  EXPECT_EQ(opened, (std::vector<QString>{path, path}));
}

TEST_F(FileManagerScreenTest, DownloadsAgainTheCompletedDownloadAFileCameFrom) {
  const QString path = addRealFile("movie.mp4", "video/mp4", 1);
  DownloadItem::Fields extra;
  extra.fileName = "movie.mp4";
  extra.destinationPath = path;
  extra.url = "https://files.test/movie.mp4";
  // The history is loaded before the screen is built, so the row already knows its download when
  // it is first looked up.
  seedAndLoad({storedItem("done", DownloadStatus::completed, 10, extra)});
  showScreen(files);
  ASSERT_TRUE(tile("movie.mp4"));
  EXPECT_EQ(tile("movie.mp4")->entry().downloadId, QString("done"));
  std::unique_ptr<QMenu> menu(tile("movie.mp4")->buildMenu(nullptr));
  // The size is asserted first because the actions are picked by index: 0 is Open, 1 Share, 2
  // Redownload and 3 Delete.
  ASSERT_EQ(menu->actions().size(), 4);
  EXPECT_EQ(menu->actions()[2]->text(), "Redownload");
  menu->actions()[2]->trigger();
  ASSERT_TRUE(processUntil([&] {
    settle();
    return !engine->starts.empty();
  }));
  EXPECT_EQ(engine->starts.back().url(), "https://files.test/movie.mp4");
  // Only the folder is compared. movie.mp4 still exists on disk, so the test leaves the name of
  // the new file open.
  EXPECT_EQ(QFileInfo(engine->starts.back().destinationPath()).absolutePath(), QFileInfo(path).absolutePath())
      << "into the same folder";
}

TEST_F(FileManagerScreenTest, DeletesAFileOnlyAfterItIsConfirmed) {
  // keep.zip is added first, which puts doomed.zip at index 1 of the scripted list; the erase
  // further down relies on that.
  const QString kept = addRealFile("keep.zip", "application/zip", 2);
  const QString doomed = addRealFile("doomed.zip", "application/zip", 1);
  showScreen(files);
  ASSERT_TRUE(tile("doomed.zip"));

  // runEntry takes the value of a menu entry, here the same "delete" that fileMenuEntries lists,
  // and opens the question without going through a menu.
  tile("doomed.zip")->runEntry("delete");
  settle();
  ASSERT_TRUE(deleteButton("cancel"));
  EXPECT_EQ(window->findChild<QLabel*>("file-manager-delete-dialog-title")->text(), "Delete file?");
  EXPECT_EQ(window->findChild<QLabel*>("file-manager-delete-dialog-body")->text(), "doomed.zip");
  QTest::mouseClick(deleteButton("cancel"), Qt::LeftButton);
  settle();
  EXPECT_TRUE(QFileInfo::exists(doomed)) << "cancel deletes nothing";
  EXPECT_EQ(files.listings, 1) << "and lists nothing again";

  tile("doomed.zip")->runEntry("delete");
  settle();
  QTest::keyClick(window->findChild<OverlaySheet*>("file-manager-delete-dialog"), Qt::Key_Escape);
  settle();
  EXPECT_TRUE(QFileInfo::exists(doomed)) << "Escape is no answer";

  tile("doomed.zip")->runEntry("delete");
  settle();
  EXPECT_TRUE(QFileInfo::exists(doomed)) << "nothing goes while the question is open";
  // The scripted list does not follow the disk. Without this erase the listing after the deletion
  // would bring the row of doomed.zip back.
  files.entries.erase(files.entries.begin() + 1);  // the host no longer lists it
  QTest::mouseClick(deleteButton("confirm"), Qt::LeftButton);
  // A successful deletion is followed by a second listing, so the count is a sign that both steps
  // have been taken.
  ASSERT_TRUE(processUntil([&] {
    settle();
    return files.listings == 2;
  }));
  EXPECT_FALSE(QFileInfo::exists(doomed));
  EXPECT_TRUE(QFileInfo::exists(kept));
  EXPECT_EQ(tile("doomed.zip"), nullptr);
  EXPECT_TRUE(shown.empty());
}

TEST_F(FileManagerScreenTest, AFailedDeletionSaysSoAndKeepsTheList) {
  // A folder listed as a file: unlinking it fails for every user, root included.
  const QString folder = QDir(downloads).filePath("folder.zip");
  QDir().mkpath(folder);
  // The file inside proves afterwards that the failed deletion did not empty the folder.
  writeFile(QDir(folder).filePath("inside.txt"));
  // The record has neither a type nor a date and must still get a row, since the row is used below
  // without a null check.
  files.entries.push_back(Value{{"name", "folder.zip"}, {"uri", folder.toStdString()}, {"size", 1}});
  // And one that is gone already counts as deleted.
  files.entries.push_back(Value{{"name", "vanished.zip"},
                                {"uri", QDir(downloads).filePath("vanished.zip").toStdString()},
                                {"size", 1}});
  showScreen(files);

  tile("folder.zip")->runEntry("delete");
  settle();
  QTest::mouseClick(deleteButton("confirm"), Qt::LeftButton);
  // A failed deletion causes no new listing, so the wait is for the notice instead.
  ASSERT_TRUE(processUntil([&] {
    settle();
    return !shown.empty();
  }));
  EXPECT_EQ(shown[0].message, "Could not delete file");
  EXPECT_EQ(shown[0].type, KestrinNoticeType::error);
  EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath("inside.txt")));
  EXPECT_EQ(files.listings, 1) << "the list stays as it was";

  // Nothing was ever written at this path. The deletion still counts as done, so this time the
  // list is read again and the count goes from 1 to 2.
  tile("vanished.zip")->runEntry("delete");
  settle();
  QTest::mouseClick(deleteButton("confirm"), Qt::LeftButton);
  ASSERT_TRUE(processUntil([&] {
    settle();
    return files.listings == 2;
  }));
  EXPECT_EQ(shown.size(), 1u) << "no error for a file that is gone";
}

// Checks that the pictures can be saved, not what they show. They go to the folder named in the
// environment, or to the temporary folder when it is unset.
TEST_F(FileManagerScreenTest, SavesPicturesOfTheListingAndTheErrorState) {
  const QString folder = qEnvironmentVariable("KESTRIN_PNG_DIR", QDir::tempPath());
  QDir().mkpath(folder);
  addRealFile("Holiday trailer 4K.mp4", "video/mp4", 30);
  addRealFile("interview-raw.mov", "video/quicktime", 90);
  addRealFile("podcast-episode-12.mp3", "audio/mpeg", 200);
  addRealFile("screenshot 2024-05-01.png", "image/png", 400);
  addRealFile("annual-report.pdf", "application/pdf", 800);
  addRealFile("source-code.tar.gz", "application/gzip", 1500);
  addRealFile("kestrin-extension.zip", "application/zip", 3000);
  addRealFile("notes.dat", "application/octet-stream", 5000);
  DownloadItem::Fields extra;
  extra.fileName = "annual-report.pdf";
  extra.destinationPath = QDir(downloads).filePath("annual-report.pdf");
  seedAndLoad({storedItem("done", DownloadStatus::completed, 900, extra)});
  // Each pass sets the theme and then builds a new screen, which gives file_manager_light.png and
  // file_manager_dark.png from the same files.
  for (const bool dark : {false, true}) {
    applyTheme(*qApp, dark);
    showScreen(files);
    const QString mode = dark ? "dark" : "light";
    EXPECT_TRUE(window->grab().save(QDir(folder).filePath("file_manager_" + mode + ".png")));
  }
  // The theme belongs to the whole application, so it is put back to light both for the error
  // picture and for tests that run later in this process.
  applyTheme(*qApp, false);
  channels::Messenger messenger;
  host::DownloadFilesBridge hostBridge(messenger.host(), [] { return nullptr; });
  AndroidDownloadFiles bridge(messenger.app());
  showScreen(bridge);
  ASSERT_TRUE(processUntil([&] {
    settle();
    return filesController->state().phase == FileManagerState::Phase::error;
  }));
  settle();
  EXPECT_TRUE(window->grab().save(QDir(folder).filePath("file_manager_error.png")));
}

}  // namespace
}  // namespace kestrin::file_manager
