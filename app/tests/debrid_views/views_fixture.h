// An offscreen window with real settings, accounts over the fake services, and picture saving.
#pragma once

#include "core/clock.h"
#include "core/curl_http_client.h"
#include "core/preferences_store.h"
#include "core/secure_store.h"
#include "debrid/application/debrid_controller.h"
#include "debrid/application/token_vault.h"
#include "debrid/data/debrid_provider_maps.h"
#include "fake_debrid_server.h"
#include "kestrin/testing/qt_await.h"
#include "kit/views/kestrin_theme.h"
#include "l10n/app_l10n.h"
#include "settings/settings_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace kestrin::debrid_views_test {

namespace kt = kestrin::testing;
using Id = DebridProviderId;

// Base for the view tests: tests add widgets to layout, let events run with settle or until, and
// look widgets up by object name.
class ViewsTest : public ::testing::Test {
 protected:
  ViewsTest()
      : preferences(dir.filePath("prefs.json")),
        settings(preferences, secure, startup),
        vault(secure),
        links(
            std::make_unique<CurlHttpClient>(),
            [this](Id) { return QString::fromStdString(server.base_url()); }, clock),
        accounts([this](Id id) { return links.providerFor(id); }, links.ids(), vault) {
    window = std::make_unique<QWidget>();
    window->resize(760, 560);
    layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(24, 24, 24, 24);
  }
  ~ViewsTest() override {
    // The theme belongs to the application and outlives the test, so a test that ended in dark
    // must not pass it on to the next.
    applyTheme(*qApp, false);
    window.reset();
  }

  void settle() {
    // Handling one event can post others, so several rounds are run. This doesn't wait for
    // anything; answers from the server need until.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  bool until(const std::function<bool()>& done) { return testing_support::processUntil(done); }

  template <class T>
  T* find(const QString& name) const {
    return window->findChild<T*>(name);
  }
  template <class T>
  T* must(const QString& name) const {
    T* w = find<T>(name);
    // Reports a missing widget without stopping the test and still returns null, so a caller that
    // dereferences the result directly would crash.
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
  }
  // Every text a label in the window shows.
  QStringList shownTexts() const {
    QStringList texts;
    // Labels are collected whether or not they are visible.
    for (auto* label : window->findChildren<QLabel*>()) texts.push_back(label->text());
    return texts;
  }
  void save(const QString& name) {
    settle();
    const QString folder =
        qEnvironmentVariable("KESTRIN_BUILD_DIR", QDir::tempPath()) + QStringLiteral("/debrid_pngs");
    QDir().mkpath(folder);
    // Renders the window into a picture without needing a screen. Only the saving is checked, not
    // what the picture shows.
    ASSERT_TRUE(window->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
  }
  void connectNow(Id id, const QString& token) {
    auto connecting = accounts.connect(id, token);
    // Waits for the attempt to end but doesn't check whether it succeeded.
    ASSERT_TRUE(until([&] { return connecting.isFinished(); }));
  }

  // Members are built in this order and destroyed in reverse. The directory precedes the
  // preferences stored in it, and the vault and links precede the accounts that use them.
  QTemporaryDir dir;
  ManualClock clock;
  kt::FakeDebridServer server;
  JsonFilePreferencesStore preferences;
  InMemorySecureStore secure;
  WindowsStartupService startup;
  SettingsController settings;
  SecureStorageTokenVault vault;
  DebridProviderMap links;
  DebridController accounts;
  AppL10nEn l10n;
  std::unique_ptr<QWidget> window;
  QVBoxLayout* layout = nullptr;
};

}  // namespace kestrin::debrid_views_test
