/*
 * Picks and joins entries of AppL10n for texts that a single key cannot give. Statuses and error
 * codes arrive as bare positions, so the case numbers must move with any reordering of the
 * enumerations.
 */
#include "l10n/app_l10n_x.h"

namespace AppL10nX {

QString statusLabel(const AppL10n& l10n, int statusPosition) {
  switch (statusPosition) {
    case 0:
      return l10n.statusQueued();
    case 1:
      return l10n.statusPending();
    case 2:
      return l10n.statusDownloading();
    case 3:
      return l10n.statusMerging();
    case 4:
      return l10n.statusExtracting();
    case 5:
      return l10n.statusPausing();
    case 6:
      return l10n.statusPaused();
    case 7:
      return l10n.statusCompleted();
    case 8:
      return l10n.statusFailed();
    // Takes position 9 and anything out of range, negative values included.
    default:
      return l10n.statusCancelled();
  }
}

QString emptyFilterTitleFor(const AppL10n& l10n, int statusPosition) {
  // The label is lower-cased before it is inserted, so the title receives it without its capital.
  return l10n.emptyFilterTitle(statusLabel(l10n, statusPosition).toLower());
}

QString emptyFilterBodyFor(const AppL10n& l10n, int statusPosition) {
  return l10n.emptyFilterBody(statusLabel(l10n, statusPosition).toLower());
}

QString downloadErrorCode(const AppL10n& l10n, int codePosition, std::optional<int> statusCode) {
  switch (codePosition) {
    case 0:
      return l10n.errInvalidUrl();
    case 1:
      return l10n.errUnsupportedScheme();
    case 2:
      // A status of 404 is inserted as "404".
      return l10n.errHttpError(statusCode ? QString::number(*statusCode) : QStringLiteral("--"));
    case 3:
      return l10n.errHtmlPage();
    case 4:
      return l10n.errGoogleDriveConfirmation();
    case 5:
      return l10n.errTimeout();
    default:
      return l10n.errQuotaExceeded();
  }
}

QString downloadAdded(const AppL10n& l10n, const QString& name, const QStringList& notes) {
  // The leading space belongs to the suffix, so a name without notes gets no trailing space; notes
  // "a" and "b" give " (a, b)".
  const QString suffix =
      notes.isEmpty() ? QString() : QStringLiteral(" (") + notes.join(QStringLiteral(", ")) + u')';
  return l10n.downloadAddedBody(name, suffix);
}

QString batchDownloadAdded(const AppL10n& l10n, qint64 added, qint64 skipped) {
  QString text = l10n.batchDownloadAddedBase(added);
  // Zero or a negative count leaves the base text alone.
  if (skipped >= 1) text += l10n.batchDownloadAddedSkipped(skipped);
  return text;
}

QString threadPreferenceSaved(const AppL10n& l10n, qint64 connectionCount) {
  return connectionCount == 0 ? l10n.threadPreferenceSavedAuto()
                              : l10n.threadPreferenceSavedManual(connectionCount);
}

}  // namespace AppL10nX
