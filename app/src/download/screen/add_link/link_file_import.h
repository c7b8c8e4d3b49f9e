#pragma once

#include "l10n/app_l10n_x.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

namespace kestrin {

// A link file is read whole up to this size; a larger one is refused before it is read.
inline constexpr qint64 kMaxLinkFileBytes = 8LL * 1024 * 1024;

// Why a chosen link file added nothing.
enum class LinkFileProblem { tooLarge, unreadable, notText, noLinks };

// The link-field lines of an imported file, or why there are none.
using LinkFileImport = std::variant<QString, LinkFileProblem>;

// The text of a link file: UTF-8, or UTF-16 either way round when a byte-order mark says so
// (a UTF-8 mark is dropped); none when the bytes are neither.
std::optional<QString> decodeLinkFileText(const QByteArray& bytes);

// Reads the file at path and turns it into link-field lines; a file whose lines hold no web or
// magnet link is a problem too.
LinkFileImport importLinkFile(const QString& path);

// What the notice says for a problem.
QString linkFileProblemText(LinkFileProblem problem, const AppL10n& l10n);

}  // namespace kestrin
