#pragma once

#include "l10n/app_l10n.h"

#include <QString>

#include <exception>

namespace kestrin {

// The user-facing reason of a failed add: the probe's or the link's error code, else the
// generic text.
QString videoDownloadErrorMessage(const AppL10n& l10n, const std::exception_ptr& error);
// "Cannot add download: " and the reason.
QString cannotAddVideoDownloadMessage(const AppL10n& l10n, const std::exception_ptr& error);

}  // namespace kestrin
