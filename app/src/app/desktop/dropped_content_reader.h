#pragma once

#include "download/data/drop_classifier.h"

#include <QtGlobal>

class QMimeData;

namespace kestrin {

class ShellState;

// Dropped files are read only when the classifier uses their bytes, and only up to this size:
// a dropped film is never read into memory.
inline constexpr qint64 kMaxDroppedFileBytes = 32LL * 1024 * 1024;

// Whether a drag carries anything a drop could use: plain text, a URL or a file.
bool dragOffersContent(const QMimeData& data);

// One item per URL of the drag (a local file gives a file, any other URL its text); the plain
// text only when the drag carries no URLs. Local files are read when their name ends in
// ".torrent", ".txt" or ".csv" and they hold at most kMaxDroppedFileBytes; others give nothing.
DroppedContent readDroppedContent(const QMimeData& data);

// Torrent files to the shell, magnets and a single address to the inbox, several addresses to
// the batch review.
void routeDroppedLinks(const DropClassification& classification, ShellState& shell);

}  // namespace kestrin
