#pragma once

#include <QDateTime>
#include <QString>

namespace kestrin {

// Where a file the app cannot read is kept for recovery: its path, ".unreadable-" and the UTC
// time of the move (yyyyMMddHHmmss); "-2", "-3" and so on after that when the name is taken.
QString unreadableFileAsidePath(const QString& path, const QDateTime& now);

}  // namespace kestrin
