// The root view in a window of its own, over the app's real services in a temporary profile,
// and the session that builds it at start and ends it at quit.
#include "app/app_services.h"
#include "app/startup/stored_appearance.h"
#include "app/views/root/app_session.h"
#include "app/views/root/kestrin_app.h"
#include "app/views/shell/app_shell_view.h"
#include "download/data/download_repository.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/notice_overlay.h"
#include "qt_wait.h"
#include "shell_api/app_quit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLayout>
#include <QLocale>
#include <QPalette>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <optional>

using namespace kestrin;
using host_testing::awaitFinished;
using host_testing::processUntil;

namespace {

// Builds the root view and the session over real services whose files lie in a temporary folder,
// and checks what they show, store and send to the host. A test first prepares that folder, with
// preferences or a broken history, then creates the services on testPlatform() and the KestrinApp
// on top of them; the order matters because stored values are read while these are built. Work
// that ends later is awaited before it is checked. The view works on the services by reference, so
// it is deleted before them.
Platform testPlatform(const QString& root) {
  Platform p;
  p.folders = AppFolders::under(root);
  p.clock = std::make_unique<SystemClock>();
  p.preferences = std::make_unique<JsonFilePreferencesStore>(p.folders.preferencesFile());
  p.secureStore = std::make_unique<InMemorySecureStore>();
  p.startup = std::make_unique<WindowsStartupService>();
  return p;
}

// Writes preferences into the profile before the app reads them.
void storePreferences(const QString& root, const std::function<void(PreferencesStore&)>& write) {
  // Writes to the same file that testPlatform() names, through an object that is gone before
  // build() opens the file again.
  JsonFilePreferencesStore preferences(AppFolders::under(root).preferencesFile());
  write(preferences);
}

// The application's palette and not a widget's, so it shows the theme in force for the whole
// process. The tests share it.
QColor windowColour() { return qApp->palette().color(QPalette::Window); }
// Takes the expected colour from the theme itself, so a new shade in the theme does not break the
// tests.
QColor windowColourOf(bool dark) {
  return kestrinThemeFor(dark ? Brightness::dark : Brightness::light).palette.color(QPalette::Window);
}

class RootViewTest : public ::testing::Test {
 protected:
  // Called by the tests and not in SetUp(), so that they can fill the profile first.
  void build() { services = std::make_unique<AppServices>(testPlatform(profile.path())); }
  // Loading reports through a callback, so the helper waits until it has come. Tests that check
  // the state before loading leave this call out.
  void loadSettings() {
    bool loaded = false;
    services->settings().load([&] { loaded = true; });
    ASSERT_TRUE(processUntil([&] { return loaded; }));
  }
  void TearDown() override {
    // The view goes first because it refers to the services. Deleting it also takes it out of the
    // window's children, so the window does not delete it a second time. A test that built none
    // leaves a null pointer, which delete accepts.
    delete root;
    services.reset();
  }

  // Declared first and so destroyed last, after everything that may have files open in it.
  QTemporaryDir profile;
  QWidget window;
  std::unique_ptr<AppServices> services;
  KestrinApp* root = nullptr;
};

TEST_F(RootViewTest, FillsTheWindowWithTheShellAndItsNoticeArea) {
  build();
  root = new KestrinApp(*services, &window);

  EXPECT_EQ(window.windowTitle(), QStringLiteral("Kestrin"));
  ASSERT_NE(window.layout(), nullptr);
  // indexOf() gives -1 for a widget that is not in the layout; a mere child of the window would
  // not be resized with it.
  EXPECT_GE(window.layout()->indexOf(root), 0);
  ASSERT_NE(qobject_cast<AppShellView*>(root->page()), nullptr);
  // The shell is the only child of the incoming-link listener, the root's home.
  ASSERT_NE(root->page()->parentWidget(), nullptr);
  EXPECT_EQ(root->page()->parentWidget()->objectName(), QStringLiteral("incoming-link-listener"));
  EXPECT_EQ(root->page()->parentWidget()->parentWidget(), root);

  // The notice is raised from the shell and must turn up in the root's notice area, which shows
  // that an inner widget reaches it.
  showKestrinNotice(root->page(), QStringLiteral("Saved"), KestrinNoticeType::success);
  ASSERT_TRUE(root->notices().state().has_value());
  EXPECT_EQ(root->notices().state()->message, QStringLiteral("Saved"));
}

// The history as a killed or damaged disk leaves it: the first 4 KiB of the file overwritten.
TEST_F(RootViewTest, ADamagedHistoryIsSetAsideWithANoticeAndDownloadsStillWork) {
  const QString databases = AppFolders::under(profile.path()).databases;
  QString path;
  {
    // The inner block closes the database before its file is damaged, so nothing is written back
    // over the damage.
    SqliteDownloadRepository repo(databases);
    for (int i = 0; i < 40; ++i) {
      const QDateTime t = QDateTime::currentDateTimeUtc().addSecs(-i);
      repo.upsert(DownloadItem(
          {.id = QString::number(i), .url = "https://files.example/a", .createdAt = t, .updatedAt = t}));
    }
    path = repo.databasePath();
  }
  {
    QFile file(path);
    // ReadWrite and not WriteOnly, which would cut the file to nothing. Only the first 4096 bytes
    // change and the rows further on stay, as in a partly damaged file.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // This covers the header at the start of the file by which SQLite recognises a database.
    file.write(QByteArray(4096, '\x5a'));
  }
  build();
  root = new KestrinApp(*services, &window);
  // Started after the root view exists, so that there is a place for the notice when the history
  // turns out unreadable.
  services->start();
  ASSERT_TRUE(processUntil([&] { return root->notices().state().has_value(); }));

  // The name ends in a part the test cannot know, hence the pattern. Sorting makes the choice of
  // the first match fixed, and that name must appear in both the notice and the log.
  const QStringList aside =
      QDir(databases).entryList({QStringLiteral("pellmoor.db.unreadable-*")}, QDir::Files, QDir::Name);
  ASSERT_FALSE(aside.isEmpty()) << "the damaged file is kept";
  const QString message = root->notices().state()->message;
  EXPECT_TRUE(message.contains(QStringLiteral("could not be read"))) << message.toStdString();
  EXPECT_TRUE(message.contains(QDir(databases).filePath(aside.first()))) << message.toStdString();
  bool logged = false;
  for (const auto& entry : services->diagnosticLog().state())
    logged = logged || entry.message.contains(aside.first());
  EXPECT_TRUE(logged) << "the log says where the old file is";
  window.resize(1100, 720);
  window.show();
  QApplication::processEvents();
  // Keeps a picture of the notice for a person to look at, in the build folder if the environment
  // names one and in the temporary folder otherwise.
  const QString pictures =
      qEnvironmentVariable("KESTRIN_BUILD_DIR", QDir::tempPath()) + QStringLiteral("/startup_pngs");
  QDir().mkpath(pictures);
  EXPECT_TRUE(window.grab().save(pictures + QStringLiteral("/damaged_history_notice.png")));

  // Queued without being started, so nothing has to answer at this address.
  auto adding = services->downloads().addMetadata(
      DownloadMetadata{.url = "http://127.0.0.1:9/after.bin",
                       .finalUrl = "http://127.0.0.1:9/after.bin",
                       .fileName = "after.bin"},
      {.destinationDirectory = profile.path(), .startMode = DownloadStartMode::queueOnly});
  ASSERT_TRUE(awaitFinished(adding));
  EXPECT_FALSE(host_testing::failureOf(adding)) << host_testing::messageOf(host_testing::failureOf(adding));
  // Read through a second repository on the same folder, so the row has to be in the database and
  // not just in the app's memory. One row means that the 40 old ones stayed in the file set aside.
  const auto rows = SqliteDownloadRepository(databases).fetchAll();
  ASSERT_EQ(rows.size(), 1u) << "new downloads are recorded in the new history";
  EXPECT_EQ(rows[0].fileName(), QStringLiteral("after.bin"));
}

TEST_F(RootViewTest, AHistoryThatCannotBeReadIsToldAndLogged) {
  // Where the databases folder should be, a file: nothing can open the history.
  const QString databases = AppFolders::under(profile.path()).databases;
  // Creates the parent folder only and leaves the last name free for the file that blocks it.
  QDir().mkpath(QFileInfo(databases).absolutePath());
  {
    QFile blocker(databases);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  build();
  root = new KestrinApp(*services, &window);
  services->start();
  ASSERT_TRUE(processUntil([&] { return root->notices().state().has_value(); }));
  EXPECT_TRUE(root->notices().state()->message.contains(QStringLiteral("could not be read")))
      << root->notices().state()->message.toStdString();
  // No file could be set aside here, so the entry is found by its source and not by a file name as
  // in the test above.
  bool logged = false;
  for (const auto& entry : services->diagnosticLog().state())
    logged = logged || entry.source == QStringLiteral("Download history");
  EXPECT_TRUE(logged);
}

TEST_F(RootViewTest, TheFirstFrameHasTheStoredDarkModeBeforeTheSettingsLoad) {
  storePreferences(profile.path(), [](PreferencesStore& p) { p.setBool("dark_mode", true); });
  build();
  root = new KestrinApp(*services, &window);

  // The settings still hold their default, so the dark colours checked next can only come from the
  // stored value read while the root view was built.
  EXPECT_FALSE(services->settings().state().darkMode()) << "the settings have not loaded yet";
  EXPECT_TRUE(PixelTheme::dark());
  EXPECT_TRUE(KsTheme::dark());
  EXPECT_EQ(windowColour(), windowColourOf(true));
}

TEST_F(RootViewTest, SwitchingDarkModeSwitchesBothPalettesAndTheAppTheme) {
  // Stores light explicitly, because the theme is shared by the process and an earlier test may
  // have left it dark.
  storePreferences(profile.path(), [](PreferencesStore& p) { p.setBool("dark_mode", false); });
  build();
  root = new KestrinApp(*services, &window);
  loadSettings();
  ASSERT_FALSE(PixelTheme::dark());

  // Starting from light, each of the three steps is a change, and the last shows that dark can be
  // entered again. No events are processed in between, so the switch must be complete when
  // setDarkMode() returns.
  for (const bool dark : {true, false, true}) {
    services->settings().setDarkMode(dark);
    EXPECT_EQ(PixelTheme::dark(), dark);
    EXPECT_EQ(KsTheme::dark(), dark);
    EXPECT_EQ(windowColour(), windowColourOf(dark));
  }
}

TEST_F(RootViewTest, TheLanguageFollowsTheSetting) {
  storePreferences(profile.path(), [](PreferencesStore& p) { p.setString("language_code", "es"); });
  build();
  root = new KestrinApp(*services, &window);
  EXPECT_EQ(root->locale().language(), L10nLanguage::es);
  // A QLocale made without arguments takes the process's default, so this shows that dates and
  // numbers follow the language too.
  EXPECT_EQ(QLocale().language(), QLocale::Spanish);
  loadSettings();

  // Attached after the settings have loaded, so it counts the switch to "vi" alone and must end at
  // exactly 1.
  QSignalSpy changes(&root->locale(), &LocaleController::l10nChanged);
  services->settings().setLanguageCode(QStringLiteral("vi"));
  EXPECT_EQ(root->locale().language(), L10nLanguage::vi);
  EXPECT_EQ(QLocale().language(), QLocale::Vietnamese);
  EXPECT_EQ(changes.count(), 1);

  services->settings().setLanguageCode(std::nullopt);
  // The system's language differs between machines, so the expected value comes from a fresh
  // controller that has no setting.
  EXPECT_EQ(root->locale().language(), LocaleController().language()) << "absent: the system's language";
}

// The host's "closeRequested", as the window manager's close sends it, opens the close dialog;
// a second request while it is open opens no second one, and "Exit app" asks the host to end
// the app.
TEST(RootViewClose, ACloseRequestFromTheHostAsksAndExitAppEndsTheApp) {
  QTemporaryDir profile;
  channels::Messenger messenger;
  Platform platform = testPlatform(profile.path());
  // The fixture's build() sets no messenger, so this test makes its own services. The messenger
  // has to be in the platform before AppServices takes it over, and it is declared earlier so that
  // it outlives them.
  platform.messenger = &messenger;
  AppServices services(std::move(platform));
  // The welcome dialog has been seen on an earlier start.
  services.preferences().setBool("has_shown_welcome_onboarding", true);
  QWidget window;
  window.resize(1100, 720);
  auto* root = new KestrinApp(services, &window);
  window.show();
  channels::MethodChannel host(messenger.host(), "pellmoor/window_control");
  std::vector<std::string> hostCalls;
  // Stands at the host's end of the channel: it notes each call the app makes and answers it, so
  // that the app's side can finish.
  host.setMethodCallHandler([&](const channels::MethodCall& call, channels::MethodReply reply) {
    hostCalls.push_back(call.method);
    reply.success();
  });

  // Both requests are sent before either is awaited. They are answered while the dialog is still
  // open, since the button is clicked only further down.
  auto first = host.invokeMethod("closeRequested");
  auto second = host.invokeMethod("closeRequested");
  ASSERT_TRUE(awaitFinished(first));
  ASSERT_TRUE(awaitFinished(second));
  EXPECT_FALSE(host_testing::failureOf(first));
  const auto dialogs = window.findChildren<QWidget*>("close-app-dialog");
  ASSERT_EQ(dialogs.size(), 1);
  EXPECT_TRUE(hostCalls.empty()) << "nothing happens before the choice";

  auto* exit = dialogs[0]->findChild<QPushButton*>("close-app-dialog-exit");
  ASSERT_TRUE(exit);
  exit->click();
  ASSERT_TRUE(processUntil([&] { return !hostCalls.empty(); }));
  EXPECT_EQ(hostCalls, std::vector<std::string>{"exitApp"});
  // Deleted here while the host channel still exists. Left to the window, it would go after the
  // channel, which was declared later and so is destroyed earlier.
  delete root;
}

TEST(StoredAppearance, ReadsDarkModeAndLanguageAndTakesMistypedValuesAsDefaults) {
  QTemporaryDir folder;
  JsonFilePreferencesStore preferences(folder.filePath("preferences.json"));
  // The file does not exist yet, so this is the answer of a first start.
  EXPECT_EQ(readStoredAppearance(preferences), StoredAppearance{});

  preferences.setBool("dark_mode", true);
  preferences.setString("language_code", "pt");
  EXPECT_EQ(readStoredAppearance(preferences), (StoredAppearance{true, QStringLiteral("pt")}));

  // Replaces both values under their old keys with ones of another type. "yes" is not taken for
  // true, nor 3 for a language, and the result equals that of the empty store.
  preferences.setString("dark_mode", "yes");
  preferences.setInt("language_code", 3);
  EXPECT_EQ(readStoredAppearance(preferences), StoredAppearance{});
}

// The session in a window, as the app's entry builds it; it ends on the normal quit path.
TEST(AppSession, ShowsTheRootViewAtOnceAndEndsAfterItsLastWritesOnQuit) {
  QTemporaryDir profile;
  QWidget window;
  auto* session = new AppSession(testPlatform(profile.path()), &window);

  session->start();
  ASSERT_NE(session->root(), nullptr) << "nothing to resume: the root view is there before the first frame";
  ASSERT_NE(session->services(), nullptr);
  // The upsert below is not awaited, so its write may still be under way when the quit is
  // requested. The row must be in the database all the same once the loop has ended.
  const QDateTime now = QDateTime::currentDateTimeUtc();
  (void)session->services()->downloadStore().upsert(DownloadItem({.id = "quit-1",
                                                                  .url = "https://files.example/a.iso",
                                                                  .fileName = "a.iso",
                                                                  .createdAt = now,
                                                                  .updatedAt = now}));

  // Requested before the event loop runs, so exec() has to pick the request up. It returns only
  // when the quit has gone through.
  requestQuit();
  EXPECT_EQ(QApplication::exec(), 0);

  EXPECT_EQ(session->root(), nullptr);
  EXPECT_EQ(session->services(), nullptr);
  // Opened after the session has let its services go, so the row is read from disk.
  const auto rows = SqliteDownloadRepository(AppFolders::under(profile.path()).databases).fetchAll();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id(), QStringLiteral("quit-1"));
}

TEST(AppQuit, WaitOnOwnLoopReportsWhetherTheWorkFinishedInTime) {
  EXPECT_TRUE(waitOnOwnLoop(QtFuture::makeReadyFuture(), std::chrono::milliseconds(10)));
  QPromise<void> never;
  // Started but not finished, so its future stays open for the whole wait and the limit of 10 ms
  // decides the answer.
  never.start();
  EXPECT_FALSE(waitOnOwnLoop(never.future(), std::chrono::milliseconds(10)));
}

}  // namespace
