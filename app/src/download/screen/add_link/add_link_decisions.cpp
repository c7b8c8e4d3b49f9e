/*
 * Small stateless rules for adding a link, each computed from its arguments alone, so they can be
 * called in any order. Where probe metadata exists it outranks what the link text suggests.
 */
#include "download/screen/add_link/add_link_decisions.h"

#include "download/screen/add_link/download_link_inputs.h"
#include "download/screen/byte_format.h"

namespace kestrin {

bool shouldPredownload(const std::optional<DownloadMetadata>& metadata) {
  if (!metadata || metadata->kind != DownloadKind::file) return false;
  // Without resume support the size is not looked at; otherwise a size of 0 or less fails, and
  // exactly 128 MiB still passes.
  return !metadata->supportsResume ||
         (metadata->totalBytes > 0 && metadata->totalBytes <= kPredownloadMaxBytes);
}

bool addLinkSupportsResume(const std::optional<DownloadMetadata>& metadata, const QString& link) {
  if (metadata) return metadata->supportsResume;
  return !looksLikeHlsUrl(link.trimmed());
}

bool addLinkAllowsConnectionChoice(const std::optional<DownloadMetadata>& metadata, const QString& link) {
  if (metadata) return metadata->kind == DownloadKind::file && metadata->supportsResume;
  return !looksLikeHlsUrl(link.trimmed());
}

bool needsLowDiskConfirmation(qint64 neededBytes, const std::optional<qint64>& freeBytes) {
  // The pipeline passes 0 when the probe gave no metadata, so that case ends here without a
  // question.
  if (!freeBytes || neededBytes < 1) return false;
  // Compared without forming needed + headroom, which a hostile size could overflow.
  return *freeBytes - kLowDiskHeadroomBytes < neededBytes;
}

LowDiskPrompt lowDiskPrompt(const AppL10n& l10n, qint64 neededBytes, qint64 freeBytes) {
  return {l10n.lowDiskSpaceTitle(),
          l10n.lowDiskSpaceBody(formatByteSize(neededBytes), formatByteSize(freeBytes)), l10n.cancel(),
          l10n.lowDiskSpaceDownloadAnyway()};
}

QString grabPageInitialAddress(const std::optional<QString>& clipboardText) {
  const QString text = clipboardText.value_or(QString()).trimmed();
  if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"))) return text;
  return QString();
}

std::optional<QString> grabPageAddressFromField(const QString& fieldText) {
  const QString address = fieldText.trimmed();
  if (address.isEmpty()) return std::nullopt;
  return address;
}

}  // namespace kestrin
