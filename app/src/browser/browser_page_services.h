#pragma once

namespace kestrin {

struct AppFolders;
class Clock;
class DiagnosticLogController;
class DownloadController;
class PreferencesStore;
class SettingsController;
class ShellState;

// What the browser page takes from the app's long-lived services. The composition root
// implements it, so the page is built without reaching up into the root.
class BrowserPageServices {
 public:
  virtual ~BrowserPageServices() = default;

  virtual const AppFolders& folders() const = 0;
  virtual Clock& clock() = 0;
  virtual PreferencesStore& preferences() = 0;
  virtual DiagnosticLogController& diagnosticLog() = 0;
  virtual SettingsController& settings() = 0;
  virtual DownloadController& downloads() = 0;
  virtual ShellState& shell() = 0;
};

}  // namespace kestrin
