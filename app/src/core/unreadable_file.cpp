/*
 * Finds a free name by probing the disk and creates nothing, so the name is not reserved until the
 * caller uses it.
 */
#include "core/unreadable_file.h"

#include <QFile>

namespace kestrin {

QString unreadableFileAsidePath(const QString& path, const QDateTime& now) {
  const QString base =
      path + QStringLiteral(".unreadable-") + now.toUTC().toString(QStringLiteral("yyyyMMddHHmmss"));
  QString aside = base;
  for (int n = 2; QFile::exists(aside); ++n) aside = base + QLatin1Char('-') + QString::number(n);
  return aside;
}

}  // namespace kestrin
