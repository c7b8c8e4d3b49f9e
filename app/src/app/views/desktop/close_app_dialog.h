#pragma once

#include "app/desktop/close_app_flow.h"
#include "l10n/app_l10n.h"

#include <QFuture>

#include <optional>

class QWidget;

namespace kestrin {

// The close dialog over host's window: hide to tray, exit, or no choice (Cancel, Escape, a
// click outside).
QFuture<std::optional<CloseAppChoice>> showCloseAppDialog(QWidget* host, const AppL10n& l10n,
                                                          const CloseAppSummary& summary);

}  // namespace kestrin
