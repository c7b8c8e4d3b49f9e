/*
 * Deletes and moves files with the native calls unlink and rename, so that errno can tell a
 * harmless outcome from a real failure. A move tries a rename first and turns to copying only when
 * errno reports another volume. The copy runs on a background thread; its failures are thrown
 * inside that task, while those of the earlier steps are thrown straight at the caller.
 */
#include "download/application/download_file_actions.h"

#include "core/async.h"
#include "core/process/background.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace kestrin {

namespace {

QString reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

void copyThenDelete(const QString& source, const QString& target) {
  // The copy grows under a side name in the target's folder, so the last rename stays on one
  // volume and the target name does not show half a file.
  const QString partial = target + QStringLiteral(".kestrin-move");
  // QFile::copy refuses an existing file, so a leftover of an interrupted move would block it.
  QFile::remove(partial);
  if (!QFile::copy(source, partial)) {
    QFile::remove(partial);
    throw DownloadFileError(QStringLiteral("Cannot copy %1 to %2").arg(source, target).toStdString());
  }
  // QFile::rename refuses an existing target too.
  QFile::remove(target);
  if (!QFile::rename(partial, target)) {
    QFile::remove(partial);
    throw DownloadFileError(QStringLiteral("Cannot move %1 to %2").arg(source, target).toStdString());
  }
  // The source goes last: each throw above leaves it in place.
  QFile::remove(source);
}

}  // namespace

bool isContentAddress(const QString& path) { return path.startsWith(QLatin1String("content://")); }

void DownloadFileActions::deleteFile(const QString& path) {
  if (path.isEmpty()) return;
  const QByteArray native = QFile::encodeName(path);
  if (::unlink(native.constData()) == 0 || errno == ENOENT) return;
  throw DownloadFileError(QStringLiteral("Cannot delete %1: %2").arg(path, reason(errno)).toStdString());
}

QFuture<void> DownloadFileActions::moveFile(const QString& source, const QString& target) {
  if (source == target || !QFileInfo::exists(source)) return readyFuture();
  if (!QDir().mkpath(QFileInfo(target).absolutePath()))
    throw DownloadFileError(QStringLiteral("Cannot create the folder of %1").arg(target).toStdString());
  const QByteArray from = QFile::encodeName(source);
  const QByteArray to = QFile::encodeName(target);
  if (std::rename(from.constData(), to.constData()) == 0) return readyFuture();
  if (errno != EXDEV)
    throw DownloadFileError(
        QStringLiteral("Cannot move %1 to %2: %3").arg(source, target, reason(errno)).toStdString());
  // Another volume: the bytes must be copied, which can take minutes for a large file.
  return runInBackground([source, target] { copyThenDelete(source, target); });
}

}  // namespace kestrin
