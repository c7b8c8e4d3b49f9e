/*
 * Supplies the texts of the grab-all sheet: kind labels for the chips, and a title and host for
 * each row.
 */
#include "download/screen/add_link/grab_all_selection.h"

#include <QUrl>

namespace kestrin {

// The position is cast without a range check; a number outside the enumeration matches no case and
// gets the label for other files.
QString grabKindLabel(const AppL10n& l10n, int kindPosition) {
  switch (static_cast<GrabAllKind>(kindPosition)) {
    case GrabAllKind::video:
      return l10n.categoryVideo();
    case GrabAllKind::audio:
      return l10n.categoryAudio();
    case GrabAllKind::image:
      return l10n.grabAllKindImage();
    case GrabAllKind::archive:
      return l10n.grabAllKindArchive();
    case GrabAllKind::document:
      return l10n.grabAllKindDocument();
    case GrabAllKind::other:
      break;
  }
  return l10n.grabAllKindOther();
}

QString grabLinkTitle(const std::optional<QString>& suggestedName, const QString& url) {
  return suggestedName.value_or(url);
}

QString grabLinkHost(const QString& url) {
  const QUrl parsed(url);
  return parsed.isValid() ? parsed.host() : QString();
}

}  // namespace kestrin
