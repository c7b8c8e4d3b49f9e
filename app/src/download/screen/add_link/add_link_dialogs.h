#pragma once

#include "download/application/download_controller.h"
#include "download/application/page_link_scanner.h"
#include "download/screen/add_link/add_url_dialog_model.h"
#include "download/screen/add_link/batch_review_model.h"
#include "download/screen/add_link/download_link_inputs.h"
#include "download/screen/add_link/download_request_selection.h"
#include "download/screen/add_link/grab_all_selection.h"

#include <QFuture>
#include <QString>

#include <optional>
#include <vector>

namespace kestrin {

// What the add-URL dialog was closed with: a request, the "Grab all from page" button, or
// neither (cancelled, dismissed or submitted with an empty link).
struct AddUrlDialogOutcome {
  std::optional<AddUrlRequest> request;
  bool grabFromPage = false;
};

// What the add-URL dialog opens with.
struct AddUrlDialogOpening {
  QString linkPrefill;     // addUrlDialogPrefill of the clipboard
  QString connectionChip;  // "Smart Auto" or "8× threads"
  QString folderChip;      // addUrlFolderChipLabel
};

using GrabAllResult = GrabAllResultOf<GrabbedLink>;

// The dialogs of the add paths; the widget layer supplies them as overlays of the main window.
// Each completes with the user's answer; none (or false) is a dismissal. The preparing dialog
// is the only one that is opened and closed by the caller.
class AddLinkDialogs {
 public:
  virtual ~AddLinkDialogs() = default;

  virtual QFuture<AddUrlDialogOutcome> showAddUrlDialog(const AddUrlDialogOpening& opening) = 0;
  // The review of two or more links, opened on the resolved folder.
  virtual QFuture<std::optional<BatchDownloadSelection>> showBatchReview(
      const std::vector<ParsedDownloadInput>& inputs, const QString& folder) = 0;
  // "Preparing download link..." with a spinner; not dismissible by the user.
  virtual void openPreparing() = 0;
  virtual void closePreparing() = 0;
  virtual QFuture<std::optional<DownloadRequestSelection>> showDownloadRequestDialog(
      const DownloadRequestDialogParams& params) = 0;
  // True only when the user chose to download again.
  virtual QFuture<bool> confirmDuplicateDownload(const DuplicateDownloadConflict& conflict) = 0;
  // True only for "Download anyway".
  virtual QFuture<bool> confirmLowDiskSpace(qint64 neededBytes, qint64 freeBytes) = 0;
  // The page address prompt; the trimmed address, none when empty or dismissed.
  virtual QFuture<std::optional<QString>> promptForPageUrl(const QString& initialText) = 0;
  virtual QFuture<std::optional<GrabAllResult>> showGrabAllSheet(const std::vector<GrabbedLink>& links) = 0;
};

}  // namespace kestrin
