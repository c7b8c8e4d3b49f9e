#pragma once

#include "l10n/app_l10n.h"
#include "settings/presentation/debrid_panel.h"
#include "settings/screen/settings_screen_choices.h"
#include "settings/screen/settings_screen_services.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace kestrin {

class DiagnosticLogController;
class SettingsController;
class SettingsScreenActions;
class SettingsSubtabBar;

// The settings destination of the shell: a header with the version, four tabs and their panels.
// It holds no settings of its own; every control shows the settings record or the diagnostic
// log and calls their setters.
class SettingsScreen : public QWidget {
  Q_OBJECT
 public:
  struct Deps {
    SettingsController& settings;
    DiagnosticLogController& diagnosticLog;
    std::function<AppL10n()> l10n;
    std::shared_ptr<DownloadFolderPicker> folderPicker;
    // Absent: the stand-ins of this build (no update server, limits kept for the next session).
    std::shared_ptr<AppUpdateChecks> updates;
    std::shared_ptr<TorrentRateLimits> torrentLimits;
    // Absent: the desktop's open tool.
    std::shared_ptr<ExternalUrlOpener> urlOpener;
    // Absent: buildProxiedClient.
    ProxiedClientFactory proxyClients;
    // Absent: the stand-in panel.
    DebridPanelFactory debridPanel;
    // Absent: read from the compiled-in build label.
    std::optional<AppInfo> appInfo;
    QString webServiceBase = QString::fromLatin1(kDefaultWebServiceBase);
  };

  explicit SettingsScreen(Deps deps, QWidget* parent = nullptr);
  ~SettingsScreen() override;

  SettingsSubtab subtab() const;
  void selectSubtab(SettingsSubtab tab);
  SettingsSubtabBar* subtabBar() const;
  SettingsScreenActions& actions();
  // Reads the texts of the current language again.
  void retranslate();

 private:
  struct Impl;
  std::unique_ptr<Impl> _d;
};

}  // namespace kestrin
