#include "settings/settings_controller.h"
#include "core/preferences_store.h"
#include "core/secure_store.h"
#include "settings/diagnostic_log_controller.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <limits>

using namespace kestrin;
using kestrin::test::runUntil;

namespace {

class CountingStartup : public WindowsStartupService {
 public:
  void setLaunchAtStartup(bool enabled) override { calls.push_back(enabled); }
  std::vector<bool> calls;
};

struct Fixture {
  QTemporaryDir dir;
  QString path = dir.filePath("config/preferences.json");
  std::unique_ptr<JsonFilePreferencesStore> prefs = std::make_unique<JsonFilePreferencesStore>(path);
  InMemorySecureStore secure;
  CountingStartup startup;
  ManualClock clock;
  std::unique_ptr<DiagnosticLogController> log = std::make_unique<DiagnosticLogController>(*prefs, clock);
  std::unique_ptr<SettingsController> controller =
      std::make_unique<SettingsController>(*prefs, secure, startup, log.get());

  // What a fresh process would read from the same file.
  JsonFilePreferencesStore reread() const { return JsonFilePreferencesStore(path); }

  void load() {
    bool done = false;
    controller->load([&] { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }));
  }
  // A new controller over the same stores, as after a restart.
  void restart() {
    prefs = std::make_unique<JsonFilePreferencesStore>(path);
    log = std::make_unique<DiagnosticLogController>(*prefs, clock);
    controller = std::make_unique<SettingsController>(*prefs, secure, startup, log.get());
    load();
  }
};

}  // namespace

TEST(SettingsLoad, EmptyStoreGivesDefaultsAndEnablesLaunchAtLoginOnce) {
  Fixture f;
  f.load();
  EXPECT_EQ(f.controller->state(), AppSettings::defaults());
  EXPECT_EQ(f.startup.calls, std::vector<bool>{true});
  const auto& d = AppSettings::defaults();
  EXPECT_EQ(d.maxConcurrentDownloads(), 2);
  EXPECT_EQ(d.tempRetentionDays(), 30);
  EXPECT_EQ(d.autoRetryMaxAttempts(), 3);
  EXPECT_EQ(d.torrentMaxActive(), 5);
  EXPECT_TRUE(d.autoUpdateEnabled());
  EXPECT_TRUE(d.launchAtStartup());
  EXPECT_TRUE(d.analyticsEnabled());
  EXPECT_TRUE(d.autoRetryEnabled());
  EXPECT_EQ(d.torrentSearchEnabledSources(), (QStringList{"apibay", "yts", "nyaa"}));
  EXPECT_FALSE(d.languageCode());
  EXPECT_EQ(d.proxyUrl(), "");
  EXPECT_FALSE(QFile::exists(f.path)) << "loading writes nothing";

  Fixture stored;
  stored.prefs->setBool("launch_at_startup", false);
  stored.load();
  EXPECT_FALSE(stored.controller->state().launchAtStartup());
  EXPECT_TRUE(stored.startup.calls.empty());
}

TEST(SettingsSetters, ClampAndWhitelistBeforeStoring) {
  struct Case {
    const char* key;
    std::function<void(SettingsController&)> set;
    std::function<qint64(const AppSettings&)> field;
    qint64 expected;
  } cases[] = {
      {"max_concurrent_downloads", [](auto& c) { c.setMaxConcurrentDownloads(0); },
       [](auto& s) { return s.maxConcurrentDownloads(); }, 1},
      {"max_concurrent_downloads", [](auto& c) { c.setMaxConcurrentDownloads(9); },
       [](auto& s) { return s.maxConcurrentDownloads(); }, 5},
      {"max_concurrent_downloads", [](auto& c) { c.setMaxConcurrentDownloads(3); },
       [](auto& s) { return s.maxConcurrentDownloads(); }, 3},
      {"max_connections_per_download", [](auto& c) { c.setMaxConnectionsPerDownload(3); },
       [](auto& s) { return s.maxConnectionsPerDownload(); }, 0},
      {"max_connections_per_download", [](auto& c) { c.setMaxConnectionsPerDownload(16); },
       [](auto& s) { return s.maxConnectionsPerDownload(); }, 16},
      {"max_connections_per_download", [](auto& c) { c.setMaxConnectionsPerDownload(32); },
       [](auto& s) { return s.maxConnectionsPerDownload(); }, 32},
      {"max_connections_per_download", [](auto& c) { c.setMaxConnectionsPerDownload(64); },
       [](auto& s) { return s.maxConnectionsPerDownload(); }, 0},
      {"max_connections_per_download", [](auto& c) { c.setMaxConnectionsPerDownload(-1); },
       [](auto& s) { return s.maxConnectionsPerDownload(); }, 0},
      {"temp_retention_days", [](auto& c) { c.setTempRetentionDays(0); },
       [](auto& s) { return s.tempRetentionDays(); }, 1},
      {"temp_retention_days", [](auto& c) { c.setTempRetentionDays(400); },
       [](auto& s) { return s.tempRetentionDays(); }, 365},
      {"auto_retry_max_attempts", [](auto& c) { c.setAutoRetryMaxAttempts(11); },
       [](auto& s) { return s.autoRetryMaxAttempts(); }, 10},
      {"auto_retry_max_attempts", [](auto& c) { c.setAutoRetryMaxAttempts(0); },
       [](auto& s) { return s.autoRetryMaxAttempts(); }, 1},
      {"speed_limit_bytes_per_second", [](auto& c) { c.setSpeedLimitBytesPerSecond(-5); },
       [](auto& s) { return s.speedLimitBytesPerSecond(); }, 0},
      {"speed_limit_bytes_per_second", [](auto& c) { c.setSpeedLimitBytesPerSecond(1048576); },
       [](auto& s) { return s.speedLimitBytesPerSecond(); }, 1048576},
      {"torrent_down_limit_bps", [](auto& c) { c.setTorrentDownLimitBps(-1); },
       [](auto& s) { return s.torrentDownLimitBps(); }, 0},
      {"torrent_up_limit_bps", [](auto& c) { c.setTorrentUpLimitBps(-100); },
       [](auto& s) { return s.torrentUpLimitBps(); }, 0},
      {"torrent_up_limit_bps", [](auto& c) { c.setTorrentUpLimitBps(131072); },
       [](auto& s) { return s.torrentUpLimitBps(); }, 131072},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.load();
    c.set(*f.controller);
    EXPECT_EQ(c.field(f.controller->state()), c.expected) << c.key;
    EXPECT_EQ(f.reread().getInt(c.key), c.expected) << c.key;
  }
}

TEST(SettingsSetters, BooleansTextsAndSetsAreStoredWithTheirTypes) {
  Fixture f;
  f.load();
  auto& c = *f.controller;
  c.setWifiOnly(true);
  c.setDarkMode(true);
  c.setCompactDownloadsUi(true);
  c.setAutoUpdateEnabled(false);
  c.setAutoExtractArchives(true);
  c.setAnalyticsEnabled(false);
  c.setAutoRetryEnabled(false);
  c.setClipboardMonitorEnabled(true);
  c.setProxyEnabled(true);
  c.setDebridEnabled(true);
  c.setTorrentViaDebrid(true);
  c.setLaunchAtStartup(false);
  c.setAfterDownloadsAction(AfterDownloadsAction::sleep);
  c.setDownloadDirectory("  /media/disk/Kestrin ");
  c.setTorrentSearchSourceEnabled("yts", false);
  c.setTorrentSearchSourceEnabled("apibay", true);
  c.setTorrentSearchSourceEnabled("yts", true);
  c.setDebridProviderActive("realDebrid", false);
  c.setDebridProviderActive("torBox", false);
  c.setDebridProviderActive("realDebrid", false);
  c.setDebridProviderActive("premiumize", true);

  const auto stored = f.reread();
  for (const char* k :
       {"wifi_only", "dark_mode", "compact_downloads_ui", "auto_extract_archives",
        "clipboard_monitor_enabled", "proxy_enabled", "debrid_enabled", "torrent_via_debrid"}) {
    EXPECT_EQ(stored.getBool(k), true) << k;
  }
  for (const char* k :
       {"auto_update_enabled", "analytics_enabled", "auto_retry_enabled", "launch_at_startup"}) {
    EXPECT_EQ(stored.getBool(k), false) << k;
  }
  EXPECT_EQ(f.startup.calls, (std::vector<bool>{true, false}));
  EXPECT_EQ(stored.getString("after_downloads_action"), QString("sleep"));
  EXPECT_EQ(stored.getString("download_directory"), QString("  /media/disk/Kestrin "));
  EXPECT_EQ(stored.getStringList("torrent_search_enabled_sources"), (QStringList{"apibay", "nyaa", "yts"}));
  EXPECT_EQ(stored.getStringList("debrid_disabled_providers"), (QStringList{"realDebrid", "torBox"}));
  EXPECT_THROW(stored.getInt("wifi_only"), PreferencesTypeError);

  f.restart();
  const auto& s = f.controller->state();
  EXPECT_TRUE(s.wifiOnly());
  EXPECT_FALSE(s.autoUpdateEnabled());
  EXPECT_EQ(s.afterDownloadsAction(), AfterDownloadsAction::sleep);
  EXPECT_EQ(s.defaultDownloadDirectory(), QString("  /media/disk/Kestrin "));
  EXPECT_EQ(s.torrentSearchEnabledSources(), (QStringList{"apibay", "nyaa", "yts"}));
  EXPECT_EQ(s.debridDisabledProviders(), (QStringList{"realDebrid", "torBox"}));
}

TEST(SettingsSetters, LanguageAndFolderAreRemovedWhenCleared) {
  struct Case {
    std::optional<QString> code;
    std::optional<QString> expected;
  } cases[] = {
      {"vi", "vi"}, {"zh", "zh"}, {"fr", std::nullopt}, {std::nullopt, std::nullopt}, {"EN", std::nullopt}};
  for (const auto& c : cases) {
    Fixture f;
    f.load();
    f.controller->setLanguageCode("es");
    f.controller->setLanguageCode(c.code);
    EXPECT_EQ(f.controller->state().languageCode(), c.expected);
    EXPECT_EQ(f.reread().getString("language_code"), c.expected);
  }

  Fixture f;
  f.load();
  f.controller->setDownloadDirectory("/data");
  f.controller->clearDownloadDirectory();
  EXPECT_FALSE(f.reread().contains("download_directory"));
  f.restart();
  EXPECT_FALSE(f.controller->state().defaultDownloadDirectory());
}

TEST(SettingsLoad, StoredValuesAreUsedAsTheyAre) {
  Fixture f;
  f.prefs->setInt("max_concurrent_downloads", 9);
  f.prefs->setInt("max_connections_per_download", 3);
  f.prefs->setString("language_code", "fr");
  f.prefs->setStringList("torrent_search_enabled_sources", {});
  f.prefs->setStringList("debrid_provider_priority", {"allDebrid", "realDebrid"});
  f.prefs->setString("after_downloads_action", "hibernate");
  f.prefs->setDouble("torrent_seed_ratio_limit", 1.5);
  f.prefs->setInt("torrent_max_active", 12);
  f.load();
  const auto& s = f.controller->state();
  EXPECT_EQ(s.maxConcurrentDownloads(), 9);
  EXPECT_EQ(s.maxConnectionsPerDownload(), 3);
  EXPECT_EQ(s.languageCode(), QString("fr"));
  EXPECT_TRUE(s.torrentSearchEnabledSources().isEmpty());
  EXPECT_EQ(s.debridProviderPriority(), (QStringList{"allDebrid", "realDebrid"}));
  EXPECT_EQ(s.afterDownloadsAction(), AfterDownloadsAction::none);
  EXPECT_DOUBLE_EQ(s.torrentSeedRatioLimit(), 1.5);
  EXPECT_EQ(s.torrentMaxActive(), 12);
}

TEST(SettingsLoad, AMistypedKeyKeepsTheDefaultsAndWritesNothing) {
  Fixture f;
  f.prefs->setBool("dark_mode", true);
  f.prefs->setString("max_concurrent_downloads", "4");
  QFile file(f.path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray before = file.readAll();
  file.close();
  f.load();
  EXPECT_EQ(f.controller->state(), AppSettings::defaults());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), before);
}

TEST(SettingsProxy, AddressMovesFromPreferencesIntoTheSecureStore) {
  Fixture f;
  f.prefs->setString("proxy_url", "socks5://u:p@127.0.0.1:1080");
  f.load();
  EXPECT_EQ(f.controller->state().proxyUrl(), "socks5://u:p@127.0.0.1:1080");
  ASSERT_TRUE(runUntil([&] { return !f.reread().contains("proxy_url"); }));
  EXPECT_EQ(f.secure.peek("proxy_url"), QString("socks5://u:p@127.0.0.1:1080"));

  bool written = false;
  std::optional<QString> error = QString("not called");
  f.controller->setProxyUrl(" http://proxy:8080 ", [&](std::optional<QString> e) {
    error = e;
    written = true;
  });
  EXPECT_EQ(f.controller->state().proxyUrl(), " http://proxy:8080 ") << "the record changes before the write";
  ASSERT_TRUE(runUntil([&] { return written; }));
  EXPECT_FALSE(error);
  EXPECT_EQ(f.secure.peek("proxy_url"), QString(" http://proxy:8080 "));
  EXPECT_FALSE(f.reread().contains("proxy_url"));
  f.restart();
  EXPECT_EQ(f.controller->state().proxyUrl(), " http://proxy:8080 ");
}

TEST(SettingsProxy, AFailingSecureStoreLeavesEveryOtherSettingLoaded) {
  Fixture f;
  f.prefs->setInt("max_concurrent_downloads", 4);
  f.prefs->setBool("dark_mode", true);
  f.prefs->setBool("proxy_enabled", true);
  f.secure.put("proxy_url", "http://kept:1");
  f.secure.setFailure("org.freedesktop.secrets was not provided by any .service files");
  f.load();
  const auto& s = f.controller->state();
  EXPECT_EQ(s.maxConcurrentDownloads(), 4);
  EXPECT_TRUE(s.darkMode());
  EXPECT_TRUE(s.proxyEnabled());
  EXPECT_EQ(s.proxyUrl(), "");
  ASSERT_EQ(f.log->state().size(), 1u);
  EXPECT_EQ(f.log->state()[0].source, "Settings");
  EXPECT_TRUE(f.log->state()[0].message.contains("Secure store unavailable"))
      << f.log->state()[0].message.toStdString();

  // An address still waiting in the preferences is used, and stays there until it can move.
  Fixture pending;
  pending.prefs->setString("proxy_url", "http://pending:3128");
  pending.secure.setFailure("locked");
  pending.load();
  EXPECT_EQ(pending.controller->state().proxyUrl(), "http://pending:3128");
  EXPECT_EQ(pending.reread().getString("proxy_url"), QString("http://pending:3128"));

  bool written = false;
  std::optional<QString> error;
  pending.controller->setProxyUrl("http://new:1", [&](std::optional<QString> e) {
    error = e;
    written = true;
  });
  ASSERT_TRUE(runUntil([&] { return written; }));
  EXPECT_EQ(error, QString("locked"));
  EXPECT_EQ(pending.controller->state().proxyUrl(), "http://new:1");
}

TEST(SettingsProxy, ALeftoverClearTextCopyIsRemovedOnceTheSecureStoreHasTheAddress) {
  Fixture f;
  f.secure.put("proxy_url", "http://secure:1");
  f.prefs->setString("proxy_url", "http://leftover:1");
  f.load();
  EXPECT_EQ(f.controller->state().proxyUrl(), "http://secure:1");
  EXPECT_FALSE(f.reread().contains("proxy_url"));
}

TEST(AppSettingsCopy, ClearFlagsWinOverValues) {
  const auto base =
      AppSettings::defaults().copyWith({.languageCode = "en", .defaultDownloadDirectory = "/a"});
  const auto cleared = base.copyWith({.languageCode = "vi",
                                      .defaultDownloadDirectory = "/b",
                                      .clearDownloadDirectory = true,
                                      .clearLanguageCode = true});
  EXPECT_FALSE(cleared.defaultDownloadDirectory());
  EXPECT_FALSE(cleared.languageCode());
  const auto kept = base.copyWith({.darkMode = true});
  EXPECT_EQ(kept.languageCode(), QString("en"));
  EXPECT_EQ(kept.defaultDownloadDirectory(), QString("/a"));
}

TEST(SettingsNotifier, ListenersSeeEveryReplacementUntilUnsubscribed) {
  Fixture f;
  f.load();
  std::vector<qint64> seen;
  {
    auto sub =
        f.controller->listen([&](const AppSettings& s) { seen.push_back(s.maxConcurrentDownloads()); });
    f.controller->setMaxConcurrentDownloads(4);
    f.controller->setMaxConcurrentDownloads(7);
  }
  f.controller->setMaxConcurrentDownloads(1);
  EXPECT_EQ(seen, (std::vector<qint64>{4, 5}));

  std::vector<bool> tied;
  {
    QObject owner;
    f.controller->listenWhileAlive(&owner, [&](const AppSettings& s) { tied.push_back(s.darkMode()); });
    f.controller->setDarkMode(true);
  }
  f.controller->setDarkMode(false);
  EXPECT_EQ(tied, std::vector<bool>{true});
}

TEST(JsonPreferences, KeepsExactTypesAndSurvivesAnUnwritableFolder) {
  QTemporaryDir dir;
  const QString path = dir.filePath("p.json");
  {
    JsonFilePreferencesStore s(path);
    s.setBool("b", false);
    s.setInt("i", 1LL << 40);
    s.setDouble("d", 2.0);
    s.setString("s", "");
    s.setStringList("l", {});
  }
  JsonFilePreferencesStore back(path);
  EXPECT_EQ(back.getBool("b"), false);
  EXPECT_EQ(back.getInt("i"), 1LL << 40);
  EXPECT_EQ(back.getDouble("d"), 2.0);
  EXPECT_THROW(back.getInt("d"), PreferencesTypeError);
  EXPECT_EQ(back.getString("s"), QString(""));
  EXPECT_EQ(back.getStringList("l"), QStringList{});
  EXPECT_THROW(back.getStringList("s"), PreferencesTypeError);
  EXPECT_FALSE(back.getBool("absent"));

  // A file that does not parse is kept aside, not overwritten.
  const QString broken = dir.filePath("broken.json");
  {
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{\"dark_mode\": tru");
  }
  JsonFilePreferencesStore recovering(broken);
  EXPECT_FALSE(recovering.contains("dark_mode"));
  recovering.setBool("dark_mode", true);
  EXPECT_EQ(QDir(dir.path()).entryList({"broken.json.unreadable-*"}).size(), 1);
  EXPECT_EQ(JsonFilePreferencesStore(broken).getBool("dark_mode"), true);

  // A failed write leaves memory and disk as they were.
  const QString blockedDir = dir.filePath("blocked");
  {
    QFile f(blockedDir);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  JsonFilePreferencesStore unwritable(blockedDir + "/p.json");
  EXPECT_THROW(unwritable.setInt("x", 1), PreferencesWriteError);
  EXPECT_FALSE(unwritable.contains("x"));
}

TEST(JsonPreferences, HandEditedNumbersAreReadAsWrittenOrRefused) {
  QTemporaryDir dir;
  const QString path = dir.filePath("p.json");
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"negative": -5, "largest": 9223372036854775807, "wraps": 18446744073709551615,
               "fraction": 2.5})");
  }
  JsonFilePreferencesStore s(path);
  EXPECT_EQ(s.getInt("negative"), -5);
  EXPECT_EQ(s.getInt("largest"), std::numeric_limits<qint64>::max());
  EXPECT_THROW(s.getInt("wraps"), PreferencesTypeError) << "never read back as -1";
  EXPECT_THROW(s.getInt("fraction"), PreferencesTypeError);
}

TEST(JsonPreferences, AFileNestedTooDeeplyIsSetAsideInsteadOfCrashing) {
  QTemporaryDir dir;
  const QString path = dir.filePath("p.json");
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{\"dark_mode\": true, \"x\": " + QByteArray(300000, '[') + QByteArray(300000, ']') + "}");
  }
  JsonFilePreferencesStore s(path);
  EXPECT_FALSE(s.contains("dark_mode"));
  s.setBool("dark_mode", false);
  EXPECT_EQ(QDir(dir.path()).entryList({"p.json.unreadable-*"}).size(), 1) << "the hand-edited file is kept";
  EXPECT_EQ(JsonFilePreferencesStore(path).getBool("dark_mode"), false);
}

TEST(SettingsSetters, AFailedWriteReachesTheCallerAfterTheRecordChanged) {
  QTemporaryDir dir;
  {
    QFile blocker(dir.filePath("config"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  JsonFilePreferencesStore prefs(dir.filePath("config/preferences.json"));
  InMemorySecureStore secure;
  WindowsStartupService startup;
  ManualClock clock;
  DiagnosticLogController log(prefs, clock);
  SettingsController controller(prefs, secure, startup, &log);
  EXPECT_THROW(controller.setDarkMode(true), PreferencesWriteError);
  EXPECT_TRUE(controller.state().darkMode());
  EXPECT_THROW(controller.setMaxConcurrentDownloads(8), PreferencesWriteError);
  EXPECT_EQ(controller.state().maxConcurrentDownloads(), 5);

  EXPECT_THROW(log.info("Debrid", "x"), PreferencesWriteError);
  ASSERT_EQ(log.state().size(), 1u);
  log.clear();  // nothing was ever stored, so nothing needs removing
  EXPECT_TRUE(log.state().empty());
}
