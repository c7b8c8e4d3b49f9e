#include "settings/screen/settings_screen_choices.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace kestrin {
namespace {

const AppL10n en(L10nLanguage::en);

TEST(SettingsSubtabBar, BlockSitsUnderTheSelectedTabAndTapsFindTheirTab) {
  // (808 - 8) / 4 = 200 px per tab.
  EXPECT_EQ(subtabHighlightRect(808, 0), QRectF(4, 4, 200, 36));
  EXPECT_EQ(subtabHighlightRect(808, 3), QRectF(604, 4, 200, 36));
  EXPECT_EQ(subtabHighlightRect(808, 7), subtabHighlightRect(808, 3)) << "clamped to the last tab";
  EXPECT_EQ(subtabAt(808, 3.9), std::nullopt);
  EXPECT_EQ(subtabAt(808, 4), 0);
  EXPECT_EQ(subtabAt(808, 203.9), 0);
  EXPECT_EQ(subtabAt(808, 204), 1);
  EXPECT_EQ(subtabAt(808, 803.9), 3);
  EXPECT_EQ(subtabAt(808, 804), std::nullopt);
  EXPECT_EQ(subtabAt(4, 4), std::nullopt) << "no room, no tabs";
  EXPECT_EQ(settingsSubtabLabel(SettingsSubtab::debrid, en), "Debrid");
  EXPECT_EQ(settingsSubtabLabel(SettingsSubtab::preferences, en), en.tabPreferences());
  EXPECT_EQ(settingsSubtabName(SettingsSubtab::storage), "SettingsSubtab.storage");
}

TEST(SettingsTorrentLimits, StoredBytesShowTheirItemOrUnlimited) {
  struct Case {
    qint64 storedBps;
    qint64 shownKb;
  };
  for (const Case& c : std::initializer_list<Case>{
           {0, 0},
           {300000, 0},  // 292 KB/s is no item
           {131072, 128},
           {131072 + 1023, 128},  // integer division
           {524288, 512},
           {10485760, 10240},
           {10485760 * 2, 0},
           {1023, 0},
       }) {
    EXPECT_EQ(torrentLimitShownKb(c.storedBps), c.shownKb) << c.storedBps;
  }
  EXPECT_EQ(torrentLimitBytesFor(512), 524288);
  const auto items = torrentLimitChoices(en);
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items.front(), (IntChoice{0, en.torrentSpeedUnlimited()}));
  EXPECT_EQ(items[1], (IntChoice{128, "128 KB/s"}));
  EXPECT_EQ(items.back(), (IntChoice{10240, "10240 KB/s"}));
}

TEST(SettingsChoices, ListsShowTheStoredValueOrNothing) {
  const auto threads = threadChoices(en);
  ASSERT_EQ(threads.size(), 7u);
  EXPECT_EQ(threads[0].label, en.connectionModeAuto());
  EXPECT_EQ(threads[4], (IntChoice{8, "8X"}));
  struct Case {
    qint64 stored;
    std::optional<int> index;
  };
  for (const Case& c :
       std::initializer_list<Case>{{0, 0}, {8, 4}, {32, 6}, {64, 6}, {-3, 1}, {3, std::nullopt}})
    EXPECT_EQ(choiceIndex(threads, shownThreads(c.stored)), c.index) << c.stored;

  const auto concurrent = concurrentDownloadChoices();
  EXPECT_EQ(choiceIndex(concurrent, shownConcurrentDownloads(9)), 4) << "a stored 9 shows 5";
  EXPECT_EQ(choiceIndex(concurrent, shownConcurrentDownloads(0)), 0);

  const auto speeds = speedLimitChoices(en);
  ASSERT_EQ(speeds.size(), 6u);
  EXPECT_EQ(speeds[1], (IntChoice{524288, "512.0 KB/s"}));
  EXPECT_EQ(speeds[2], (IntChoice{1048576, "1.0 MB/s"}));
  EXPECT_EQ(choiceIndex(speeds, qint64{300000}), std::nullopt) << "not an item: no selection";

  const auto languages = languageChoices(en);
  ASSERT_EQ(languages.size(), 8u);
  EXPECT_EQ(languages[0], (LanguageChoice{std::nullopt, en.systemLanguage()}));
  EXPECT_EQ(languages[1], (LanguageChoice{"vi", "Tiếng Việt"}));
  EXPECT_EQ(choiceIndex(languages, std::optional<QString>("zh")), 7);
  EXPECT_EQ(choiceIndex(languages, std::optional<QString>()), 0);
  EXPECT_EQ(choiceIndex(languages, std::optional<QString>("fr")), std::nullopt);

  const auto after = afterDownloadsChoices(en);
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[3], (AfterDownloadsChoice{AfterDownloadsAction::shutdown, en.afterActionShutdown()}));
  EXPECT_EQ(retryAttemptChoices().back(), (IntChoice{10, "10"}));
}

TEST(SettingsProxyField, ErrorLineAndTestButtonFollowTheStoredAddress) {
  struct Case {
    const char* url;
    ProxyFieldState state;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", {.showsInvalid = false, .testEnabled = false}},
           {"   ", {.showsInvalid = true, .testEnabled = false}},
           {"socks5://host:1080", {.showsInvalid = false, .testEnabled = true}},
           {"http://user:secret@proxy.test:8080", {.showsInvalid = false, .testEnabled = true}},
           {"ftp://host:21", {.showsInvalid = true, .testEnabled = false}},
           {"host:8080", {.showsInvalid = true, .testEnabled = false}},
       }) {
    EXPECT_EQ(proxyFieldState(QString::fromUtf8(c.url)), c.state) << c.url;
  }
  EXPECT_EQ(proxyCheckUrl("localhost:8443"), "https://localhost:8443/generate_204");
  EXPECT_EQ(proxyCheckUrl("  "), "https://connectivitycheck.gstatic.com/generate_204");
  for (int status : {200, 204, 302, 399}) EXPECT_TRUE(proxyTestSucceeded(status)) << status;
  for (int status : {0, 199, 400, 407, 502}) EXPECT_FALSE(proxyTestSucceeded(status)) << status;
}

TEST(SettingsStorage, FolderTextAndRetentionBounds) {
  EXPECT_EQ(downloadFolderText(std::nullopt, en), "Default: app folder/Kestrin");
  EXPECT_EQ(downloadFolderText(QString("   "), en), "Default: app folder/Kestrin");
  EXPECT_EQ(downloadFolderText(QString("  /home/me/Films "), en), "/home/me/Films");
  EXPECT_FALSE(customDownloadFolder(QString("\t")));
  EXPECT_FALSE(retentionCanDecrease(1));
  EXPECT_TRUE(retentionCanDecrease(2));
  EXPECT_TRUE(retentionCanIncrease(364));
  EXPECT_FALSE(retentionCanIncrease(365));
  EXPECT_EQ(chromeExtensionInstallUrl("https://kestrin.test//"), "https://kestrin.test/ext/chrome");
  EXPECT_EQ(chromeExtensionInstallUrl("https://kestrin.test"), "https://kestrin.test/ext/chrome");
}

TEST(SettingsConsole, LinesAndCopyTextUseLocalTimeAndUpperCaseSources) {
  const QDateTime nineOhFive(QDate(2026, 3, 1), QTime(9, 5, 7, 120));
  EXPECT_EQ(formatLogTime(nineOhFive), "09:05:07");
  EXPECT_EQ(formatLogTime(nineOhFive.toUTC()), "09:05:07") << "shown in local time";
  const std::vector<DiagnosticLogEntry> entries{
      {nineOhFive, "Debrid", "Host list loaded"},
      {nineOhFive.addSecs(-3600), "manual", "Type: X\nMessage: y"},
  };
  EXPECT_EQ(logLineText(entries[0]), "[DEBRID] 09:05:07: Host list loaded");
  EXPECT_EQ(logCopyText(entries),
            "[DEBRID] 09:05:07: Host list loaded\n[MANUAL] 08:05:07: Type: X\nMessage: y\n");
  EXPECT_EQ(logCopyText({}), "");
  EXPECT_TRUE(logSourceIsAlarm("manual"));
  EXPECT_TRUE(logSourceIsAlarm("error"));
  EXPECT_FALSE(logSourceIsAlarm("Error")) << "only the exact lower-case names";
  EXPECT_FALSE(logSourceIsAlarm("Debrid"));
}

TEST(SettingsVersion, LabelFromTheBuildLabel) {
  const auto info = AppInfo::fromBuildLabel("BUILD 1.0.3+29");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->version, "1.0.3");
  EXPECT_EQ(info->buildNumber, "29");
  EXPECT_EQ(info->displayLabel(), "Kestrin v1.0.3 (29)");
  EXPECT_EQ((AppInfo{"2.0.0", "  "}).displayLabel(), "Kestrin v2.0.0") << "a blank build adds nothing";
  EXPECT_EQ((AppInfo{"2.0.0", " 7 "}).displayLabel(), "Kestrin v2.0.0 (7)");
  EXPECT_EQ(AppInfo::fromBuildLabel("BUILD 1.2.0")->buildNumber, "");
  EXPECT_FALSE(AppInfo::fromBuildLabel(""));
}

}  // namespace
}  // namespace kestrin
