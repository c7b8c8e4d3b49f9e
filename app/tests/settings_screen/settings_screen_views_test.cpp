#include "settings_screen_fixture.h"

#include <QClipboard>
#include <QFile>

namespace kestrin::settings_screen_test {
namespace {

const AppL10n en(L10nLanguage::en);

TEST_F(SettingsScreenTest, EmptyConsoleDisablesCopyAndClearUntilSomethingIsLogged) {
  openTab(SettingsSubtab::diagnostics);
  EXPECT_FALSE(must<QAbstractButton>("settings-log-copy")->isEnabled());
  EXPECT_FALSE(must<QAbstractButton>("settings-log-clear")->isEnabled());
  auto* empty = must<QLabel>("settings-log-empty");
  EXPECT_TRUE(empty->isVisible());
  EXPECT_EQ(empty->text(), "[SYSTEM] No logs recorded.");

  clock.setNow(QDateTime(QDate(2026, 3, 1), QTime(9, 5, 7)));
  log->info("manual", "<b>not markup</b>");
  log->info("Debrid", "Host list loaded");
  settle();
  EXPECT_TRUE(must<QAbstractButton>("settings-log-copy")->isEnabled());
  EXPECT_TRUE(must<QAbstractButton>("settings-log-clear")->isEnabled());
  EXPECT_FALSE(empty->isVisible());
  const QString html = must<QLabel>("settings-log-lines")->text();
  EXPECT_TRUE(html.contains("&lt;b&gt;not markup&lt;/b&gt;")) << "messages are shown as plain text";
  EXPECT_LT(html.indexOf("[DEBRID]"), html.indexOf("[MANUAL]")) << "newest first";

  // The source's colour comes right before its bracket: red for "manual" and "error" only.
  log->info("Error", "capital E");
  settle();
  const QString colored = must<QLabel>("settings-log-lines")->text();
  const auto colourBefore = [&colored](const QString& bracket) {
    const int at = colored.indexOf(bracket);
    return colored.lastIndexOf("color: ", at) >= 0 ? colored.mid(colored.lastIndexOf("color: ", at) + 7, 7)
                                                   : QString();
  };
  EXPECT_EQ(colourBefore("[MANUAL]"), "#f87171");
  EXPECT_EQ(colourBefore("[DEBRID]"), "#818cf8");
  EXPECT_EQ(colourBefore("[ERROR]"), "#818cf8");
  log->clear();
  log->info("manual", "<b>not markup</b>");
  log->info("Debrid", "Host list loaded");
  settle();

  press("settings-log-copy");
  EXPECT_EQ(QApplication::clipboard()->text(),
            "[DEBRID] 09:05:07: Host list loaded\n[MANUAL] 09:05:07: <b>not markup</b>\n");
  ASSERT_TRUE(notice());
  EXPECT_EQ(notice()->message, en.logsCopiedToClipboard());
}

TEST_F(SettingsScreenTest, ClearingTheLogAsksFirstAndOnlyDeleteClears) {
  log->info("Browser add download", "failed");
  settle();
  openTab(SettingsSubtab::diagnostics);

  press("settings-log-clear");
  ASSERT_TRUE(openSheet("settings-clear-logs-dialog"));
  EXPECT_EQ(must<QLabel>("settings-clear-logs-dialog-title")->text(), "Clear error log?");
  pressInSheet("settings-clear-logs-dialog", "settings-clear-logs-dialog-cancel");
  EXPECT_EQ(log->state().size(), 1u);

  press("settings-log-clear");
  auto* sheet = openSheet("settings-clear-logs-dialog");
  ASSERT_TRUE(sheet);
  sheet->dismiss();
  settle();
  EXPECT_EQ(log->state().size(), 1u) << "Escape or the scrim keep the log";

  press("settings-log-clear");
  pressInSheet("settings-clear-logs-dialog", "settings-clear-logs-dialog-confirm");
  EXPECT_TRUE(log->state().empty());
  EXPECT_FALSE(preferences->getStringList(kDiagnosticLogsKey)) << "the stored list is removed";
  EXPECT_FALSE(must<QAbstractButton>("settings-log-copy")->isEnabled());
}

TEST_F(SettingsScreenTest, TorrentLimitsShowTheirItemAndAChoiceReachesTheEngine) {
  settings->setTorrentDownLimitBps(300000);
  settings->setTorrentUpLimitBps(131072);
  settle();
  EXPECT_EQ(shown("settings-torrent-down-limit"), en.torrentSpeedUnlimited()) << "292 KB/s is no item";
  EXPECT_EQ(shown("settings-torrent-up-limit"), "128 KB/s");

  choose("settings-torrent-down-limit", "512 KB/s");
  EXPECT_EQ(settings->state().torrentDownLimitBps(), 524288);
  EXPECT_EQ(reloaded().torrentDownLimitBps(), 524288);
  ASSERT_EQ(limits->calls.size(), 1u);
  EXPECT_EQ(limits->calls[0], std::make_pair(qint64{524288}, qint64{131072})) << "both stored limits";

  limits->refuse = true;
  choose("settings-torrent-up-limit", en.torrentSpeedUnlimited());
  EXPECT_EQ(settings->state().torrentUpLimitBps(), 0) << "stored although the engine refused";
  EXPECT_EQ(limits->calls.size(), 2u);
  EXPECT_FALSE(notice()) << "a refusing engine is not reported";
}

TEST_F(SettingsScreenTest, RetentionStepsStayWithinOneToThreeHundredSixtyFiveDays) {
  openTab(SettingsSubtab::storage);
  settings->setTempRetentionDays(2);
  settle();
  auto* minus = must<QAbstractButton>("settings-retention-minus");
  auto* plus = must<QAbstractButton>("settings-retention-plus");
  press("settings-retention-minus");
  EXPECT_EQ(settings->state().tempRetentionDays(), 1);
  EXPECT_EQ(must<QLabel>("settings-retention-days")->text(), "1");
  EXPECT_FALSE(minus->isEnabled());
  EXPECT_TRUE(plus->isEnabled());

  settings->setTempRetentionDays(364);
  settle();
  press("settings-retention-plus");
  EXPECT_EQ(settings->state().tempRetentionDays(), 365);
  EXPECT_FALSE(plus->isEnabled());
  EXPECT_TRUE(minus->isEnabled());
  EXPECT_EQ(reloaded().tempRetentionDays(), 365);
}

TEST_F(SettingsScreenTest, ChoosingSystemLanguageRemovesTheStoredCode) {
  choose("settings-language", "Tiếng Việt");
  EXPECT_EQ(preferences->getString("language_code"), QString("vi"));
  choose("settings-language", en.systemLanguage());
  EXPECT_FALSE(settings->state().languageCode());
  EXPECT_FALSE(preferences->getString("language_code"));
  EXPECT_FALSE(reloaded().languageCode());
  EXPECT_EQ(shown("settings-language"), en.systemLanguage());
}

TEST_F(SettingsScreenTest, ACancelledFolderPickChangesNothing) {
  settings->setDownloadDirectory("/srv/films");
  openTab(SettingsSubtab::storage);
  EXPECT_EQ(must<QLabel>("settings-download-folder-path")->text(), "/srv/films");
  EXPECT_TRUE(must<QWidget>("reset-download-folder")->isVisible());

  press("choose-download-folder");
  ASSERT_EQ(picker->asked.size(), 1u);
  EXPECT_EQ(picker->asked[0], QString("/srv/films")) << "starts at the stored folder";
  picker->answer(std::nullopt);
  settle();
  EXPECT_EQ(settings->state().defaultDownloadDirectory(), QString("/srv/films"));
  EXPECT_EQ(reloaded().defaultDownloadDirectory(), QString("/srv/films"));
  EXPECT_FALSE(notice());

  press("choose-download-folder");
  picker->answer(QString("/home/me/Incoming"));
  settle();
  EXPECT_EQ(reloaded().defaultDownloadDirectory(), QString("/home/me/Incoming"));
  EXPECT_EQ(must<QLabel>("settings-download-folder-path")->text(), "/home/me/Incoming");

  press("choose-download-folder");
  picker->fail();
  settle();
  ASSERT_TRUE(notice());
  EXPECT_EQ(notice()->message, en.downloadFolderUnavailable());
  EXPECT_EQ(notice()->type, KestrinNoticeType::error);
  EXPECT_EQ(settings->state().defaultDownloadDirectory(), QString("/home/me/Incoming"));

  press("reset-download-folder");
  EXPECT_FALSE(reloaded().defaultDownloadDirectory());
  EXPECT_EQ(must<QLabel>("settings-download-folder-path")->text(), en.defaultDownloadFolder());
  EXPECT_FALSE(must<QWidget>("reset-download-folder")->isVisible());
}

TEST_F(SettingsScreenTest, AFolderChosenAfterTheScreenClosedIsNotStored) {
  openTab(SettingsSubtab::storage);
  press("choose-download-folder");
  delete screen;
  screen = nullptr;
  picker->answer(QString("/too/late"));
  for (int i = 0; i < 4; ++i) QApplication::processEvents();
  EXPECT_FALSE(settings->state().defaultDownloadDirectory());
}

TEST_F(SettingsScreenTest, TheProxyAddressIsMaskedUnlessBeingEditedAndNeverLogged) {
  settings->setProxyEnabled(true);
  settle();
  auto* field = must<QLineEdit>("settings-proxy-url");
  ASSERT_TRUE(field->isVisible());
  EXPECT_EQ(field->echoMode(), QLineEdit::PasswordEchoOnEdit);

  field->setFocus();
  settle();
  QTest::keyClicks(field, "http://ann:s3cret@proxy.test:8080");
  settle();
  EXPECT_EQ(settings->state().proxyUrl(), "http://ann:s3cret@proxy.test:8080") << "every edit is stored";
  EXPECT_TRUE(must<QAbstractButton>("settings-proxy-test")->isEnabled());

  outside->setFocus();
  settle();
  EXPECT_FALSE(field->hasFocus());
  EXPECT_FALSE(field->displayText().contains("s3cret"));
  EXPECT_FALSE(field->displayText().contains("proxy.test"));
  EXPECT_EQ(field->text(), "http://ann:s3cret@proxy.test:8080");
  for (const auto& entry : log->state()) EXPECT_FALSE(entry.message.contains("s3cret"));
  EXPECT_FALSE(preferences->getString("proxy_url")) << "the address lives in the secure store";
}

TEST_F(SettingsScreenTest, ProxyErrorLineAndTestButtonFollowTheAddress) {
  EXPECT_FALSE(must<QWidget>("settings-proxy-url")->isVisible()) << "hidden while the proxy is off";
  press("settings-proxy-switch");
  EXPECT_TRUE(settings->state().proxyEnabled());
  auto* field = must<QLineEdit>("settings-proxy-url");
  auto* error = must<QLabel>("settings-proxy-error");
  auto* test = must<QAbstractButton>("settings-proxy-test");
  EXPECT_FALSE(error->isVisible()) << "an empty address is no error";
  EXPECT_FALSE(test->isEnabled());
  field->setFocus();
  QTest::keyClicks(field, "ftp://host:21");
  settle();
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->text(), en.proxyInvalid());
  EXPECT_FALSE(test->isEnabled());
  field->selectAll();
  QTest::keyClicks(field, "socks5://host:1080");
  settle();
  EXPECT_FALSE(error->isVisible());
  EXPECT_TRUE(test->isEnabled());
}

TEST_F(SettingsScreenTest, SwitchesAndListsStoreTheirSettings) {
  press("settings-dark-mode-switch");
  EXPECT_TRUE(reloaded().darkMode());
  choose("settings-concurrent-downloads", "4");
  choose("settings-threads-per-file", "16X");
  choose("settings-speed-limit", "1.0 MB/s");
  choose("settings-after-downloads", en.afterActionSleep());
  choose("settings-retry-attempts", "7");
  const AppSettings stored = reloaded();
  EXPECT_EQ(stored.maxConcurrentDownloads(), 4);
  EXPECT_EQ(stored.maxConnectionsPerDownload(), 16);
  EXPECT_EQ(stored.speedLimitBytesPerSecond(), 1048576);
  EXPECT_EQ(stored.afterDownloadsAction(), AfterDownloadsAction::sleep);
  EXPECT_EQ(stored.autoRetryMaxAttempts(), 7);

  settings->setSpeedLimitBytesPerSecond(300000);
  settle();
  EXPECT_EQ(must<QComboBox>("settings-speed-limit")->currentIndex(), -1) << "no item, no selection";

  EXPECT_TRUE(must<QWidget>("settings-retry-attempts")->isVisible());
  press("settings-auto-retry-switch");
  EXPECT_FALSE(settings->state().autoRetryEnabled());
  EXPECT_FALSE(must<QWidget>("settings-retry-attempts")->isVisible());

  press("settings-search-source-yts-switch");
  EXPECT_EQ(reloaded().torrentSearchEnabledSources(), (QStringList{"apibay", "nyaa"}));
  EXPECT_TRUE(switchOn("settings-search-source-apibay"));
  EXPECT_FALSE(switchOn("settings-search-source-yts"));
}

TEST_F(SettingsScreenTest, CheckButtonSpinsWhileCheckingThenTellsTheOutcome) {
  auto* check = must<SettingsBusyButton>("check-for-updates");
  press("check-for-updates");
  EXPECT_EQ(updates->checks, 1);
  EXPECT_TRUE(check->busy());
  EXPECT_FALSE(check->isEnabled());
  updates->finishWith({.status = AppUpdateStatus::upToDate});
  settle();
  EXPECT_TRUE(check->isEnabled());
  ASSERT_TRUE(notice());
  EXPECT_EQ(notice()->message, en.updateUpToDate());

  press("check-for-updates");
  updates->finishWith({.status = AppUpdateStatus::error});
  settle();
  EXPECT_EQ(notice()->message, en.updateFailed());
  EXPECT_EQ(notice()->type, KestrinNoticeType::error);

  press("check-for-updates");
  updates->finishWith({.status = AppUpdateStatus::error, .errorMessage = QString("Manifest unreadable")});
  settle();
  EXPECT_EQ(notice()->message, "Manifest unreadable");
}

TEST_F(SettingsScreenTest, CheckInABuildWithoutUpdateServiceSaysSoAndAsksNobody) {
  updates->isConfigured = false;
  press("check-for-updates");
  settle();
  EXPECT_EQ(updates->checks, 0);
  ASSERT_TRUE(notice());
  EXPECT_EQ(notice()->message, QStringLiteral("Updates are not configured for this build"));
  EXPECT_TRUE(must<SettingsBusyButton>("check-for-updates")->isEnabled());
}

TEST_F(SettingsScreenTest, TabsSlideTheirBlockAndShowOnlyTheirPage) {
  auto* bar = screen->subtabBar();
  EXPECT_EQ(must<QLabel>("settings-version")->text(), "Kestrin v1.0.3 (29)");
  EXPECT_TRUE(must<QWidget>("settings-page-preferences")->isVisible());
  const QRectF storageBlock = subtabHighlightRect(bar->width(), 2);
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, storageBlock.center().toPoint());
  EXPECT_EQ(screen->subtab(), SettingsSubtab::storage);
  EXPECT_TRUE(bar->animating());
  EXPECT_NE(bar->highlightRect(), storageBlock);
  bar->finishAnimation();
  EXPECT_EQ(bar->highlightRect(), storageBlock);
  settle();
  EXPECT_TRUE(must<QWidget>("settings-page-storage")->isVisible());
  EXPECT_FALSE(must<QWidget>("settings-page-preferences")->isVisible());

  press("settings-open-extension-page");
  EXPECT_EQ(opener->opened, std::vector<QString>{"https://kestrin.test/ext/chrome"});

  openTab(SettingsSubtab::debrid);
  EXPECT_TRUE(must<QWidget>("debrid-master-toggle")->isVisible());
  EXPECT_FALSE(must<QWidget>("debrid-services")->isVisible()) << "services show only while debrid is on";
  press("debrid-master-toggle-switch");
  EXPECT_TRUE(reloaded().debridEnabled());
  EXPECT_TRUE(must<QWidget>("debrid-services")->isVisible());
  EXPECT_EQ(must<QLabel>("debrid-service-torbox-status")->text(), en.debridNotConnected());
}

TEST_F(SettingsScreenTest, ANewLanguageRelabelsTheScreenAndKeepsTheShownValues) {
  settings->setMaxConnectionsPerDownload(8);
  settings->setTorrentUpLimitBps(131072);
  settle();
  language = L10nLanguage::vi;
  screen->retranslate();
  settle();
  const AppL10n vi(L10nLanguage::vi);
  EXPECT_EQ(must<QLabel>("settings-title")->text(), vi.settings());
  EXPECT_EQ(shown("settings-threads-per-file"), "8X") << "refilled lists show the stored value again";
  EXPECT_EQ(shown("settings-torrent-up-limit"), "128 KB/s");
  EXPECT_EQ(shown("settings-torrent-down-limit"), vi.torrentSpeedUnlimited());
  EXPECT_EQ(shown("settings-language"), vi.systemLanguage());
}

}  // namespace
}  // namespace kestrin::settings_screen_test
