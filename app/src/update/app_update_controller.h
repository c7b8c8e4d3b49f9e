#pragma once

#include "core/async.h"
#include "core/clock.h"
#include "settings/app_settings.h"
#include "settings/screen/settings_screen_services.h"
#include "update/app_update_service.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace kestrin {

inline constexpr std::chrono::seconds kUpdateCheckInterval{7200};
// Time for the apply script to start before the app ends.
inline constexpr std::chrono::milliseconds kQuitAfterInstallDelay{500};

// Checks for, downloads and installs releases; its state drives the sidebar card, the
// downloaded-update prompt, the forced-update gate and the settings screen's check. Every
// operation completes when done and never fails: failures end in the error status.
class AppUpdateController final : public AppUpdateChecks {
 public:
  struct Deps {
    AppUpdateService& service;
    std::function<AppSettings()> settings;
    Clock& clock;
    // Ends the app after an install has started; default: the app's normal quit path.
    std::function<void(int exitCode)> quit;
    // Whether this build names an update service; absent: it does. Without one no check runs.
    std::function<bool()> configured;
  };
  explicit AppUpdateController(Deps deps);
  ~AppUpdateController() override;

  // The first call checks quietly, whatever the auto-update setting says; later calls do nothing.
  QFuture<void> checkOnStartup();
  QFuture<void> checkForUpdates() override { return checkForUpdates(false); }
  bool configured() const override;
  QFuture<void> checkForUpdates(bool quietWhenCurrent);
  // The sidebar card's update action: download only.
  QFuture<void> downloadAvailableUpdate();
  // The gate's update action: download, then install.
  QFuture<void> installAvailableUpdate();
  // Installs the archive downloaded earlier.
  QFuture<void> installDownloadedUpdate();

 private:
  Async<void> check(bool quietWhenCurrent);
  Async<void> download(bool thenInstall);
  Async<void> install(QString archive, QString sha256);
  void armPeriodicCheck();
  void setError(const QString& message);

  Deps _d;
  std::unique_ptr<QObject> _context = std::make_unique<QObject>();
  TimerHandle _periodic;
  TimerHandle _quitTimer;
  bool _startupCheckDone = false;
};

}  // namespace kestrin
