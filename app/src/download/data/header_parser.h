#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace kestrin {

// Request headers in the order the user typed them; names compare exactly (case included).
using HeaderLines = QList<QPair<QString, QString>>;

// Sets name to value, replacing the value of an entry with exactly that name in its place.
void setHeader(HeaderLines& headers, const QString& name, const QString& value);

// Reads "Name: value" lines; lines without a name or without a colon are skipped, and a later
// line with the same name replaces the value but keeps the first line's position.
HeaderLines parseHeaderLines(const QString& text);

// The typed header lines plus a Referer and a User-Agent when those are given.
HeaderLines buildRequestHeaders(const QString& headerLines, const QString& referer, const QString& userAgent);

// A modifiable copy with the same entries in the same order.
HeaderLines mergeRequestHeaders(const HeaderLines& headers);

}  // namespace kestrin
