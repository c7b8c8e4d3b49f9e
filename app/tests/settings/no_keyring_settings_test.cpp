#include "core/preferences_store.h"
#include "core/secure_store.h"
#include "settings/diagnostic_log_controller.h"
#include "settings/settings_controller.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace kestrin;
using kestrin::test::runUntil;

// Runs with a session bus address that leads nowhere, as on a desktop without a keyring.
TEST(SettingsWithoutSecretService, LoadStillGivesEverySettingButTheProxy) {
  QTemporaryDir dir;
  JsonFilePreferencesStore prefs(dir.filePath("preferences.json"));
  prefs.setInt("max_concurrent_downloads", 5);
  prefs.setBool("dark_mode", true);
  prefs.setString("proxy_url", "http://u:secretpw@127.0.0.1:3128");
  KeychainSecureStore secure("kestrin-test-unreachable");
  ManualClock clock;
  DiagnosticLogController log(prefs, clock);
  WindowsStartupService startup;
  SettingsController controller(prefs, secure, startup, &log);

  bool loaded = false;
  controller.load([&] { loaded = true; });
  ASSERT_TRUE(runUntil([&] { return loaded; }, 60000));
  EXPECT_EQ(controller.state().maxConcurrentDownloads(), 5);
  EXPECT_TRUE(controller.state().darkMode());
  // The address found in the preferences is still used, and stays there for a later move.
  EXPECT_EQ(controller.state().proxyUrl(), "http://u:secretpw@127.0.0.1:3128");
  ASSERT_TRUE(runUntil([&] { return !log.state().empty(); }, 60000));
  EXPECT_EQ(log.state()[0].source, "Settings");
  EXPECT_FALSE(log.state()[0].message.contains("secretpw"));
  EXPECT_EQ(prefs.getString("proxy_url"), QString("http://u:secretpw@127.0.0.1:3128"));
}
