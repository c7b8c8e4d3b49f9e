#pragma once

#include "settings/app_settings.h"

#include <QFuture>
#include <QString>
#include <QStringList>

#include <functional>

namespace kestrin {

// The tools that suspend and power off the machine; logind decides whether the user may.
// A bare name is looked up on PATH, an absolute path is run as it is.
struct PowerTools {
  QString sleepProgram = QStringLiteral("systemctl");
  QStringList sleepArguments{QStringLiteral("suspend")};
  QString shutdownProgram = QStringLiteral("systemctl");
  QStringList shutdownArguments{QStringLiteral("poweroff")};
};

// Carries out the after-downloads action. Quitting goes through the host; sleep and shut down
// count as done only when their tool ran and ended with exit code 0, so a refusal is reported.
class SystemPowerActions {
 public:
  using ExitApp = std::function<QFuture<void>()>;

  explicit SystemPowerActions(ExitApp exitApp, PowerTools tools = {});

  // True when the action was carried out; never fails.
  QFuture<bool> run(AfterDownloadsAction action);

 private:
  ExitApp _exitApp;
  PowerTools _tools;
};

}  // namespace kestrin
