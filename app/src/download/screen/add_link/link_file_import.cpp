/*
 * Turns a link file into text for the link field, or into a LinkFileProblem that
 * linkFileProblemText() puts into words. importLinkFile() checks size, readability, encoding and
 * content in that order, and the first failure decides the answer.
 */
#include "download/screen/add_link/link_file_import.h"

#include "download/screen/add_link/download_link_inputs.h"
#include "kit/byte_labels.h"

#include <QFile>
#include <QStringConverter>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>

namespace kestrin {
namespace {

bool isLink(const QString& text) {
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("magnet")) return true;
  return (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
          scheme == QLatin1String("ftp")) &&
         !url.host().isEmpty();
}

}  // namespace

std::optional<QString> decodeLinkFileText(const QByteArray& bytes) {
  // Only a byte-order mark tells UTF-16 apart; without one the text must be UTF-8.
  const std::optional<QStringConverter::Encoding> marked = QStringConverter::encodingForData(bytes);
  const QStringConverter::Encoding encoding = marked.value_or(QStringConverter::Utf8);
  // A UTF-32 mark is recognised too, but such a file is refused as not being text.
  if (encoding != QStringConverter::Utf8 && encoding != QStringConverter::Utf16LE &&
      encoding != QStringConverter::Utf16BE) {
    return std::nullopt;
  }
  // Stateless makes a sequence cut off at the end count as an error instead of being held back for
  // a next call.
  QStringDecoder decode(encoding, QStringDecoder::Flag::Stateless);
  QString text = decode(bytes);
  if (decode.hasError()) return std::nullopt;
  if (text.startsWith(QChar(QChar::ByteOrderMark))) text.remove(0, 1);
  return text;
}

LinkFileImport importLinkFile(const QString& path) {
  QFile file(path);
  if (file.size() > kMaxLinkFileBytes) return LinkFileProblem::tooLarge;
  if (!file.open(QIODevice::ReadOnly)) return LinkFileProblem::unreadable;
  // One byte beyond the cap is enough to tell a file that is too large from one of exactly the
  // permitted size, without reading the rest.
  const QByteArray bytes = file.read(kMaxLinkFileBytes + 1);
  // A file that grew past the cap after it was looked at, or one that reports no size.
  if (bytes.size() > kMaxLinkFileBytes) return LinkFileProblem::tooLarge;
  // A failed read can return an empty array, which would otherwise pass for an empty file.
  if (file.error() != QFileDevice::NoError) return LinkFileProblem::unreadable;
  const std::optional<QString> text = decodeLinkFileText(bytes);
  if (!text) return LinkFileProblem::notText;
  const std::vector<BatchLink> links = parseBatchLinks(*text);
  // One real link is enough, and the whole list is then passed on. An empty list also counts as
  // having no links.
  if (std::none_of(links.begin(), links.end(), [](const BatchLink& l) { return isLink(l.url); })) {
    return LinkFileProblem::noLinks;
  }
  return *linkFieldTextForImport(links);
}

QString linkFileProblemText(LinkFileProblem problem, const AppL10n& l10n) {
  switch (problem) {
    case LinkFileProblem::tooLarge:
      return l10n.linkFileTooLarge(formatBytes(kMaxLinkFileBytes));
    case LinkFileProblem::unreadable:
      return l10n.linkFileUnreadable();
    case LinkFileProblem::notText:
      return l10n.linkFileNotText();
    case LinkFileProblem::noLinks:
      return l10n.noLinksInFile();
  }
  return l10n.linkFileUnreadable();
}

}  // namespace kestrin
