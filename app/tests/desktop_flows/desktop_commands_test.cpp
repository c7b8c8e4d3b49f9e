/*
 * Runs the desktop shell commands, and later the whole shell view, over real app services whose
 * torrent engine, clipboard and debrid answer are set by the test. The fixture gathers outcomes in
 * separate places: window calls in the host, links in the inbox list, debrid questions, torrent
 * setups and notices. A command's future goes through run, which waits for it and then lets the
 * event loop settle, so the lists are read only after queued deliveries have landed. The view
 * tests build the shell on the same services and send it drag events, so a dropped link arrives in
 * the same inbox list as one from a command.
 */
#include "app/app_services.h"
#include "app/desktop/shell_commands.h"
#include "app/views/desktop/desktop_shell_parts.h"
#include "app/views/desktop/drop_to_download.h"
#include "app/views/shell/app_shell_view.h"
#include "kit/views/notice_overlay.h"
#include "l10n/locale_controller.h"
#include "shell_api/shell_state.h"

#include "desktop_support.h"

#include "../forge/qt_await.h"
#include "../torrent_controller/fake_torrent_engine.h"

#include "test_http_server.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QMimeData>
#include <QPromise>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

using namespace kestrin;
using namespace kestrin::desktop_testing;
using testing_support::awaitFinished;
using testing_support::processUntil;

namespace {

// A clipboard that gives what the test put on it, or fails to be read.
class TestClipboard final : public ClipboardReader {
 public:
  // The future is already finished when it is returned, holding either the text or an exception.
  // The failure flag wins over the text, so a test can put a good link on the clipboard and still
  // have the read fail.
  QFuture<QString> readText() override {
    QPromise<QString> promise;
    promise.start();
    if (fails) {
      // The exception is stored in the future and rethrown when the result is taken; readText
      // itself does not throw.
      promise.setException(std::make_exception_ptr(std::runtime_error("clipboard unavailable")));
    } else {
      promise.addResult(text);
    }
    promise.finish();
    return promise.future();
  }
  QString text;
  bool fails = false;
};

// Lets the services start without any download being carried out. The promise in start is
// destroyed unfinished, which in Qt leaves its future cancelled, while pause answers with a ready
// one.
class NoEngine final : public DownloadEngine {
 public:
  QFuture<void> start(const DownloadItem&, UpdateFn) override { return QPromise<void>().future(); }
  QFuture<void> pause(const QString&) override { return readyFuture(); }
  void cancel(const QString&) override {}
};

// The app's services over a temporary folder with a scripted torrent engine, the commands over
// them with a test clipboard and a debrid route the test decides, and a host that records the
// window commands.
class ShellCommandsTest : public ::testing::Test {
 protected:
  // Platform parts come first because the services take them over by move. After start, settle
  // runs the event loop once so that queued start-up work is behind us before the commands are
  // built and the inbox is watched.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    Platform platform;
    platform.folders = AppFolders::under(dir.path());
    platform.clock = std::make_unique<ManualClock>();
    platform.preferences = std::make_unique<JsonFilePreferencesStore>(platform.folders.preferencesFile());
    platform.secureStore = std::make_unique<InMemorySecureStore>();
    platform.startup = std::make_unique<WindowsStartupService>();
    platform.engineFactory = [](const std::optional<ProxyConfig>&) { return std::make_shared<NoEngine>(); };
    // A plain pointer: the messenger stays with the fixture and has to outlive the services.
    platform.messenger = &messenger;
    // Shared with the fixture, so a test can script the engine and read what reached it while the
    // services use it.
    platform.torrentEngine = torrentEngine;
    services = std::make_unique<AppServices>(std::move(platform));
    services->start();
    settle();
    // The settings are passed as a getter and not as a snapshot, so a setting that a test changes
    // after SetUp shows the next time the getter is called.
    commands = std::make_unique<DesktopShellCommands>(DesktopShellCommands::Deps{
        .window = services->desktop().windowControlService,
        .shell = services->shell(),
        .downloads = services->downloads(),
        .torrents = services->torrents(),
        .settings = [this] { return services->settings().state(); },
        .clipboard = clipboard,
        .maybeAddMagnetViaDebrid =
            [this](const QString& link) {
              // Noted before the answer is made, so a declined link is on record too.
              debridAsked << link;
              QPromise<bool> promise;
              promise.start();
              // Debrid says yes only when the test allows it and the link is a magnet. With the
              // flag at its default of false, a magnet is declined and goes on to the torrent
              // session.
              promise.addResult(debridTakes && link.startsWith("magnet:"));
              promise.finish();
              return promise.future();
            },
        .firstConnectedDebridName = [] { return std::optional<QString>("TorBox"); },
        .showTorrentSetup =
            [this](const torrent::TorrentItem& item) {
              // Stands in for the setup dialog: the torrent is recorded and the future is ready at
              // once, so the add command does not wait for a user.
              setupShown.push_back(item);
              return readyFuture();
            },
        .notify =
            [this](const QString& message, KestrinNoticeType type) {
              notices.push_back({message, type});
            },
        .l10n = [] { return AppL10n(L10nLanguage::en); },
    });
    inbox =
        services->shell().incomingLinkInbox().subscribe([this](const QString& link) { received << link; });
  }

  // The commands go first because they were built from parts of the services, and their settings
  // getter reads through the services pointer.
  void TearDown() override {
    commands.reset();
    services.reset();
  }

  // The automatic offer needs this setting; the menu command works without it.
  void enableClipboardMonitor() { services->settings().setClipboardMonitorEnabled(true); }

  // Waits for the command, then settles because the inbox delivers on the event loop. A failed
  // wait leaves only this helper, so the calling test goes on to its own checks.
  void run(QFuture<void> future) {
    ASSERT_TRUE(awaitFinished(future));
    settle();
  }

  struct Notice {
    QString message;
    KestrinNoticeType type;
  };

  QTemporaryDir dir;
  // Declared before the host and the services, which both refer to it: members are destroyed in
  // reverse order, so it goes after them.
  channels::Messenger messenger;
  RecordingWindowHost host{messenger};
  std::shared_ptr<torrent::testing::FakeTorrentEngine> torrentEngine =
      std::make_shared<torrent::testing::FakeTorrentEngine>();
  std::shared_ptr<TestClipboard> clipboard = std::make_shared<TestClipboard>();
  std::unique_ptr<AppServices> services;
  std::unique_ptr<DesktopShellCommands> commands;
  // False by default, so a test has to opt in before debrid takes a magnet.
  bool debridTakes = false;
  QStringList debridAsked;
  std::vector<torrent::TorrentItem> setupShown;
  std::vector<Notice> notices;
  QStringList received;
  Subscription inbox;
};

}  // namespace

// Follows one link through both routes. The automatic offer hands it over and remembers it; the
// menu command then finds it already offered and opens the add-link dialog, and a further
// automatic offer stays silent.
TEST_F(ShellCommandsTest, TheClipboardCommandAfterTheAutomaticOfferOpensTheAddLinkDialog) {
  enableClipboardMonitor();
  // The blanks and the line break around the link must be gone in the received value.
  clipboard->text = "  https://files.example.test/movie.mkv \n";
  run(commands->maybeOfferClipboardLink());
  EXPECT_EQ(received, QStringList{"https://files.example.test/movie.mkv"}) << "offered once, trimmed";
  EXPECT_EQ(host.methods(), QStringList{}) << "the automatic offer does not raise the window";

  // The request state is a counter, so the test compares it with its value before the command.
  const int requests = services->shell().menuBarAddLinkRequest().state();
  // Moved away from the first tab, so that the 0 expected below can only come from the command.
  services->shell().appShellIndex().set(2);
  run(commands->handleMenuBarCommand(MenuBarCommand::addFromClipboard));
  EXPECT_EQ(received, QStringList{"https://files.example.test/movie.mkv"}) << "not handed over twice";
  EXPECT_EQ(services->shell().menuBarAddLinkRequest().state(), requests + 1) << "the add-link dialog instead";
  EXPECT_EQ(services->shell().appShellIndex().state(), 0);
  EXPECT_EQ(host.methods(), QStringList{"showAndFocus"});

  // The menu command must not make the commands forget the link: the list still holds one entry.
  run(commands->maybeOfferClipboardLink());
  EXPECT_EQ(received.size(), 1) << "nor offered again";
}

// The clipboard monitor stays off here, which shows that the menu command does not depend on it. A
// new link goes to the inbox and leaves the dialog counter alone; the other three cases hand over
// nothing and raise it by one.
TEST_F(ShellCommandsTest, TheClipboardCommandHandsOverANewLinkAndFallsBackOtherwise) {
  struct Case {
    const char* name;
    QString text;
    bool fails;
    QStringList handedOver;
  };
  // The read-error case carries a valid link that no other case uses, so only the failed read can
  // explain why nothing is handed over.
  const std::vector<Case> cases = {
      {"a new link", "https://files.example.test/new.zip", false, {"https://files.example.test/new.zip"}},
      {"not a link", "shopping list", false, {}},
      {"empty", "", false, {}},
      {"a read error", "https://files.example.test/other.zip", true, {}},
  };
  for (const auto& c : cases) {
    // The cases share one set of commands and services, so the recorded lists are emptied for each
    // round. The counter cannot be reset and is read afresh instead.
    received.clear();
    host.calls.clear();
    clipboard->text = c.text;
    clipboard->fails = c.fails;
    const int requests = services->shell().menuBarAddLinkRequest().state();
    run(commands->handleMenuBarCommand(MenuBarCommand::addFromClipboard));
    EXPECT_EQ(received, c.handedOver) << c.name;
    // For "shopping list" nothing is handed over, so the counter must go from n to n + 1; for the
    // new link it must stay at n.
    EXPECT_EQ(services->shell().menuBarAddLinkRequest().state(), requests + (c.handedOver.isEmpty() ? 1 : 0))
        << c.name;
    EXPECT_EQ(host.methods(), QStringList{"showAndFocus"}) << c.name << ": the window comes forward first";
  }
}

// The link is one that the menu command or an enabled monitor would hand over, so the setting
// alone holds it back.
TEST_F(ShellCommandsTest, TheAutomaticOfferWaitsForTheSetting) {
  clipboard->text = "https://files.example.test/movie.mkv";
  run(commands->maybeOfferClipboardLink());
  EXPECT_EQ(received, QStringList{});
}

TEST_F(ShellCommandsTest, MenuCommandsReachTheWindowAndTheHost) {
  run(commands->handleMenuBarCommand(MenuBarCommand::showWindow));
  run(commands->handleMenuBarCommand(MenuBarCommand::addLink));
  run(commands->handleMenuBarCommand(MenuBarCommand::quit));
  // Showing the window and adding a link each bring it forward, which gives two focus calls;
  // quitting sends the exit and does not raise the window first.
  EXPECT_EQ(host.methods(), (QStringList{"showAndFocus", "showAndFocus", "exitApp"}));
  EXPECT_EQ(services->shell().menuBarAddLinkRequest().state(), 1);
}

// Debrid is asked before the session. Once it accepts, the engine is neither initialised nor given
// the magnet, no torrent is listed and no setup opens; the single success notice is all the user
// sees.
TEST_F(ShellCommandsTest, AMagnetTakenByDebridNeverReachesTheTorrentSession) {
  debridTakes = true;
  const QString magnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";
  run(commands->addIncomingTorrent(magnet));
  EXPECT_EQ(debridAsked, QStringList{magnet});
  EXPECT_TRUE(torrentEngine->magnets.empty());
  EXPECT_TRUE(torrentEngine->initCalls.empty()) << "the session is not even started";
  EXPECT_TRUE(services->torrents().state().empty());
  EXPECT_TRUE(setupShown.empty());
  ASSERT_EQ(notices.size(), 1u);
  // The service name in the text comes from the getter given to the commands in SetUp.
  EXPECT_EQ(notices[0].message, "Added to TorBox — preparing in the Torrent tab…");
  EXPECT_EQ(notices[0].type, KestrinNoticeType::success);
}

// With debrid declining, the magnet reaches the engine once and its setup opens straight away. The
// engine has reported nothing yet, so the item carries the magnet as its name and counts as
// checking. The setup is the feedback, so no notice appears.
TEST_F(ShellCommandsTest, AMagnetDebridDeclinesGoesToTheSessionAndOpensItsSetup) {
  const QString magnet = "magnet:?xt=urn:btih:89abcdef0123456789abcdef0123456789abcdef";
  run(commands->addIncomingTorrent(magnet));
  ASSERT_EQ(torrentEngine->magnets.size(), 1u);
  EXPECT_EQ(torrentEngine->magnets[0], magnet);
  ASSERT_EQ(setupShown.size(), 1u);
  EXPECT_EQ(setupShown[0].name, magnet) << "the placeholder until the engine reports it";
  EXPECT_EQ(setupShown[0].state, torrent::TorrentState::checking);
  EXPECT_TRUE(notices.empty());
}

// The error answer has a body, which must not be passed to the engine as if it were a torrent. The
// status has to survive into the notice so that the user can see why the add failed.
TEST_F(ShellCommandsTest, ATorrentAddressAnsweredWith404ShowsTheAddFailure) {
  kestrin::testing::TestHttpServer server;
  kestrin::testing::Resource missing;
  missing.status = 404;
  missing.content = kestrin::testing::Content::bytes("not here");
  server.add("/files/missing.torrent", missing);
  run(commands->addIncomingTorrent(QString::fromStdString(server.url("/files/missing.torrent"))));
  EXPECT_TRUE(torrentEngine->files.empty());
  EXPECT_TRUE(setupShown.empty());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].message.startsWith("Couldn't add torrent: ")) << notices[0].message.toStdString();
  EXPECT_TRUE(notices[0].message.contains("404")) << notices[0].message.toStdString();
  EXPECT_EQ(notices[0].type, KestrinNoticeType::error);
  EXPECT_EQ(server.requests().size(), 1u) << "fetched once";
}

// The whole shell as the app builds it: the drop target around its content shows the overlay
// while a drag hovers, and the close request opens the close dialog.
TEST_F(ShellCommandsTest, TheRunningShellTakesDropsAndAsksBeforeClosing) {
  LocaleController locale{QStringLiteral("en")};
  // The welcome dialog has been seen, so that the window shows the shell alone.
  services->preferences().setBool("has_shown_welcome_onboarding", true);
  AppShellView shell(*services, locale);
  shell.resize(1200, 760);
  shell.show();
  settle();
  ASSERT_TRUE(shell.dropTarget());
  ASSERT_TRUE(shell.desktop());

  // A point on the window away from the card. Its colour is taken before the drag, as the dimming
  // is judged against it.
  const QPoint sidebar(100, 600);
  const QColor before = shell.grab().toImage().pixelColor(sidebar);
  QMimeData data;
  data.setText("https://files.example.test/dropped.zip");
  QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(shell.dropTarget(), &enter);
  EXPECT_TRUE(shell.dropTarget()->overlay()->isVisible());
  const QImage hovering = shell.grab().toImage();
  // The lightness must fall by more than 30 percent: a start of 200 has to end below 140.
  EXPECT_LT(hovering.pixelColor(sidebar).lightness(), before.lightness() * 0.7) << "the window is dimmed";
  const QPoint cardCentre = shell.dropTarget()->overlay()->cardRect().center().toPoint();
  // Sampled inside the card, 80 pixels below its centre. Pure white shows that the dimming lies
  // around the card and does not cover it.
  EXPECT_EQ(hovering.pixelColor(cardCentre.x(), cardCentre.y() + 80), QColor(Qt::white))
      << "the card stays light";
  if (const QString folder = qEnvironmentVariable("KESTRIN_PNG_DIR"); !folder.isEmpty()) {
    QDir().mkpath(folder);
    EXPECT_TRUE(shell.grab().save(QDir(folder).filePath("drop_overlay.png")));
  }
  QDropEvent drop(QPointF(400, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(shell.dropTarget(), &drop);
  EXPECT_FALSE(shell.dropTarget()->overlay()->isVisible());
  // The drop hides the overlay at once, but the link arrives through the event loop, so it has to
  // be waited for.
  ASSERT_TRUE(processUntil([&] { return !received.isEmpty(); }));
  EXPECT_EQ(received, QStringList{"https://files.example.test/dropped.zip"});

  const auto closeFlow = shell.desktopCloseFlow();
  ASSERT_TRUE(closeFlow);
  // Called twice with no event loop in between, as with a double click on the close button; the
  // second call must find the dialog already open.
  closeFlow();
  closeFlow();
  EXPECT_EQ(shell.findChildren<QWidget*>("close-app-dialog").size(), 1);
}

// Follows a refused torrent from the drop through the shell and the services to the notice centre,
// without the fixture's commands or their notify callback.
TEST_F(ShellCommandsTest, ADroppedTorrentTheSessionRefusesShowsTheAddFailure) {
  LocaleController locale{QStringLiteral("en")};
  services->preferences().setBool("has_shown_welcome_onboarding", true);
  // Declared before the shell so that it outlives the shell and the notice overlay, which is the
  // shell's child and is deleted with it.
  NoticeCenter center(services->clock());
  AppShellView shell(*services, locale);
  new NoticeOverlay(&shell, center);
  shell.resize(1200, 760);
  shell.show();
  settle();
  ASSERT_TRUE(shell.dropTarget());
  // The fake engine will refuse the file with this text, so the failure comes from the session and
  // not from reading the drop.
  torrentEngine->addFileFailure = "not a torrent file";
  const QString path = dir.filePath("broken.torrent");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("d4:infoi1ee");
  // Closing flushes the bytes to disk before the drop makes the shell read the file.
  file.close();

  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(path)});
  QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(shell.dropTarget(), &enter);
  QDropEvent drop(QPointF(400, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(shell.dropTarget(), &drop);
  // Only the debug output heard of it before.
  ASSERT_TRUE(processUntil([&] { return center.state().has_value(); }));
  // The engine was given the file once, byte for byte as written, and refused it after that.
  EXPECT_EQ(torrentEngine->files, std::vector<QByteArray>{QByteArray("d4:infoi1ee")});
  EXPECT_TRUE(center.state()->message.startsWith("Couldn't add torrent: "))
      << center.state()->message.toStdString();
  EXPECT_EQ(center.state()->type, KestrinNoticeType::error);
}

// Two shells are built one after the other on the same services, as in two starts of the app. The
// stored preference is what links them.
TEST_F(ShellCommandsTest, TheFirstShownShellWelcomesOnceAndRemembersIt) {
  LocaleController locale{QStringLiteral("en")};
  {
    // Lives in its own block so that the first shell is gone before the second is built.
    AppShellView shell(*services, locale);
    shell.resize(1200, 760);
    shell.show();
    ASSERT_TRUE(
        processUntil([&] { return shell.findChild<QWidget*>("welcome-onboarding-dialog") != nullptr; }));
    // The preference is set while the dialog is still open, so the welcome counts as seen without
    // being answered.
    EXPECT_EQ(services->preferences().getBool("has_shown_welcome_onboarding"), true);
  }
  AppShellView nextStart(*services, locale);
  nextStart.resize(1200, 760);
  nextStart.show();
  settle();
  EXPECT_EQ(nextStart.findChild<QWidget*>("welcome-onboarding-dialog"), nullptr);
}

// The same address is fetched twice, first through a proxy that cannot answer and then directly.
// The server's request count tells which way each fetch went.
TEST_F(ShellCommandsTest, ATorrentAddressIsFetchedThroughTheUsersProxy) {
  kestrin::testing::TestHttpServer server;
  server.add_bytes("/files/ok.torrent", "d8:announce30:http://tracker.example.test/ae");
  // A proxy that nobody listens on: a fetch that went around it would reach the server.
  kestrin::testing::TestHttpServer closed;
  // The address is read while the server runs; stopping it afterwards leaves a well-formed address
  // with no listener behind it.
  const std::string deadProxy = closed.base_url();
  closed.stop();
  bool stored = false;
  services->settings().setProxyUrl(QString::fromStdString(deadProxy),
                                   [&](std::optional<QString>) { stored = true; });
  // Storing the proxy address reports back through a callback, so the proxy is switched on only
  // once the address is in place.
  ASSERT_TRUE(processUntil([&] { return stored; }));
  services->settings().setProxyEnabled(true);

  run(commands->addIncomingTorrent(QString::fromStdString(server.url("/files/ok.torrent"))));
  // A dead proxy must end in a failure, not in a direct fetch: no request reaches the server, and
  // one error notice appears.
  EXPECT_TRUE(server.requests().empty()) << "nothing went around the proxy";
  EXPECT_TRUE(torrentEngine->files.empty());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].message.startsWith("Couldn't add torrent: ")) << notices[0].message.toStdString();

  // Emptied so that the empty list expected at the end speaks for the second fetch alone.
  notices.clear();
  services->settings().setProxyEnabled(false);
  run(commands->addIncomingTorrent(QString::fromStdString(server.url("/files/ok.torrent"))));
  EXPECT_EQ(server.requests().size(), 1u) << "without the proxy the same address is fetched directly";
  EXPECT_EQ(torrentEngine->files.size(), 1u);
  EXPECT_TRUE(notices.empty());
}
