#pragma once

#include "download/application/download_controller.h"
#include "download/application/download_metadata.h"
#include "settings/app_settings.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace kestrin {

// What the add-download confirmation dialog is opened with. Every add path fills the same named
// fields, so no caller depends on an order of arguments.
struct DownloadRequestDialogParams {
  QString fileName;          // proposed, unsanitised
  QString url;               // shown under "Source"
  QString defaultDirectory;  // the category folders are built under it
  qint64 totalBytes = 0;     // below 1: not reported
  bool supportsResume = false;
  bool allowConnectionChoice = false;
  QString temporaryDirectory;  // blank: no temporary save mode
  qint64 tempRetentionDays = 0;
  bool isArchive = false;
  bool initialAutoExtract = false;
  bool compact = false;
  std::optional<qint64> initialPreferredConnectionCount;
  std::optional<QString> sourceLabel;
  std::optional<QString> qualityLabel;
  friend bool operator==(const DownloadRequestDialogParams&, const DownloadRequestDialogParams&) = default;
};

// What the dialog answers when the user confirms.
struct DownloadRequestSelection {
  QString destinationDirectory;         // trimmed
  QString fileName;                     // sanitised
  qint64 preferredConnectionCount = 1;  // 0: Smart Auto; 1 whenever no choice was offered
  DownloadStartMode startMode = DownloadStartMode::downloadNow;
  std::optional<QString> tag;  // the category's label in the language of the moment
  std::optional<QDateTime> scheduledAt;
  bool isTemporary = false;
  bool autoExtract = false;
  friend bool operator==(const DownloadRequestSelection&, const DownloadRequestSelection&) = default;
};

// The eight choices as addUrl and addMetadata take them; a confirmed duplicate repeats the add
// with these and the redownload action.
AddDownloadOptions addDownloadOptionsFor(const DownloadRequestSelection& selection,
                                         const std::optional<QString>& expectedChecksum);
// The same choices for a download that started while the dialog was open.
PredownloadChoices predownloadChoicesFor(const DownloadRequestSelection& selection,
                                         const std::optional<QString>& expectedChecksum);

// The window width from which the compact setting applies to the dialog.
inline constexpr int kCompactDialogMinWindowWidth = 760;

// The downloads screen's dialog for one probed (or unprobed) link.
struct AddLinkDialogInputs {
  std::optional<DownloadMetadata> metadata;
  QString downloadAddress;  // the link, or its debrid replacement
  QString trimmedLink;      // as typed; decides for a playlist when nothing was probed
  QString fileName;
  QString defaultDirectory;
  QString temporaryDirectory;
  int windowWidth = 0;
};
DownloadRequestDialogParams addLinkDialogParams(const AddLinkDialogInputs& inputs,
                                                const AppSettings& settings);

}  // namespace kestrin
