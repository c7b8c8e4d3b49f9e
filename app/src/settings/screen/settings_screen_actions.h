#pragma once

#include "kit/notice_center.h"
#include "l10n/app_l10n.h"
#include "settings/diagnostic_log_controller.h"
#include "settings/screen/settings_screen_services.h"
#include "settings/settings_controller.h"

#include <QObject>

#include <functional>

namespace kestrin {

// The settings screen's operations that wait for something: the folder chooser, the torrent
// engine, the proxy test and the update check. Each step after a wait runs only while this
// object (owned by the screen) lives, so a closed screen stores and shows nothing.
class SettingsScreenActions : public QObject {
  Q_OBJECT
 public:
  struct Deps {
    SettingsController& settings;
    DiagnosticLogController& diagnosticLog;
    std::function<AppL10n()> l10n;
    DownloadFolderPicker& folderPicker;
    TorrentRateLimits& torrentLimits;
    AppUpdateChecks& updates;
    ProxiedClientFactory proxyClients;  // empty: buildProxiedClient
    std::function<void(const QString& message, KestrinNoticeType type)> notify;
    std::function<void(const QString& text)> setClipboardText;
  };

  explicit SettingsScreenActions(Deps deps, QObject* parent = nullptr);

  // Asks for a folder starting at the stored one; a cancelled choice changes nothing.
  void chooseDownloadFolder();
  // Stores the limit in bytes per second, then hands both stored limits to the torrent engine.
  void selectTorrentDownLimitKb(qint64 kb);
  void selectTorrentUpLimitKb(qint64 kb);
  // Tests the stored proxy address; does nothing when it does not parse.
  void testProxy();
  bool proxyTestRunning() const { return _proxyTests > 0; }
  void checkForUpdates();
  // Puts every log entry on the clipboard; nothing to copy while the log is empty.
  void copyLogs();
  // The answer of the clear confirmation: only true clears.
  void answerClearLogs(bool confirmed);

 signals:
  void proxyTestRunningChanged(bool running);

 private:
  void applyTorrentLimits();

  Deps _d;
  int _proxyTests = 0;
};

}  // namespace kestrin
