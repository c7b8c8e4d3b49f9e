#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <type_traits>

#include "l10n/app_l10n.h"

// Texts composed from several keys, shared by several screens. The download status and
// the link-probe error code go by their position in their enumerations (DownloadStatus:
// queued, pending, downloading, merging, extracting, pausing, paused, completed, failed,
// cancelled; DownloadMetadataErrorCode: invalidUrl, unsupportedScheme, httpError,
// htmlPage, googleDriveConfirmation, timeout, quotaExceeded), so the enumerations can be
// passed directly.
namespace AppL10nX {

// A position past the last status reads as cancelled.
QString statusLabel(const AppL10n& l10n, int statusPosition);
QString emptyFilterTitleFor(const AppL10n& l10n, int statusPosition);
QString emptyFilterBodyFor(const AppL10n& l10n, int statusPosition);

// A position past the last code reads as quotaExceeded; an HTTP error without a status
// shows "--".
QString downloadErrorCode(const AppL10n& l10n, int codePosition,
                          std::optional<int> statusCode = std::nullopt);

// downloadAddedBody of the name, with the notes in brackets after it when there are any.
QString downloadAdded(const AppL10n& l10n, const QString& name, const QStringList& notes);
QString batchDownloadAdded(const AppL10n& l10n, qint64 added, qint64 skipped);
// A count of 0 is the automatic choice.
QString threadPreferenceSaved(const AppL10n& l10n, qint64 connectionCount);

template <typename Status>
requires std::is_enum_v<Status> QString statusLabel(const AppL10n& l10n, Status status) {
  return statusLabel(l10n, static_cast<int>(status));
}
template <typename Status>
requires std::is_enum_v<Status> QString emptyFilterTitleFor(const AppL10n& l10n, Status status) {
  return emptyFilterTitleFor(l10n, static_cast<int>(status));
}
template <typename Status>
requires std::is_enum_v<Status> QString emptyFilterBodyFor(const AppL10n& l10n, Status status) {
  return emptyFilterBodyFor(l10n, static_cast<int>(status));
}
template <typename Code>
requires std::is_enum_v<Code> QString downloadErrorCode(const AppL10n& l10n, Code code,
                                                        std::optional<int> statusCode = std::nullopt) {
  return downloadErrorCode(l10n, static_cast<int>(code), statusCode);
}

// The text of a link-probe failure: its code, with its HTTP status where it has one.
// Takes the exception's code and its optional statusCode as accessors or as fields.
template <typename Exception>
QString downloadMetadataError(const AppL10n& l10n, const Exception& error) {
  std::optional<int> status;
  if constexpr (requires { error.statusCode(); }) {
    if (const auto s = error.statusCode()) status = static_cast<int>(*s);
  } else {
    if (const auto s = error.statusCode) status = static_cast<int>(*s);
  }
  if constexpr (requires { error.code(); }) {
    return downloadErrorCode(l10n, static_cast<int>(error.code()), status);
  } else {
    return downloadErrorCode(l10n, static_cast<int>(error.code), status);
  }
}

}  // namespace AppL10nX
