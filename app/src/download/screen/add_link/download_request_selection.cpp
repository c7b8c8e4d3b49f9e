/*
 * Converts data on both sides of the confirmation dialog. Before it opens, addLinkDialogParams()
 * combines the link, its metadata if there is any, and the settings into parameters. After it is
 * confirmed, the other two functions copy the selection into the form that a new or an already
 * started download takes, adding the checksum, which the dialog does not carry.
 */
#include "download/screen/add_link/download_request_selection.h"

#include "download/data/archive_extractor.h"
#include "download/screen/add_link/add_link_decisions.h"

namespace kestrin {

// A field added to the selection must be copied here and in predownloadChoicesFor(), or the choice
// is lost on one of the two paths.
AddDownloadOptions addDownloadOptionsFor(const DownloadRequestSelection& selection,
                                         const std::optional<QString>& expectedChecksum) {
  AddDownloadOptions options;
  options.destinationDirectory = selection.destinationDirectory;
  options.fileNameOverride = selection.fileName;
  options.preferredConnectionCount = selection.preferredConnectionCount;
  options.startMode = selection.startMode;
  options.tag = selection.tag;
  options.scheduledAt = selection.scheduledAt;
  options.isTemporary = selection.isTemporary;
  options.autoExtract = selection.autoExtract;
  options.expectedChecksum = expectedChecksum;
  return options;
}

PredownloadChoices predownloadChoicesFor(const DownloadRequestSelection& selection,
                                         const std::optional<QString>& expectedChecksum) {
  PredownloadChoices choices;
  choices.autoExtract = selection.autoExtract;
  choices.destinationDirectory = selection.destinationDirectory;
  choices.expectedChecksum = expectedChecksum;
  choices.fileName = selection.fileName;
  choices.isTemporary = selection.isTemporary;
  choices.preferredConnectionCount = selection.preferredConnectionCount;
  choices.scheduledAt = selection.scheduledAt;
  choices.startMode = selection.startMode;
  choices.tag = selection.tag;
  return choices;
}

// Metadata is optional throughout: without it the address falls back to downloadAddress and the
// size to 0, which the form shows as unknown.
DownloadRequestDialogParams addLinkDialogParams(const AddLinkDialogInputs& inputs,
                                                const AppSettings& settings) {
  const bool choice = addLinkAllowsConnectionChoice(inputs.metadata, inputs.trimmedLink);
  DownloadRequestDialogParams params;
  params.fileName = inputs.fileName;
  params.url = inputs.metadata ? inputs.metadata->finalUrl : inputs.downloadAddress;
  params.defaultDirectory = inputs.defaultDirectory;
  params.totalBytes = inputs.metadata ? inputs.metadata->totalBytes : 0;
  params.supportsResume = addLinkSupportsResume(inputs.metadata, inputs.trimmedLink);
  params.allowConnectionChoice = choice;
  params.temporaryDirectory = inputs.temporaryDirectory;
  params.tempRetentionDays = settings.tempRetentionDays();
  params.isArchive = isExtractableArchive(inputs.fileName);
  params.initialAutoExtract = settings.autoExtractArchives();
  // Needs both the setting and the width: at 759 the dialog stays regular, at 760 it can be
  // compact.
  params.compact = settings.compactDownloadsUi() && inputs.windowWidth >= kCompactDialogMinWindowWidth;
  // Left empty when no choice is allowed; the form then starts at 0 and submit() answers 1.
  if (choice) params.initialPreferredConnectionCount = settings.maxConnectionsPerDownload();
  return params;
}

}  // namespace kestrin
