#pragma once

#include "l10n/app_l10n.h"

#include <QWidget>

#include <functional>

namespace kestrin {

// Asks whether to clear the diagnostic log, as a sheet over host's window. answered gets true
// only for the confirming button; every other way of closing gives false.
void openClearLogsDialog(QWidget* host, const AppL10n& l10n, std::function<void(bool confirmed)> answered);

}  // namespace kestrin
