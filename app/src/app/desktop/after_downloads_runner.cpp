/*
 * Runs the chosen after-downloads action once its countdown agrees. A coroutine looks up the
 * action's label, awaits the countdown, then awaits the power action and reports a failed run
 * through the optional error callback. Both waits go through a context object that the runner
 * owns.
 */
#include "app/desktop/after_downloads_runner.h"

#include "core/async.h"

#include <QObject>

namespace kestrin {

std::optional<QString> afterDownloadsActionLabel(const AppL10n& l10n, AfterDownloadsAction action) {
  switch (action) {
    case AfterDownloadsAction::quitApp:
      return l10n.afterActionQuit();
    case AfterDownloadsAction::sleep:
      return l10n.afterActionSleep();
    case AfterDownloadsAction::shutdown:
      return l10n.afterActionShutdown();
    case AfterDownloadsAction::none:
      break;
  }
  // No label means nothing to do: runAction then ends without showing a countdown.
  return std::nullopt;
}

DesktopAfterDownloadsRunner::DesktopAfterDownloadsRunner(Deps deps)
    : _d(std::move(deps)), _context(std::make_unique<QObject>()) {}

DesktopAfterDownloadsRunner::~DesktopAfterDownloadsRunner() = default;

void DesktopAfterDownloadsRunner::runAfterDownloads(AfterDownloadsAction action) { (void)run(action); }

// Built on first use. runAction receives this as a function, so a cancelled countdown never
// creates the power actions.
SystemPowerActions& DesktopAfterDownloadsRunner::powerActions() {
  if (!_power) _power = _d.makePowerActions();
  return *_power;
}

namespace {

Async<void> runAction(QObject* context, DesktopAfterDownloadsRunner::Deps& d,
                      std::function<SystemPowerActions&()> power, AfterDownloadsAction action) {
  const std::optional<QString> label = afterDownloadsActionLabel(d.l10n(), action);
  if (!label) co_return;
  auto asked = d.countdown(*label);
  bool go = false;
  try {
    go = co_await awaitOn(context, asked);
  } catch (...) {
    // A countdown that closed without an answer counts as cancelled.
    go = false;
  }
  if (!go) co_return;
  auto ran = power().run(action);
  bool done = false;
  try {
    done = co_await awaitOn(context, ran);
  } catch (...) {
    // An exception and a plain false lead to the same notice.
    done = false;
  }
  if (!done && d.notifyError) d.notifyError(d.l10n().afterActionFailed());
}

}  // namespace

QFuture<void> DesktopAfterDownloadsRunner::run(AfterDownloadsAction action) {
  return runAction(
      _context.get(), _d, [this]() -> SystemPowerActions& { return powerActions(); }, action);
}

}  // namespace kestrin
