// The video page's road on real parts, through its widgets offscreen: the link is typed into the
// page's field, Debian's yt-dlp reads a page of the project's HTTP test server with its generic
// extractor, the row's DOWNLOAD queues it into the real controller, and the yt-dlp job of the
// download engine fetches the file until the row is completed.
#include "../download_controller_e2e/controller_rig.h"
#include "../media/media_tool_support.h"
#include "core/preferences_store.h"
#include "core/secure_store.h"
#include "download/data/download_engine_factory.h"
#include "kit/notice_center.h"
#include "kit/views/notice_overlay.h"
#include "l10n/app_l10n.h"
#include "settings/settings_controller.h"
#include "test_http_server.h"
#include "video/presentation/video_page_widgets.h"
#include "video/presentation/video_screen.h"
#include "video/video_discovery.h"
#include "video/ytdlp_service.h"

#include <kestrin/testing/qt_await.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace kestrin::video_test {
namespace {

using testing_support::processUntil;

// Bounds each wait by itself, not the whole test. It is wide because the waits cover a real yt-dlp
// process and a real transfer.
constexpr std::chrono::milliseconds kLimit{120000};

QString q(const std::string& s) { return QString::fromStdString(s); }

// A file that cannot be opened gives the same empty array as an empty file, so callers have to
// check for emptiness.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Overrides nothing; it is here because SettingsController takes a startup service.
class NoStartupService final : public WindowsStartupService {};

// Holds real parts joined as the page needs them: controller and engine, settings, discovery,
// notices and a window with the screen in it. The temporary folder is declared first, so it is
// destroyed last, after the parts that keep files in it.
class VideoEndToEnd : public ::testing::Test {
 protected:
  // The environment is changed before the engine and the screen are built, so that whatever they
  // start later inherits the private home folder and no proxy.
  void SetUp() override {
    ASSERT_NO_THROW(e2e::initEngineLibrary());
    ASSERT_TRUE(dir.isValid());
    // yt-dlp reads no configuration of this machine's user and talks to the loopback server only.
    const QString home = dir.filePath(QStringLiteral("home"));
    QDir().mkpath(home + QStringLiteral("/.config/yt-dlp"));
    // Read before the variables are overwritten. The order HOME, config, cache is the one TearDown
    // relies on when it indexes this list.
    _saved = {qgetenv("HOME"), qgetenv("XDG_CONFIG_HOME"), qgetenv("XDG_CACHE_HOME")};
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
    // Both spellings are removed because tools differ in which one they read. With a proxy left in
    // place, requests for the loopback server could be sent to it instead.
    for (const char* name :
         {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
      qunsetenv(name);
    }
    downloads = dir.filePath(QStringLiteral("Downloads"));
    QDir().mkpath(downloads);
    rig = std::make_unique<e2e::ControllerRig>(dir.filePath(QStringLiteral("db")), downloads,
                                               createDownloadEngine(std::nullopt));
    // The stored list has to be loaded before the screen is built on the controller and anything
    // is queued.
    auto loaded = rig->controller->load();
    ASSERT_TRUE(testing_support::awaitFinished(loaded, kLimit));

    preferences =
        std::make_unique<JsonFilePreferencesStore>(dir.filePath(QStringLiteral("preferences.json")));
    settingsController = std::make_unique<SettingsController>(*preferences, secure, startup);
    notices = std::make_unique<NoticeCenter>(rig->clock);
    // An empty optional carries no message, so only real notices are kept. The subscription is
    // stored in a member so that listening lasts for the whole test.
    noticeLog = notices->listen([this](const std::optional<KestrinNotice>& notice) {
      if (notice) shownNotices.push_back(notice->message);
    });
    window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("test-window"));
    window->resize(1280, 800);
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    // The texts are fixed to English because the test compares labels and notices word for word.
    // The screen gets references to the controller, the settings and the discovery, so these must
    // outlive it.
    screen = new VideoScreen({
        .downloads = *rig->controller,
        .settings = *settingsController,
        .discovery = discovery,
        .detected = detected,
        .l10n = [] { return AppL10n(L10nLanguage::en); },
        .shell = nullptr,
        .thumbnails = nullptr,
        .dialogs = nullptr,
    });
    column->addWidget(screen);
    // The window is the parent and deletes the overlay, which holds a reference to the notice
    // center.
    new NoticeOverlay(window.get(), *notices);
    window->show();
    // The window is made active so that the field can take the keyboard focus later; the events
    // are then run to let showing and layout finish.
    QApplication::setActiveWindow(window.get());
    QApplication::processEvents();
  }
  // Takes things down in the reverse order of their use. The window goes first because the screen
  // and the overlay refer to the controller, the settings and the notices; the subscription ends
  // before its notice center does. The environment is put back last, when nothing here uses it any
  // more.
  void TearDown() override {
    window.reset();
    noticeLog = {};
    notices.reset();
    settingsController.reset();
    rig.reset();
    qputenv("HOME", _saved[0]);
    qputenv("XDG_CONFIG_HOME", _saved[1]);
    qputenv("XDG_CACHE_HOME", _saved[2]);
  }

  template <class T = QWidget>
  T* find(const QString& name) const {
    return window->findChild<T*>(name);
  }
  // A click in the middle of a control, as the user makes it.
  void click(QWidget* target) {
    // A failed ASSERT leaves only this helper and not the calling test, so the test is marked as
    // failed but its next lines still run.
    ASSERT_TRUE(target);
    // Asks whether the target would be seen inside the window, so a control hidden by one of its
    // parents is refused as well.
    ASSERT_TRUE(target->isVisibleTo(window.get())) << target->objectName().toStdString();
    ASSERT_TRUE(target->isEnabled()) << target->objectName().toStdString();
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->rect().center());
    QApplication::processEvents();
  }
  // Finds the widgets by object name and keeps those of the row type that are not hidden, so a row
  // the page has hidden is not counted.
  std::vector<VideoResultRow*> rows() const {
    std::vector<VideoResultRow*> shown;
    for (auto* widget : window->findChildren<QWidget*>(QStringLiteral("video-result-row"))) {
      auto* row = dynamic_cast<VideoResultRow*>(widget);
      if (row && row->isVisibleTo(window.get())) shown.push_back(row);
    }
    return shown;
  }
  void downloadThroughThePage(const std::string& pageBody, const QString& label);
  // The field's text as the user sees it, whichever editor the layout uses.
  QString fieldText(QWidget* field) const {
    if (auto* line = qobject_cast<QLineEdit*>(field)) return line->text();
    if (auto* area = qobject_cast<QPlainTextEdit*>(field)) return area->toPlainText();
    return {};
  }

  QTemporaryDir dir;
  QString downloads;
  kestrin::testing::TestHttpServer server;
  std::unique_ptr<e2e::ControllerRig> rig;
  // Shared with the discovery service below, and declared first because that service is built from
  // it.
  std::shared_ptr<YtdlpService> ytdlp = std::make_shared<YtdlpService>();
  VideoDiscoveryService discovery{ytdlp};
  DetectedVideoCandidatesController detected;
  InMemorySecureStore secure;
  NoStartupService startup;
  std::unique_ptr<JsonFilePreferencesStore> preferences;
  std::unique_ptr<SettingsController> settingsController;
  std::unique_ptr<NoticeCenter> notices;
  Subscription noticeLog;
  std::vector<QString> shownNotices;
  std::unique_ptr<QWidget> window;
  // Owned by the window through its layout, so the pointer is no longer valid once the window is
  // reset.
  VideoScreen* screen = nullptr;
  QList<QByteArray> _saved;
};

// Serves the clip under a page of the given body, types the page's link into the video page,
// and downloads the one offered option, which must carry the given label, to a completed row.
void VideoEndToEnd::downloadThroughThePage(const std::string& pageBody, const QString& label) {
  const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
  // The clip is made for the test and its bytes are kept, so the finished download can be compared
  // with exactly what was served.
  kestrin::testing::makeVideoOnly(clip, 2);
  const QByteArray bytes = readFile(clip);
  ASSERT_FALSE(bytes.isEmpty());
  server.add_bytes("/media/clip.mp4", bytes.toStdString(), "video/mp4");
  server.add_html("/watch/clip.html",
                  "<html><head><title>Clip page</title></head><body>" + pageBody + "</body></html>");
  const QString link = q(server.url("/watch/clip.html"));

  auto* field = find(QStringLiteral("video-url-input"));
  ASSERT_TRUE(field);
  ASSERT_TRUE(field->isVisibleTo(window.get()));
  field->setFocus();
  // Goes through key events instead of setting the text, so the page's own input handling runs.
  // The comparison below then shows that no character was lost or changed.
  QTest::keyClicks(field, link);
  QApplication::processEvents();
  ASSERT_EQ(fieldText(field), link);
  click(find(QStringLiteral("video-fetch-button")));

  // The row is ready once its DOWNLOAD can be pressed; a failed row shows its error instead.
  QAbstractButton* download = nullptr;
  // Ends on a DOWNLOAD button or on an error widget, so a failed read is reported at once instead
  // of using up the time limit. Loading is checked first because rows can be passing states until
  // it ends.
  ASSERT_TRUE(processUntil(
      [&] {
        if (screen->model().state().loading) return false;
        const auto shown = rows();
        if (shown.size() != 1) return false;
        download = shown[0]->findChild<QAbstractButton*>(QStringLiteral("video-row-download"));
        return download || shown[0]->findChild<QWidget*>(QStringLiteral("video-row-error"));
      },
      kLimit));
  ASSERT_EQ(screen->model().state().rows.size(), 1u);
  // A copy, so the checks do not depend on the model keeping this row in place.
  const VideoDiscoveryRow row = screen->model().state().rows[0];
  ASSERT_EQ(row.status, VideoDiscoveryRowStatus::ready) << row.error.value_or(QString()).toStdString();
  ASSERT_TRUE(download);
  auto* resolution = rows()[0]->findChild<QComboBox*>(QStringLiteral("video-row-resolution"));
  ASSERT_TRUE(resolution);
  EXPECT_EQ(resolution->currentText(), label);

  click(download);
  // The click returns before the item is necessarily in the list, so its arrival is waited for.
  ASSERT_TRUE(processUntil([&] { return rig->controller->state().size() == 1; }, kLimit));
  const QString id = rig->controller->state()[0].id();
  EXPECT_EQ(rig->controller->state()[0].kind(), DownloadKind::ytdlp);
  // A failed item also ends the wait, and the assertion after it then prints the item's own error
  // message. The item is looked up by id on each turn because its status changes while the job
  // runs.
  ASSERT_TRUE(processUntil(
      [&] {
        const auto item = rig->item(id);
        return item &&
               (item->status() == DownloadStatus::completed || item->status() == DownloadStatus::failed);
      },
      kLimit));
  const DownloadItem done = *rig->item(id);
  ASSERT_EQ(done.status(), DownloadStatus::completed)
      << done.errorMessage().value_or(QString()).toStdString();
  // Equal hashes mean the saved file is the served one byte for byte, so a job that re-encoded or
  // repacked the clip would fail here.
  EXPECT_EQ(e2e::sha256OfFile(done.destinationPath()),
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
  // Exactly one notice is expected for the whole run. With the label 120p MP4 it reads "Added 120p
  // MP4 to Downloads.", and completion adds no second one.
  EXPECT_EQ(shownNotices, (std::vector<QString>{QStringLiteral("Added %1 to Downloads.").arg(label)}));
}

// The label comes from the height attribute of the source element: 120 gives 120p MP4.
TEST_F(VideoEndToEnd, PastedPageBecomesACompletedYtdlpDownloadThroughThePage) {
  downloadThroughThePage(
      "<video controls><source src=\"/media/clip.mp4\" type=\"video/mp4\" height=\"120\"></video>",
      QStringLiteral("120p MP4"));
}

// Without a height there is no number to show, so the label is the bare container name.
TEST_F(VideoEndToEnd, APlainVideoElementOfUnknownHeightDownloadsAsMp4) {
  downloadThroughThePage("<video src=\"/media/clip.mp4\"></video>", QStringLiteral("MP4"));
}

}  // namespace
}  // namespace kestrin::video_test
