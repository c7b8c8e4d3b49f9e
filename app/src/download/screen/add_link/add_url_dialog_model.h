#pragma once

#include "l10n/app_l10n.h"

#include <QString>

#include <optional>

namespace kestrin {

// What "Use browser UA" puts in the user-agent field.
inline constexpr const char* kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/140.0.0.0 Safari/537.36";

// The add-URL dialog's fields and its two dialog-local values.
struct AddUrlDialogFields {
  QString link;
  QString fileName;
  QString referer;
  QString userAgent;
  QString customHeaders;
  QString checksum;
  bool advancedOpen = false;
  QString errorText;  // stays until the dialog closes

  // The Advanced header's dot: a referer, user agent or header is set.
  bool advancedHasContent() const;
  friend bool operator==(const AddUrlDialogFields&, const AddUrlDialogFields&) = default;
};

// What the dialog hands to the add pipeline.
struct AddUrlRequest {
  QString rawInput;  // the link, or "name|link" when a file name was typed
  QString referer;
  QString userAgent;
  QString customHeaderLines;
  QString checksum;
  friend bool operator==(const AddUrlRequest&, const AddUrlRequest&) = default;
};

// Submitting either keeps the dialog open (with the fields it shows next) or closes it, with a
// request or, for an empty link, without one.
struct AddUrlSubmitOutcome {
  bool close = false;
  AddUrlDialogFields fields;
  std::optional<AddUrlRequest> request;
};
AddUrlSubmitOutcome submitAddUrlDialog(const AddUrlDialogFields& fields, const AppL10n& l10n);

// The folder chip: the last non-empty component of the configured folder, split at "/" and
// "\", or the Downloads label.
QString addUrlFolderChipLabel(const AppL10n& l10n, const std::optional<QString>& defaultDownloadDirectory);

}  // namespace kestrin
