#pragma once

#include "l10n/app_l10n.h"

#include <QString>

#include <exception>

namespace kestrin {

// The user-facing reason of a failed download action: the probe's or the link's error code,
// else the generic text.
QString downloadErrorMessage(const AppL10n& l10n, const std::exception_ptr& error);
// "Cannot add download: " and the reason.
QString cannotAddDownloadMessage(const AppL10n& l10n, const std::exception_ptr& error);
// "Cannot restart download: " and the reason.
QString redownloadFailedMessage(const AppL10n& l10n, const std::exception_ptr& error);

}  // namespace kestrin
