#pragma once

#include "core/app_folders.h"
#include "core/clock.h"
#include "core/preferences_store.h"
#include "core/secure_store.h"
#include "download/data/download_repository.h"
#include "settings/diagnostic_log_controller.h"
#include "settings/settings_controller.h"

#include <memory>

namespace kestrin {

// The platform layers the app runs on; the desktop set or test doubles.
struct Platform {
  AppFolders folders;
  std::unique_ptr<Clock> clock;
  std::unique_ptr<PreferencesStore> preferences;
  std::unique_ptr<SecureStore> secureStore;
  std::unique_ptr<WindowsStartupService> startup;

  // The real layers of this machine: XDG folders, the JSON preferences file, the Secret Service.
  static Platform desktop();
};

// Every long-lived service of the app, built once at start-up and handed to its users by
// constructor injection. Members are declared in dependency order, so they are destroyed in
// reverse: nothing outlives what it uses.
class AppServices {
 public:
  explicit AppServices(Platform platform);
  ~AppServices();
  AppServices(const AppServices&) = delete;
  AppServices& operator=(const AppServices&) = delete;

  // Starts the loads that the first frame must not wait for.
  void start();

  const AppFolders& folders() const { return _platform.folders; }
  Clock& clock() { return *_platform.clock; }
  PreferencesStore& preferences() { return *_platform.preferences; }
  SecureStore& secureStore() { return *_platform.secureStore; }
  DiagnosticLogController& diagnosticLog() { return *_diagnosticLog; }
  SettingsController& settings() { return *_settings; }
  DownloadRepository& downloadRepository() { return *_downloadRepository; }

 private:
  Platform _platform;
  std::unique_ptr<DiagnosticLogController> _diagnosticLog;
  std::unique_ptr<SettingsController> _settings;
  std::unique_ptr<DownloadRepository> _downloadRepository;
};

}  // namespace kestrin
