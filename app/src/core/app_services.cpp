/*
 * Assembles the platform layers and builds the services on top of them. Construction only connects
 * the objects; start() then loads the log and the settings.
 */
#include "core/app_services.h"

namespace kestrin {

namespace {
// Names the app's entries in the desktop keyring.
constexpr const char* kKeychainService = "Kestrin";
}  // namespace

Platform Platform::desktop() {
  Platform p;
  p.folders = AppFolders::standard();
  p.clock = std::make_unique<SystemClock>();
  // Needs p.folders, so the folders are filled in first.
  p.preferences = std::make_unique<JsonFilePreferencesStore>(p.folders.preferencesFile());
  p.secureStore = std::make_unique<KeychainSecureStore>(QString::fromLatin1(kKeychainService));
  p.startup = std::make_unique<WindowsStartupService>();
  return p;
}

AppServices::AppServices(Platform platform) : _platform(std::move(platform)) {
  // Built before the settings controller, which receives a bare pointer to it and is destroyed
  // earlier, being declared later.
  _diagnosticLog = std::make_unique<DiagnosticLogController>(*_platform.preferences, *_platform.clock);
  _settings = std::make_unique<SettingsController>(*_platform.preferences, *_platform.secureStore,
                                                   *_platform.startup, _diagnosticLog.get());
  _downloadRepository = std::make_unique<SqliteDownloadRepository>(_platform.folders.databases);
}

AppServices::~AppServices() = default;

void AppServices::start() {
  _diagnosticLog->load();
  _settings->load();
}

}  // namespace kestrin
