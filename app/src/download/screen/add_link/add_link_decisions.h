#pragma once

#include "download/application/download_metadata.h"
#include "l10n/app_l10n.h"

#include <QString>
#include <QtGlobal>

#include <optional>

namespace kestrin {

// A plain file up to this size starts downloading while the confirmation dialog is open.
inline constexpr qint64 kPredownloadMaxBytes = 128LL * 1024 * 1024;
// Room a download leaves free on its drive before the low-disk question is asked.
inline constexpr qint64 kLowDiskHeadroomBytes = 64LL * 1024 * 1024;

// A probed plain file that cannot resume, or whose known size is small enough, is fetched early.
bool shouldPredownload(const std::optional<DownloadMetadata>& metadata);

// Whether the dialog reports resume support: the probe's answer, else any link but a playlist.
bool addLinkSupportsResume(const std::optional<DownloadMetadata>& metadata, const QString& link);
// Whether the connection count may be chosen: a resumable plain file, else any link but a
// playlist.
bool addLinkAllowsConnectionChoice(const std::optional<DownloadMetadata>& metadata, const QString& link);

// Asked only when the free space is known, the size is known and the download would leave less
// than the headroom.
bool needsLowDiskConfirmation(qint64 neededBytes, const std::optional<qint64>& freeBytes);

struct LowDiskPrompt {
  QString title;
  QString body;
  QString cancel;
  QString confirm;
  friend bool operator==(const LowDiskPrompt&, const LowDiskPrompt&) = default;
};
LowDiskPrompt lowDiskPrompt(const AppL10n& l10n, qint64 neededBytes, qint64 freeBytes);

// Grab from page: the clipboard fills the address prompt only when it holds a web address.
QString grabPageInitialAddress(const std::optional<QString>& clipboardText);
// The prompt's answer: the trimmed field, none when it is empty.
std::optional<QString> grabPageAddressFromField(const QString& fieldText);

}  // namespace kestrin
