#pragma once

#include "l10n/app_l10n.h"

#include <QFuture>

#include <functional>

class QWidget;

namespace kestrin {

// The welcome card shown on the first start; completes when it closes. openExtensionStore
// runs, without being waited for, when the user picks "Install extension".
QFuture<void> showWelcomeOnboardingDialog(QWidget* host, const AppL10n& l10n,
                                          std::function<void()> openExtensionStore);

}  // namespace kestrin
