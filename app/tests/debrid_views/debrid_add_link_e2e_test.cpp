// A hoster link added the way a user adds it, with a connected debrid account: typed into the
// add dialog of the real downloads screen, unlocked by the fake service, and the direct link
// downloaded by the real engine from the project's HTTP test server.
#include "../add_link_pipeline/window_driving.h"
#include "../download_controller_e2e/controller_rig.h"

#include "core/curl_http_client.h"
#include "core/preferences_store.h"
#include "core/secure_store.h"
#include "debrid/application/debrid_controller.h"
#include "debrid/application/debrid_link_resolver.h"
#include "debrid/application/token_vault.h"
#include "debrid/data/debrid_provider_maps.h"
#include "download/data/download_engine_factory.h"
#include "download/presentation/downloads_screen/download_list_model.h"
#include "download/presentation/downloads_screen/downloads_screen.h"
#include "download/presentation/widgets/overlay_sheet.h"
#include "fake_debrid_server.h"
#include "settings/settings_controller.h"
#include "test_http_server.h"

#include <kestrin/testing/qt_await.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace kestrin {
namespace {

using testing_support::processUntil;

// Follows a typed link to a finished file on disk. The setup wires the objects in order of need:
// two local servers, the engine and its controller, settings, provider map, account controller,
// resolver and lastly the screen. The typed link goes to the resolver, which asks the fake service
// for a direct link; the engine fetches that from the file server, and the list model shows the
// outcome. The account has to be connected first, and teardown stops downloads before anything is
// destroyed. The constant bounds the waits for the window and the engine.
constexpr std::chrono::milliseconds kWaitLimit{45000};
// Host and file name both differ from the direct link, so the final address check cannot pass if
// the typed link was kept.
const QString kHosterLink = QStringLiteral("https://rapidgator.net/file/abc/report.bin.html");

// The settings controller takes a startup service by reference; this one adds nothing to the base
// class.
class NoStartup final : public WindowsStartupService {};

class DebridAddLink : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library has to be ready before the engine is created further down.
    ASSERT_NO_THROW(e2e::initEngineLibrary());
    ASSERT_TRUE(dir.isValid());
    downloads = dir.filePath(QStringLiteral("Downloads"));
    QDir().mkpath(downloads);
    // This makes 3,145,805 bytes, 77 past three whole mebibytes, so the transfer does not end on a
    // round boundary.
    file.content = kestrin::testing::Content::generated(3 * 1024 * 1024 + 77, 5);
    files.add("/files/report.bin", file);
    direct = files.url("/files/report.bin");
    // Built after the file was added, since the answer needs its real address and its exact size.
    fake.set("/rest/1.0/unrestrict/link",
             kestrin::testing::FakeAnswer::json(R"({"download":")" + direct +
                                                R"(","filename":"report.bin","filesize":)" +
                                                std::to_string(file.content.size()) + "}"));

    rig = std::make_unique<e2e::ControllerRig>(dir.filePath(QStringLiteral("db")), downloads,
                                               createDownloadEngine(std::nullopt));
    preferences =
        std::make_unique<JsonFilePreferencesStore>(dir.filePath(QStringLiteral("preferences.json")));
    settings = std::make_unique<SettingsController>(*preferences, secure, startup);
    settings->setDownloadDirectory(downloads);
    // Debrid starts switched off in the settings, so the link would not be unlocked without this.
    settings->setDebridEnabled(true);
    const QString base = QString::fromStdString(fake.base_url());
    links = std::make_unique<DebridProviderMap>(
        std::make_unique<CurlHttpClient>(), [base](DebridProviderId) { return base; }, rig->clock);
    vault = std::make_unique<SecureStorageTokenVault>(secure);
    // The account controller keeps this raw pointer in its callback, so the provider map has to
    // outlive it. Teardown resets accounts before links for that reason.
    DebridProviderMap* map = links.get();
    accounts = std::make_unique<DebridController>([map](DebridProviderId id) { return map->providerFor(id); },
                                                  links->ids(), *vault);
    // Connecting asks the service about the token and finishes later. The account must be
    // connected before a link is added, or there would be no service to unlock it with.
    auto connecting = accounts->connect(DebridProviderId::realDebrid, QStringLiteral("rd-token"));
    ASSERT_TRUE(testing_support::awaitFinished(connecting));
    ASSERT_TRUE(accounts->state().isConnected(DebridProviderId::realDebrid));
    resolver = makeDebridResolver(*settings, *accounts, *links, nullptr);
    auto loading = rig->controller->load();
    ASSERT_TRUE(testing_support::awaitFinished(loading));

    window = std::make_unique<QWidget>();
    window->resize(1280, 800);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout places the screen under the window, which then owns it. The member is only a
    // borrowed pointer and dies with the window.
    screen = new DownloadsScreen({
        .downloads = *rig->controller,
        .settings = *settings,
        .clock = rig->clock,
        .l10n = [] { return AppL10n(L10nLanguage::en); },
        .debrid = resolver,
    });
    layout->addWidget(screen);
    window->show();
    QApplication::setActiveWindow(window.get());
    // The clipboard is shared beyond this test, so it is emptied to keep leftover text away from
    // the add dialog.
    QGuiApplication::clipboard()->setText(QString());
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a failed assertion in SetUp, so the rig may not exist
    // yet.
    if (rig) {
      auto stopping = rig->controller->cancelAll();
      testing_support::awaitFinished(stopping, kWaitLimit);
    }
    // The window goes first because its screen refers to the resolver, the settings and the
    // controller. The resolver goes next, before the accounts and links it was made from.
    window.reset();
    resolver.reset();
    accounts.reset();
    links.reset();
    rig.reset();
  }

  template <class T = QWidget>
  T* visible(const QString& name) const {
    return window_driving::visibleChild<T>(*window, name);
  }
  void click(const QString& name) { window_driving::clickWhenShown(*window, name, kWaitLimit); }
  // Gives null when there is no list view yet or when its model is of another type, so callers
  // check before using it.
  DownloadListModel* model() const {
    auto* list = screen->findChild<QAbstractItemView*>();
    return list ? qobject_cast<DownloadListModel*>(list->model()) : nullptr;
  }

  kestrin::testing::TestHttpServer files;
  kestrin::testing::FakeDebridServer fake;
  kestrin::testing::Resource file;
  std::string direct;
  QTemporaryDir dir;
  QString downloads;
  std::unique_ptr<e2e::ControllerRig> rig;
  std::unique_ptr<JsonFilePreferencesStore> preferences;
  InMemorySecureStore secure;
  NoStartup startup;
  std::unique_ptr<SettingsController> settings;
  std::unique_ptr<DebridProviderMap> links;
  std::unique_ptr<SecureStorageTokenVault> vault;
  std::unique_ptr<DebridController> accounts;
  std::shared_ptr<DebridResolver> resolver;
  std::unique_ptr<QWidget> window;
  DownloadsScreen* screen = nullptr;
};

TEST_F(DebridAddLink, AHosterLinkIsUnlockedAndItsDirectLinkDownloads) {
  click(QStringLiteral("desktop-add-task"));
  QWidget* field = nullptr;
  // The dialog appears some time after the click, so the field is looked up anew on each try and
  // is set once the wait succeeds.
  ASSERT_TRUE(processUntil([&] { return (field = visible(QStringLiteral("add-url-link-field"))) != nullptr; },
                           kWaitLimit));
  field->setFocus();
  QTest::keyClicks(field, kHosterLink);
  click(QStringLiteral("add-url-start"));
  // This button belongs to the step after start; click() waits for it to show.
  click(QStringLiteral("download-request-submit"));
  ASSERT_TRUE(model());
  ASSERT_TRUE(processUntil(
      [&] {
        // The size is checked first because there is no row 0 until the download has been added.
        return model()->rows().size() == 1 && model()->rowAt(0).item.status() == DownloadStatus::completed;
      },
      kWaitLimit))
      << "the row never showed the download completed";
  const auto& row = model()->rowAt(0);
  // The row keeps the unlocked address instead of the typed one, and the service's name is stored
  // beside it for the "via" chip.
  EXPECT_EQ(row.item.url().toStdString(), direct);
  EXPECT_EQ(row.item.debridProvider(), QStringLiteral("Real-Debrid"));
  EXPECT_EQ(row.view->fileName.debridChip, QStringLiteral("via Real-Debrid"));
  const std::string bytes = file.content.all();
  // Comparing hashes proves that all the bytes match, and a mismatch prints two short strings
  // instead of megabytes of data.
  const QByteArray source =
      QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex();
  EXPECT_EQ(e2e::sha256OfFile(row.item.destinationPath()), source);
  const auto asked = fake.requests_for("/rest/1.0/unrestrict/link");
  // One unlock has to serve the whole path from dialog to finished file; a second request would
  // mean that the link was resolved twice.
  ASSERT_EQ(asked.size(), 1U);
  EXPECT_EQ(asked.at(0).header("Authorization"), "Bearer rd-token");
  // The token goes to the service only, never to the file server.
  for (const auto& r : files.requests()) EXPECT_FALSE(r.header("Authorization").has_value());
}

}  // namespace
}  // namespace kestrin
