// The downloads screen over the real engine library and the project's HTTP test server: what a
// user watches while a file downloads.
#include "../download_controller_e2e/controller_rig.h"

#include "core/preferences_store.h"
#include "core/secure_store.h"
#include "download/data/download_engine_factory.h"
#include "download/presentation/downloads_screen/download_list_model.h"
#include "download/presentation/downloads_screen/downloads_screen.h"
#include "kit/notice_center.h"
#include "settings/settings_controller.h"
#include "test_http_server.h"

#include <kestrin/testing/qt_await.h>

#include <QAbstractItemView>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

namespace kestrin {
namespace {

// Adds nothing to the base service; it only gives SettingsController the startup service its
// constructor asks for.
class NoStartup final : public WindowsStartupService {};

// Follows one throttled download through the list model, sampling the row between rounds of the
// event loop, and finally compares the saved file with what the server sent. The locals are
// destroyed in reverse order, so the screen goes before the settings and controller it was given,
// and the temporary folder goes last.
TEST(DownloadsScreenWithTheEngine, ARowShowsPercentAndSpeedAdvancingThenCompleted) {
  e2e::initEngineLibrary();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString downloads = dir.filePath("Downloads");
  QDir().mkpath(downloads);
  kestrin::testing::TestHttpServer server;
  // 3 MiB at 1 MiB per second takes about three seconds, which leaves time to see several
  // percentages before the row completes.
  const std::uint64_t size = 3 * 1024 * 1024;
  kestrin::testing::Resource file{.content = kestrin::testing::Content::generated(size, 7),
                                  .throttle_bytes_per_second = 1024 * 1024};
  server.add("/files/movie.bin", file);

  e2e::ControllerRig rig(dir.filePath("db"), downloads, createDownloadEngine(std::nullopt));
  // With a single connection the throttled transfer is not split into parallel parts.
  rig.settings = rig.settings.copyWith({.maxConnectionsPerDownload = 1});
  JsonFilePreferencesStore preferences(dir.filePath("preferences.json"));
  InMemorySecureStore secure;
  NoStartup startup;
  SettingsController settings(preferences, secure, startup);
  DownloadsScreen screen({
      .downloads = *rig.controller,
      .settings = settings,
      .clock = rig.clock,
      .l10n = [] { return AppL10n(L10nLanguage::en); },
  });
  screen.resize(1280, 800);
  screen.show();
  auto loading = rig.controller->load();
  ASSERT_TRUE(testing_support::awaitFinished(loading));
  auto adding = rig.controller->addUrl(QString::fromStdString(server.url("/files/movie.bin")));
  ASSERT_TRUE(testing_support::awaitFinished(adding));
  // A future that ended in an exception also counts as finished, so the failure is asked for
  // separately.
  ASSERT_FALSE(testing_support::failureOf(adding));

  auto* list = screen.findChild<QAbstractItemView*>();
  ASSERT_TRUE(list);
  auto* model = qobject_cast<DownloadListModel*>(list->model());
  ASSERT_TRUE(model);
  std::set<QString> percents;
  bool sawSpeed = false;
  // The predicate gathers its evidence as it waits, because the intermediate texts are gone once
  // the download completes.
  const bool completed = testing_support::processUntil([&] {
    // Until the row exists there is nothing to read at index 0.
    if (model->rows().size() != 1) return false;
    const auto& row = model->rowAt(0);
    if (row.item.status() == DownloadStatus::downloading) {
      // The set keeps distinct texts, so a percentage that stands still counts once. Samples are
      // taken only while downloading, which keeps the completed row from supplying the second
      // value.
      percents.insert(row.view->percentText);
      sawSpeed = sawSpeed || row.view->speedText.endsWith(QLatin1String("/s"));
    }
    return row.item.status() == DownloadStatus::completed;
  });
  ASSERT_TRUE(completed) << "the row never showed the download completed";
  EXPECT_GE(percents.size(), 2u) << "the percent advanced while downloading";
  EXPECT_TRUE(sawSpeed) << "a speed was shown while downloading";
  // The badge shows the localized status in capitals, so the expected text is converted in the
  // same way.
  EXPECT_EQ(model->rowAt(0).view->statusBadge.text, AppL10n(L10nLanguage::en).statusCompleted().toUpper());
  const std::string bytes = file.content.all();
  // A completed status alone would not show that the bytes on disk are right, so the digests of
  // both sides are compared.
  EXPECT_EQ(e2e::sha256OfFile(downloads + "/movie.bin"),
            QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex());
}

}  // namespace
}  // namespace kestrin
