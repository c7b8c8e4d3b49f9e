/*
 * Maps a caught exception to translated text; the two wrappers put that reason into their own
 * sentence.
 */
#include "download/screen/download_error_messages.h"

#include "download/application/download_metadata.h"
#include "l10n/app_l10n_x.h"

namespace kestrin {

QString downloadErrorMessage(const AppL10n& l10n, const std::exception_ptr& error) {
  // Rethrowing lets the handlers pick by the exception's type. The pointer must not be null,
  // because rethrowing a null one is undefined. Unrecognised exceptions get the generic text.
  try {
    std::rethrow_exception(error);
  } catch (const DownloadMetadataException& e) {
    return AppL10nX::downloadMetadataError(l10n, e);
  } catch (const DownloadUrlException& e) {
    return AppL10nX::downloadErrorCode(l10n, e.code());
  } catch (...) {
    return l10n.downloadErrorGeneric();
  }
}

QString cannotAddDownloadMessage(const AppL10n& l10n, const std::exception_ptr& error) {
  return l10n.cannotAddDownload(downloadErrorMessage(l10n, error));
}

QString redownloadFailedMessage(const AppL10n& l10n, const std::exception_ptr& error) {
  return l10n.redownloadFailed(downloadErrorMessage(l10n, error));
}

}  // namespace kestrin
