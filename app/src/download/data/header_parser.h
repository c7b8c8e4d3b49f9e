#pragma once

#include <QString>
#include <QStringList>

#include "core/header_map.h"

namespace kestrin {

// Reads "Name: value" lines; lines without a name or without a colon are skipped, and a later
// line with the same name replaces the value but keeps the first line's position.
HeaderMap parseHeaderLines(const QString& text);

// The typed header lines plus a Referer and a User-Agent when those are given.
HeaderMap buildRequestHeaders(const QString& headerLines, const QString& referer, const QString& userAgent);

// A modifiable copy with the same entries in the same order.
HeaderMap mergeRequestHeaders(const HeaderMap& headers);

}  // namespace kestrin
