/*
 * Turns the add-URL dialog's fields into its next state or a request for the pipeline, and words
 * its folder chip, holding no state of its own.
 */
#include "download/screen/add_link/add_url_dialog_model.h"

#include "download/data/checksum.h"

#include <QRegularExpression>
#include <QStringList>

namespace kestrin {

bool AddUrlDialogFields::advancedHasContent() const {
  return !referer.trimmed().isEmpty() || !userAgent.trimmed().isEmpty() || !customHeaders.trimmed().isEmpty();
}

AddUrlSubmitOutcome submitAddUrlDialog(const AddUrlDialogFields& fields, const AppL10n& l10n) {
  const QString checksum = fields.checksum.trimmed();
  // Checked before the link, so a malformed checksum keeps the dialog open even when the link is
  // empty. Advanced is opened along with the error.
  if (!checksum.isEmpty() && !normalizeHash(checksum)) {
    AddUrlDialogFields shown = fields;
    shown.errorText = l10n.checksumInvalid();
    shown.advancedOpen = true;
    return {false, shown, std::nullopt};
  }
  const QString link = fields.link.trimmed();
  if (link.isEmpty()) return {true, fields, std::nullopt};
  const QString name = fields.fileName.trimmed();
  AddUrlRequest request{name.isEmpty() ? link : name + QLatin1Char('|') + link, fields.referer,
                        fields.userAgent, fields.customHeaders, fields.checksum};
  return {true, fields, request};
}

QString addUrlFolderChipLabel(const AppL10n& l10n, const std::optional<QString>& defaultDownloadDirectory) {
  static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
  if (defaultDownloadDirectory) {
    const QStringList parts = defaultDownloadDirectory->split(separators);
    // Walks backwards past blank parts: "D:\Media\" splits into "D:", "Media" and "", so the chip
    // reads "Media". A path of separators alone falls through to the label.
    for (auto it = parts.crbegin(); it != parts.crend(); ++it) {
      if (!it->trimmed().isEmpty()) return *it;
    }
  }
  return l10n.downloads();
}

}  // namespace kestrin
