// A link added the way a user adds it: typed into the add dialog of the real downloads screen
// in an offscreen window, confirmed in the add-download dialog, downloaded by the real engine
// from the project's HTTP test server; then added again and restarted from the duplicate dialog.
#include "../download_controller_e2e/controller_rig.h"
#include "window_driving.h"

#include "core/preferences_store.h"
#include "core/secure_store.h"
#include "download/data/download_engine_factory.h"
#include "download/presentation/add_link/add_link_widgets.h"
#include "download/presentation/downloads_screen/download_list_model.h"
#include "download/presentation/downloads_screen/downloads_screen.h"
#include "download/presentation/widgets/overlay_sheet.h"
#include "download/screen/downloads_screen_actions.h"
#include "kit/notice_center.h"
#include "kit/views/notice_overlay.h"
#include "settings/settings_controller.h"
#include "shell_api/shell_state.h"
#include "test_http_server.h"

#include <kestrin/testing/qt_await.h>
#include <kestrin/testing/stall_meter.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace kestrin {
namespace {

using testing_support::processUntil;

// Every wait is for something the window shows; this only bounds a fault.
constexpr std::chrono::milliseconds kWaitLimit{45000};

class NoStartup final : public WindowsStartupService {};

class ScreenAddLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_THROW(e2e::initEngineLibrary());
    ASSERT_TRUE(dir.isValid());
    downloads = dir.filePath(QStringLiteral("Downloads"));
    QDir().mkpath(downloads);
    file.content = kestrin::testing::Content::generated(5 * 1024 * 1024 + 321, 11);
    server.add("/files/report.bin", file);
    link = QString::fromStdString(server.url("/files/report.bin"));

    rig = std::make_unique<e2e::ControllerRig>(dir.filePath(QStringLiteral("db")), downloads,
                                               createDownloadEngine(std::nullopt));
    preferences =
        std::make_unique<JsonFilePreferencesStore>(dir.filePath(QStringLiteral("preferences.json")));
    settings = std::make_unique<SettingsController>(*preferences, secure, startup);
    settings->setDownloadDirectory(downloads);
    ASSERT_EQ(settings->state().defaultDownloadDirectory(), std::optional<QString>(downloads));
    auto loading = rig->controller->load();
    ASSERT_TRUE(testing_support::awaitFinished(loading));

    window = std::make_unique<QWidget>();
    window->resize(1280, 800);
    notices = std::make_unique<NoticeCenter>(rig->clock);
    noticeSub = notices->listen([this](const std::optional<KestrinNotice>& n) {
      if (n) shownNotices << n->message;
    });
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    screen = new DownloadsScreen({
        .downloads = *rig->controller,
        .settings = *settings,
        .clock = rig->clock,
        .l10n = [] { return AppL10n(L10nLanguage::en); },
        .shell = &shell,
    });
    layout->addWidget(screen);
    new NoticeOverlay(window.get(), *notices);
    window->show();
    QApplication::setActiveWindow(window.get());
    QGuiApplication::clipboard()->setText(QString());
  }
  void TearDown() override {
    if (rig) {
      auto stopping = rig->controller->cancelAll();
      testing_support::awaitFinished(stopping, kWaitLimit);
    }
    window.reset();
    noticeSub.reset();
    notices.reset();
    rig.reset();
  }

  template <class T = QWidget>
  T* visible(const QString& name) const {
    return window_driving::visibleChild<T>(*window, name);
  }
  void click(const QString& name) { window_driving::clickWhenShown(*window, name, kWaitLimit); }
  // Opens the add dialog from the screen's add button and types the link into it.
  void typeLinkAndStart() {
    click(QStringLiteral("desktop-add-task"));
    QWidget* field = nullptr;
    ASSERT_TRUE(processUntil(
        [&] { return (field = visible(QStringLiteral("add-url-link-field"))) != nullptr; }, kWaitLimit));
    field->setFocus();
    QTest::keyClicks(field, link);
    click(QStringLiteral("add-url-start"));
  }
  DownloadListModel* model() const {
    auto* list = screen->findChild<QAbstractItemView*>();
    return list ? qobject_cast<DownloadListModel*>(list->model()) : nullptr;
  }
  void waitForCompletedRow() {
    ASSERT_TRUE(model());
    ASSERT_TRUE(processUntil(
        [&] {
          return model()->rows().size() == 1 && model()->rowAt(0).item.status() == DownloadStatus::completed;
        },
        kWaitLimit))
        << "the row never showed the download completed";
    EXPECT_EQ(model()->rowAt(0).view->statusBadge.text,
              AppL10n(L10nLanguage::en).statusCompleted().toUpper());
  }
  QByteArray sourceSha256() const {
    const std::string bytes = file.content.all();
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex();
  }
  size_t fullGets() const {
    size_t n = 0;
    for (const auto& r : server.requests_for("/files/report.bin"))
      if (r.method == "GET" && r.body_bytes_sent > 1) ++n;
    return n;
  }

  kestrin::testing::TestHttpServer server;
  kestrin::testing::Resource file;
  QString link;
  QTemporaryDir dir;
  QString downloads;
  std::unique_ptr<e2e::ControllerRig> rig;
  std::unique_ptr<JsonFilePreferencesStore> preferences;
  InMemorySecureStore secure;
  NoStartup startup;
  std::unique_ptr<SettingsController> settings;
  ShellState shell;
  std::unique_ptr<NoticeCenter> notices;
  Subscription noticeSub;
  QStringList shownNotices;
  std::unique_ptr<QWidget> window;
  DownloadsScreen* screen = nullptr;
};

TEST_F(ScreenAddLink, ATypedLinkDownloadsAndAddingItAgainRestartsItFromTheDuplicateDialog) {
  typeLinkAndStart();
  click(QStringLiteral("download-request-submit"));
  waitForCompletedRow();
  const DownloadItem first = model()->rowAt(0).item;
  EXPECT_EQ(first.url(), link);
  // Into the chosen folder's category folder, under the name the server gave.
  EXPECT_TRUE(first.destinationPath().startsWith(downloads + QLatin1Char('/')))
      << first.destinationPath().toStdString();
  EXPECT_EQ(QFileInfo(first.destinationPath()).fileName(), QStringLiteral("report.bin"));
  EXPECT_EQ(e2e::sha256OfFile(first.destinationPath()), sourceSha256());
  const size_t getsBefore = fullGets();

  typeLinkAndStart();
  click(QStringLiteral("download-request-submit"));
  click(QStringLiteral("duplicate-download-dialog-redownload"));
  ASSERT_TRUE(processUntil(
      [&] { return shownNotices.contains(QStringLiteral("Restarted from the beginning")); }, kWaitLimit))
      << shownNotices.join(QStringLiteral(" | ")).toStdString();
  ASSERT_TRUE(processUntil(
      [&] { return model()->rows().size() == 1 && model()->rowAt(0).item.id() != first.id(); }, kWaitLimit));
  waitForCompletedRow();
  EXPECT_EQ(e2e::sha256OfFile(model()->rowAt(0).item.destinationPath()), sourceSha256());
  EXPECT_GT(fullGets(), getsBefore);
  EXPECT_FALSE(shownNotices.contains(QStringLiteral("Cannot add download: "), Qt::CaseSensitive));
}

TEST_F(ScreenAddLink, TheConfirmationHidesTheLinksPasswordAndTheDownloadKeepsTheWholeLink) {
  QUrl withPassword(link);
  withPassword.setUserName(QStringLiteral("mira"));
  withPassword.setPassword(QStringLiteral("s3cret-word"));
  link = withPassword.toString();
  typeLinkAndStart();
  ClampedText* source = nullptr;
  ASSERT_TRUE(processUntil(
      [&] { return (source = visible<ClampedText>(QStringLiteral("download-request-url"))) != nullptr; },
      kWaitLimit));
  EXPECT_FALSE(source->text().contains(QStringLiteral("s3cret-word"))) << source->text().toStdString();
  EXPECT_FALSE(source->toolTip().contains(QStringLiteral("s3cret-word")));
  EXPECT_TRUE(source->text().contains(QStringLiteral("mira@"))) << "only the password is left out";

  click(QStringLiteral("download-request-submit"));
  waitForCompletedRow();
  EXPECT_EQ(model()->rowAt(0).item.url(), link);
  EXPECT_EQ(e2e::sha256OfFile(model()->rowAt(0).item.destinationPath()), sourceSha256());
}

TEST_F(ScreenAddLink, TheMenuBarRequestAndDroppedLinksOpenTheirDialogs) {
  const auto openSheet = [this](const QString& name) {
    return processUntil(
        [&] {
          auto* sheet = visible<OverlaySheet>(name);
          return sheet && !sheet->isClosing();
        },
        kWaitLimit);
  };
  shell.requestAddLink();
  EXPECT_TRUE(openSheet(QStringLiteral("add-url-dialog")));
  click(QStringLiteral("add-url-cancel"));

  const QString second = QString::fromStdString(server.url("/files/other.bin"));
  shell.pendingDropBatch().set(QStringList{link, second});
  EXPECT_TRUE(openSheet(QStringLiteral("batch-review-dialog")));
  EXPECT_FALSE(shell.pendingDropBatch().state());
}

TEST_F(ScreenAddLink, AHundredThousandDroppedLinksAreReviewedAndQueuedWhileTheWindowAnswers) {
  constexpr int kLinks = 100'000;
  // The hand-off server answers on the window's event loop: a long turn is a browser's request
  // left waiting. Quiet, the turns stay under 100 ms; the budget leaves room for a loaded test
  // run and still catches the old turns of a second and more.
  constexpr std::chrono::milliseconds kLongestTurn{400};
  QStringList links;
  links.reserve(kLinks);
  for (int i = 0; i < kLinks; ++i)
    links << QString::fromStdString(server.url("/many/" + std::to_string(i) + ".bin"));
  testing_support::StallMeter meter;
  QElapsedTimer opening;
  opening.start();
  shell.pendingDropBatch().set(links);
  ASSERT_TRUE(processUntil(
      [&] { return visible<OverlaySheet>(QStringLiteral("batch-review-dialog")) != nullptr; }, kWaitLimit));
  (void)window->grab();
  EXPECT_LT(opening.elapsed(), 2000) << "opening the review";

  meter.reset();
  click(QStringLiteral("batch-review-add"));
  const QString done = QStringLiteral("Added %1 links to the queue").arg(kLinks);
  ASSERT_TRUE(processUntil([&] { return shownNotices.contains(done); }, std::chrono::minutes(4)))
      << shownNotices.join(QLatin1Char('|')).toStdString();
  // Every group of links listed made the screen filter, sort and build rows for the whole list
  // again, so the turns grew with the list to more than a second.
  EXPECT_LT(meter.longest(), kLongestTurn) << "adding the links";
  ASSERT_TRUE(model());
  ASSERT_TRUE(
      processUntil([&] { return model()->rows().size() == static_cast<size_t>(kLinks); }, kWaitLimit));
  // The list shows the newest first: the review's order reversed.
  EXPECT_EQ(model()->rowAt(0).item.url(), links.back());
  EXPECT_EQ(model()->rowAt(kLinks / 2).item.url(), links[kLinks / 2 - 1]);
  EXPECT_EQ(model()->rowAt(kLinks - 1).item.url(), links.front());
  EXPECT_EQ(rig->controller->state().size(), static_cast<size_t>(kLinks));
  // Reported as added means written: a second reader of the history file finds every link.
  SqliteDownloadRepository reader(dir.filePath(QStringLiteral("db")));
  EXPECT_EQ(reader.fetchAll().size(), static_cast<size_t>(kLinks));
  // Nothing runs: the window and the controller go without cancelling a hundred thousand items one
  // by one.
  window.reset();
  rig.reset();
}

}  // namespace
}  // namespace kestrin
