#pragma once

#include "app/desktop/system_power_actions.h"
#include "app/shell/shell_collaborators.h"
#include "l10n/app_l10n.h"

#include <QFuture>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace kestrin {

// The label the countdown names the action with; none for the action none.
std::optional<QString> afterDownloadsActionLabel(const AppL10n& l10n, AfterDownloadsAction action);

// What a finished queue runs: the countdown, then the action; a failed action becomes the
// afterActionFailed notice.
class DesktopAfterDownloadsRunner final : public AfterDownloadsRunner {
 public:
  // True when the action is to run now, false when the user cancelled.
  using Countdown = std::function<QFuture<bool>(const QString& label)>;
  struct Deps {
    Countdown countdown;
    std::function<std::unique_ptr<SystemPowerActions>()> makePowerActions;
    std::function<void(const QString& message)> notifyError;
    std::function<AppL10n()> l10n;
  };

  explicit DesktopAfterDownloadsRunner(Deps deps);
  ~DesktopAfterDownloadsRunner() override;

  void runAfterDownloads(AfterDownloadsAction action) override;
  // The same, completing when the action ran or was cancelled.
  QFuture<void> run(AfterDownloadsAction action);

 private:
  SystemPowerActions& powerActions();

  Deps _d;
  std::unique_ptr<SystemPowerActions> _power;  // created on first use
  std::unique_ptr<QObject> _context;
};

}  // namespace kestrin
