#pragma once

// The settings screen in a window of its own, over a real settings controller and diagnostic
// log on a temporary preferences file. The host's folder chooser, the torrent engine, the update
// check and the browser are stand-ins that record what reaches them.
#include "core/clock.h"
#include "core/preferences_store.h"
#include "core/secure_store.h"
#include "download/presentation/widgets/overlay_sheet.h"
#include "kit/notice_center.h"
#include "kit/views/notice_overlay.h"
#include "settings/diagnostic_log_controller.h"
#include "settings/presentation/settings_controls.h"
#include "settings/presentation/settings_screen.h"
#include "settings/screen/settings_screen_actions.h"
#include "settings/settings_controller.h"

#include <kestrin/testing/qt_await.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPromise>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace kestrin::settings_screen_test {

using testing_support::processUntil;

template <class T>
QFuture<T> readyFuture(T value) {
  QPromise<T> promise;
  promise.start();
  promise.addResult(std::move(value));
  promise.finish();
  return promise.future();
}

// Answers each pick with the next scripted answer once the test releases it.
class ScriptedFolderPicker final : public DownloadFolderPicker {
 public:
  QFuture<std::optional<QString>> pickFolder(const std::optional<QString>& initialDirectory) override {
    asked.push_back(initialDirectory);
    pending = std::make_shared<QPromise<std::optional<QString>>>();
    pending->start();
    return pending->future();
  }
  void answer(std::optional<QString> folder) {
    pending->addResult(std::move(folder));
    pending->finish();
  }
  void fail() {
    pending->setException(std::make_exception_ptr(std::runtime_error("no host")));
    pending->finish();
  }
  std::vector<std::optional<QString>> asked;
  std::shared_ptr<QPromise<std::optional<QString>>> pending;
};

class RecordingTorrentLimits final : public TorrentRateLimits {
 public:
  QFuture<void> setRateLimits(qint64 down, qint64 up) override {
    calls.emplace_back(down, up);
    QPromise<void> promise;
    promise.start();
    if (refuse) promise.setException(std::make_exception_ptr(std::runtime_error("engine refused")));
    promise.finish();
    return promise.future();
  }
  std::vector<std::pair<qint64, qint64>> calls;
  bool refuse = false;
};

// A check the test drives: it stays "checking" until finished with an outcome.
class ScriptedUpdateChecks final : public AppUpdateChecks {
 public:
  QFuture<void> checkForUpdates() override {
    ++checks;
    setState({.status = AppUpdateStatus::checking});
    pending = std::make_shared<QPromise<void>>();
    pending->start();
    return pending->future();
  }
  void finishWith(AppUpdateState state) {
    setState(std::move(state));
    pending->finish();
  }
  bool configured() const override { return isConfigured; }
  int checks = 0;
  bool isConfigured = true;
  std::shared_ptr<QPromise<void>> pending;
};

class RecordingUrlOpener final : public ExternalUrlOpener {
 public:
  void open(const QString& url) override { opened.push_back(url); }
  std::vector<QString> opened;
};

class NoStartupService final : public WindowsStartupService {};

class SettingsScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    preferences = std::make_unique<JsonFilePreferencesStore>(dir.filePath("preferences.json"));
    log = std::make_unique<DiagnosticLogController>(*preferences, clock);
    settings = std::make_unique<SettingsController>(*preferences, secure, startup, log.get());
    bool loaded = false;
    settings->load([&] { loaded = true; });
    ASSERT_TRUE(processUntil([&] { return loaded; }));
    notices = std::make_unique<NoticeCenter>(clock);
    window = std::make_unique<QWidget>();
    window->resize(1280, 800);
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    outside = new QLineEdit;
    outside->setObjectName(QStringLiteral("outside-focus"));
    column->addWidget(outside);
    SettingsScreen::Deps deps{
        .settings = *settings,
        .diagnosticLog = *log,
        .l10n = [this] { return AppL10n(language); },
        .folderPicker = picker,
        .updates = updates,
        .torrentLimits = limits,
        .urlOpener = opener,
        .proxyClients = proxyClients(),
        .appInfo = AppInfo{"1.0.3", "29"},
        .webServiceBase = QStringLiteral("https://kestrin.test/"),
    };
    screen = new SettingsScreen(std::move(deps));
    column->addWidget(screen, 1);
    overlay = new NoticeOverlay(window.get(), *notices);
    window->show();
    QApplication::setActiveWindow(window.get());
    settle();
  }
  void TearDown() override {
    window.reset();
    notices.reset();
  }
  // The client factory the screen's proxy test uses; tests of real TLS override it.
  virtual ProxiedClientFactory proxyClients() { return {}; }

  void settle() {
    for (int i = 0; i < 4; ++i) QApplication::processEvents();
    screen->subtabBar()->finishAnimation();
  }
  template <class T = QWidget>
  T* find(const QString& name) const {
    return window->findChild<T*>(name);
  }
  template <class T = QWidget>
  T* must(const QString& name) const {
    T* found = find<T>(name);
    EXPECT_TRUE(found) << name.toStdString();
    return found;
  }
  void press(const QString& name) {
    auto* button = must<QAbstractButton>(name);
    ASSERT_TRUE(button);
    ASSERT_TRUE(button->isVisible()) << name.toStdString();
    ASSERT_TRUE(button->isEnabled()) << name.toStdString();
    button->click();
    settle();
  }
  // The sheet of that name that is open, not one still closing.
  OverlaySheet* openSheet(const QString& name) const {
    for (auto* sheet : window->findChildren<OverlaySheet*>(name))
      if (!sheet->isClosing()) return sheet;
    return nullptr;
  }
  // Presses a button of the open sheet.
  void pressInSheet(const QString& sheetName, const QString& button) {
    OverlaySheet* sheet = openSheet(sheetName);
    ASSERT_TRUE(sheet) << sheetName.toStdString();
    auto* found = sheet->findChild<QAbstractButton*>(button);
    ASSERT_TRUE(found) << button.toStdString();
    found->click();
    settle();
  }
  // Picks an item of a drop-down list by its label, as the user does.
  void choose(const QString& list, const QString& label) {
    auto* combo = must<QComboBox>(list);
    ASSERT_TRUE(combo);
    const int index = combo->findText(label);
    ASSERT_GE(index, 0) << label.toStdString();
    combo->setCurrentIndex(index);
    emit combo->activated(index);
    settle();
  }
  QString shown(const QString& list) const { return must<QComboBox>(list)->currentText(); }
  bool switchOn(const QString& row) const {
    return must<SettingsToggle>(row + QStringLiteral("-switch"))->isChecked();
  }
  void openTab(SettingsSubtab tab) {
    screen->selectSubtab(tab);
    settle();
  }
  std::optional<KestrinNotice> notice() const { return notices->state(); }
  // A fresh controller over the same file: what the next run of the app reads.
  AppSettings reloaded() {
    JsonFilePreferencesStore again(dir.filePath("preferences.json"));
    SettingsController fresh(again, secure, startup);
    bool loaded = false;
    fresh.load([&] { loaded = true; });
    EXPECT_TRUE(processUntil([&] { return loaded; }));
    return fresh.state();
  }

  QTemporaryDir dir;
  L10nLanguage language = L10nLanguage::en;
  ManualClock clock;
  InMemorySecureStore secure;
  NoStartupService startup;
  std::unique_ptr<JsonFilePreferencesStore> preferences;
  std::unique_ptr<DiagnosticLogController> log;
  std::unique_ptr<SettingsController> settings;
  std::unique_ptr<NoticeCenter> notices;
  std::shared_ptr<ScriptedFolderPicker> picker = std::make_shared<ScriptedFolderPicker>();
  std::shared_ptr<ScriptedUpdateChecks> updates = std::make_shared<ScriptedUpdateChecks>();
  std::shared_ptr<RecordingTorrentLimits> limits = std::make_shared<RecordingTorrentLimits>();
  std::shared_ptr<RecordingUrlOpener> opener = std::make_shared<RecordingUrlOpener>();
  std::unique_ptr<QWidget> window;
  QLineEdit* outside = nullptr;
  NoticeOverlay* overlay = nullptr;
  SettingsScreen* screen = nullptr;
};

}  // namespace kestrin::settings_screen_test
