// Not checks: pictures of every tab of the screen in both modes, in the build folder, to look at.
#include "settings_screen_fixture.h"

#include "kit/views/kestrin_theme.h"

#include <QDir>
#include <QScrollArea>
#include <QScrollBar>

namespace kestrin::settings_screen_test {
namespace {

class SettingsPictures : public SettingsScreenTest {
 protected:
  void save(const QString& name) {
    // The focus target of the tests is no part of the screen a user sees.
    outside->hide();
    settle();
    const QString folder =
        qEnvironmentVariable("KESTRIN_BUILD_DIR", QDir::tempPath()) + QStringLiteral("/settings_pngs");
    QDir().mkpath(folder);
    ASSERT_TRUE(window->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
  }
};

TEST_F(SettingsPictures, SavesEveryTabInBothModes) {
  window->resize(1280, 800);
  settings->setProxyEnabled(true);
  settings->setProxyUrl("http://ann:s3cret@proxy.example:8080");
  settings->setDownloadDirectory("/home/ann/Downloads/Kestrin Films");
  settings->setDebridEnabled(true);
  // The field keeps the text it was opened with; typing is what fills it.
  auto* proxyField = must<QLineEdit>("settings-proxy-url");
  proxyField->setText("http://ann:s3cret@proxy.example:8080");
  proxyField->setCursorPosition(0);
  clock.setNow(QDateTime(QDate(2026, 3, 1), QTime(9, 5, 7)));
  log->info("Debrid", "Host list loaded for Real-Debrid (412 hosts)");
  log->addError("manual", "DownloadMetadataException", "Server returned HTTP 503", std::nullopt,
                "https://files.example/big.iso?__redacted__");
  for (bool dark : {false, true}) {
    applyTheme(*qApp, dark);
    const QString mode = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
    for (SettingsSubtab tab : kSettingsSubtabs) {
      openTab(tab);
      save(settingsSubtabName(tab).section(QLatin1Char('.'), 1) + mode);
    }
    openTab(SettingsSubtab::preferences);
    auto* scroll = must<QScrollArea>("settings-scroll")->verticalScrollBar();
    scroll->setValue(scroll->maximum());
    save(QStringLiteral("preferences-end") + mode);
    scroll->setValue(0);
    log->clear();
    openTab(SettingsSubtab::diagnostics);
    save(QStringLiteral("diagnostics-empty") + mode);
    log->info("Debrid", "Host list loaded for Real-Debrid (412 hosts)");
    window->resize(600, 800);
    openTab(SettingsSubtab::preferences);
    save(QStringLiteral("preferences-narrow") + mode);
    openTab(SettingsSubtab::storage);
    save(QStringLiteral("storage-narrow") + mode);
    window->resize(1280, 800);
  }
  applyTheme(*qApp, false);
}

}  // namespace
}  // namespace kestrin::settings_screen_test
