/*
 * Checks that the desktop and the touch layout each offer their own pages, first as plain lists
 * and then in a running shell. The fixture starts the app's services on a temporary folder, a
 * manual clock, a fake torrent engine and a local web server. A test calls startApp first, moves
 * by sidebar button, shortcut or shell state, and reads the selected index and the current page.
 * An index is a position in the set in use: 2 is the file manager in the touch set but the torrent
 * page in the desktop set.
 */
#include "app/app_services.h"
#include "app/shell/app_destinations.h"
#include "app/shell/app_shell_state.h"
#include "app/views/shell/app_shell_view.h"
#include "app/views/shell/shell_pages.h"
#include "app/views/shell/sidebar_buttons.h"
#include "browser/presentation/browser_screen_factory.h"
#include "download_files_bridge.h"
#include "file_manager/presentation/file_manager_screen.h"
#include "guide/presentation/extension_guide_screen.h"
#include "kit/views/kestrin_theme.h"
#include "l10n/locale_controller.h"

#include "../forge/qt_await.h"
#include "../torrent_controller/fake_torrent_engine.h"
#include "test_http_server.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrin {
namespace {

using testing_support::processUntil;

TEST(ShellPageSets, DesktopAndTouchLayoutsHaveTheirOwnPages) {
  // The order is part of the check, because destinations are selected by their position in these
  // lists.
  EXPECT_EQ(pagesForPlatform(true),
            (std::vector<ShellPage>{ShellPage::downloads, ShellPage::video, ShellPage::torrent,
                                    ShellPage::extensionGuide, ShellPage::settings}));
  EXPECT_EQ(pagesForPlatform(false), (std::vector<ShellPage>{ShellPage::downloads, ShellPage::browser,
                                                             ShellPage::fileManager, ShellPage::settings}));
  const AppL10n l10n(L10nLanguage::en);
  // Ids and labels differ from the page names in places: extensionGuide appears as "link-grabber"
  // and fileManager as "files". The ids also end the object names of the sidebar buttons, which
  // the tests below search for.
  const struct {
    bool desktop;
    std::vector<QString> ids;
    std::vector<QString> labels;
  } cases[] = {
      {true,
       {"downloads", "video", "torrent", "link-grabber", "settings"},
       {"Downloads", "Video", "Torrent", "Link Grabber", "Settings"}},
      {false, {"downloads", "browser", "files", "settings"}, {"Downloads", "Browser", "Files", "Settings"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desktop);
    std::vector<QString> ids, labels;
    for (const auto& d : appDestinationsFor(pagesForPlatform(c.desktop), l10n)) {
      ids.push_back(d.id);
      labels.push_back(d.label);
    }
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(labels, c.labels);
  }
  EXPECT_EQ(appDestinationsFor(pagesForPlatform(true), l10n), appDestinations(l10n))
      << "the desktop set is the shell's five destinations";
}

class ShellPageSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    server.add_html("/start",
                    "<html><head><title>Start</title></head><body style=\"font-family:sans-serif\">"
                    "<h1>Kestrin test page</h1><p><a href=\"/files/report.pdf\">report.pdf</a></p>"
                    "</body></html>");
  }
  // The view was built on the services, so it has to go first.
  void TearDown() override {
    shell.reset();
    services.reset();
  }

  // Fills a Platform, hands it to the services, builds the view on them and only then starts them.
  // The files the app keeps are placed under the temporary folder.
  void startApp(bool desktop) {
    Platform platform;
    platform.folders = AppFolders::under(dir.path());
    auto manual = std::make_unique<ManualClock>();
    // The plain pointer is taken before ownership moves into the platform, as it is the test's
    // only way to advance the time.
    clock = manual.get();
    platform.clock = std::move(manual);
    platform.preferences = std::make_unique<JsonFilePreferencesStore>(platform.folders.preferencesFile());
    // The browser's start page is one of the project's test server, never a page on the internet.
    platform.preferences->setString(QStringLiteral("browser_start_page_url"),
                                    QString::fromStdString(server.url("/start")));
    platform.secureStore = std::make_unique<InMemorySecureStore>();
    platform.startup = std::make_unique<WindowsStartupService>();
    platform.messenger = &messenger;
    platform.torrentEngine = std::make_shared<torrent::testing::FakeTorrentEngine>();
    // The platform is moved away here, so each of its parts, the start page preference included,
    // has to be set before this line.
    services = std::make_unique<AppServices>(std::move(platform));
    // The browser page comes from a callback, which also lets it use the services that the fixture
    // owns.
    shell = std::make_unique<AppShellView>(
        *services, locale, ShellCollaborators{},
        AppShellView::PageSet{.desktop = desktop,
                              .browserPage = [this] { return createBrowserScreen(*services, locale); }});
    shell->resize(1280, 800);
    shell->show();
    services->start();
    QApplication::processEvents();
  }

  // Clicks the real sidebar button. A failed ASSERT_TRUE ends only this helper and not the calling
  // test, so callers check the selected index themselves.
  void press(const QString& id) {
    auto* button = shell->findChild<QAbstractButton*>(QStringLiteral("desktop-nav-") + id);
    ASSERT_TRUE(button) << id.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
    QApplication::processEvents();
  }
  // Selects a destination with the app in front. The offscreen platform reports the app as in
  // the background once its window loses the focus it never really had; that would stop the page
  // animations this test is about.
  void select(int index) {
    shell->state().selectDestination(index);
    QApplication::processEvents();
    // This has to follow processEvents: a report that the app is in the background may be among
    // those events and would undo it.
    shell->state().setAppActive(true);
  }
  int selected() const { return shell->state().state().selectedIndex; }

  QTemporaryDir dir;
  kestrin::testing::TestHttpServer server;
  // Declared before hostFiles and services, which both use it, so it is built before them and
  // destroyed after them.
  channels::Messenger messenger;
  // The app's own host: it has no file list.
  host::DownloadFilesBridge hostFiles{messenger.host(), [] { return nullptr; }};
  // Not owned: the clock belongs to the services, so the pointer is valid only between startApp
  // and TearDown.
  ManualClock* clock = nullptr;
  LocaleController locale{QStringLiteral("en")};
  std::unique_ptr<AppServices> services;
  std::unique_ptr<AppShellView> shell;
};

TEST_F(ShellPageSetTest, TheTouchSetShowsTheBrowserAndTheFileManager) {
  startApp(false);
  for (const char* id : {"downloads", "browser", "files", "settings"})
    EXPECT_TRUE(shell->findChild<QAbstractButton*>(QStringLiteral("desktop-nav-") + id)) << id;
  for (const char* id : {"video", "torrent", "link-grabber"})
    EXPECT_FALSE(shell->findChild<QAbstractButton*>(QStringLiteral("desktop-nav-") + id)) << id;

  press("files");
  EXPECT_EQ(selected(), 2);
  // Counting from zero the touch set is downloads, browser, files, settings, which puts the file
  // manager at 2.
  auto* files = dynamic_cast<file_manager::FileManagerScreen*>(shell->content()->page(2));
  ASSERT_TRUE(files);
  EXPECT_EQ(shell->content()->currentWidget(), files);
  // Waits for the controller and the widget together, since the page may switch a little after the
  // phase changes.
  ASSERT_TRUE(processUntil([&] {
    return services->fileManager().state().phase == FileManagerState::Phase::error &&
           files->findChild<QStackedWidget*>("file-manager-body")->currentWidget()->objectName() ==
               "file-manager-error";
  }));
  EXPECT_EQ(files->findChild<QLabel*>("file-manager-error-text")->text(), "Could not read files");

  press("browser");
  EXPECT_EQ(selected(), 1);
  ASSERT_TRUE(shell->content()->page(1));
  EXPECT_EQ(shell->content()->currentWidget(), shell->content()->page(1));
  EXPECT_EQ(shell->content()->page(1)->objectName(), "browser-screen");

  // Settings is the last of four here, for the sidebar and the shortcuts alike.
  shell->state().openSettingsDestination();
  QApplication::processEvents();
  EXPECT_EQ(selected(), 3);
  EXPECT_EQ(shell->content()->currentWidget()->objectName(), "settings-screen");
  // The digits count from one, so Ctrl+3 selects index 2.
  QTest::keyClick(shell.get(), Qt::Key_3, Qt::ControlModifier);
  EXPECT_EQ(selected(), 2);
  QTest::keyClick(shell.get(), Qt::Key_Comma, Qt::ControlModifier);
  EXPECT_EQ(selected(), 3) << "Ctrl+comma finds settings in this set too";
  // Moves off settings first. Had the test stayed on the last page, a Ctrl+5 that wrongly jumped
  // to the last destination would go unnoticed.
  QTest::keyClick(shell.get(), Qt::Key_3, Qt::ControlModifier);
  QTest::keyClick(shell.get(), Qt::Key_5, Qt::ControlModifier);
  EXPECT_EQ(selected(), 2) << "no fifth destination";
  // Writes the index without the sidebar or a shortcut. 4 is settings in the desktop set but one
  // past the end of the four touch pages.
  services->shell().appShellIndex().set(4);
  QApplication::processEvents();
  EXPECT_EQ(selected(), 2) << "an index past the set leaves the page as it is";

  const QString folder = qEnvironmentVariable("KESTRIN_PNG_DIR", QDir::tempPath());
  QDir().mkpath(folder);
  EXPECT_TRUE(shell->grab().save(QDir(folder).filePath("shell_touch_files.png")));
  press("browser");
  auto* address = shell->content()->page(1)->findChild<QLineEdit*>();
  ASSERT_TRUE(address);
  // The page loads over HTTP, so the picture waits until the address field shows the test server.
  EXPECT_TRUE(processUntil([&] { return address->text().contains("127.0.0.1"); }));
  EXPECT_TRUE(shell->grab().save(QDir(folder).filePath("shell_touch_browser.png")));
}

TEST_F(ShellPageSetTest, TheDesktopSetShowsTheGuideAsLinkGrabberWithItsPulseWhileSelected) {
  startApp(true);

  select(kLinkGrabberDestination);
  EXPECT_EQ(selected(), kLinkGrabberDestination);
  auto* guide = dynamic_cast<guide::ExtensionGuideScreen*>(shell->content()->page(kLinkGrabberDestination));
  ASSERT_TRUE(guide);
  EXPECT_TRUE(shell->state().state().appActive);
  EXPECT_TRUE(guide->model().state().pulsing);

  select(kDownloadsDestination);
  EXPECT_FALSE(guide->model().state().pulsing) << "leaving the destination stops the pulse";
  // The phase is remembered, and a full second on the clock must leave it exactly equal: a stopped
  // pulse holds its place.
  const double phase = guide->model().pulsePhase().state();
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(guide->model().pulsePhase().state(), phase);

  select(kLinkGrabberDestination);
  EXPECT_TRUE(guide->model().state().pulsing);
  clock->advance(std::chrono::milliseconds(100));
  // 100 ms add 0.05 to the remembered phase, so the pulse goes on from where it stopped instead of
  // starting over. The small tolerance covers rounding in the sum.
  EXPECT_NEAR(guide->model().pulsePhase().state(), phase + 0.05, 1e-9);
  shell->state().setAppActive(false);
  EXPECT_FALSE(guide->model().state().pulsing) << "and so does the app leaving the front";

  // The reminder follows the app's own record of a connected extension.
  auto* banner = guide->findChild<QWidget*>("extension-guide-banner");
  ASSERT_TRUE(banner);
  // isHidden reports only whether the banner itself was hidden, so the answer does not depend on
  // its page or window being visible.
  EXPECT_FALSE(banner->isHidden());
  services->extensionConnection().markConnected();
  QApplication::processEvents();
  EXPECT_TRUE(banner->isHidden());

  // START DOWNLOAD in the sniffer takes the shell to the downloads page at once.
  shell->state().setAppActive(true);
  guide->model().showSniffer();
  (void)guide->model().startSniffedDownload();
  QApplication::processEvents();
  EXPECT_EQ(selected(), kDownloadsDestination);
}

}  // namespace
}  // namespace kestrin
