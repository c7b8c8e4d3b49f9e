#pragma once

#include "download/application/download_metadata.h"
#include "l10n/app_l10n.h"

#include <QFuture>
#include <QString>

#include <functional>

class QWidget;

namespace kestrin {

class BrowserHistoryController;

// "DOWNLOAD LINK DETECTED": the file, its size, type and resume support and its source; true
// only for "Download", false for "Skip", none (false) for any other way of closing it.
QFuture<bool> showDetectedDownloadSheet(QWidget* host, const DownloadMetadata& metadata, const AppL10n& l10n);

// The browsing history as a bottom sheet that follows the list while it is open; tapping an
// entry closes the sheet and hands its address to open.
void showBrowserHistorySheet(QWidget* host, BrowserHistoryController& history, const AppL10n& l10n,
                             std::function<void(const QString& url)> open);

}  // namespace kestrin
