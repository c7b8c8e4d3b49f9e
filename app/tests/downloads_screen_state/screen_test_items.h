#pragma once

// Download records for the screen tests, built without a controller.
#include "download/domain/download_item.h"

#include <QDateTime>
#include <QString>

namespace kestrin::screen_test {

inline const QDateTime kBase(QDate(2026, 3, 7), QTime(12, 0, 0));

// A download created `minutesAgo` before kBase; fields given in `extra` win.
inline DownloadItem makeItem(const QString& id, DownloadStatus status, int minutesAgo = 0,
                             DownloadItem::Fields extra = {}) {
  DownloadItem::Fields f = std::move(extra);
  f.id = id;
  if (f.url.isEmpty()) f.url = QStringLiteral("https://files.test/") + id + QStringLiteral(".bin");
  if (f.finalUrl.isEmpty()) f.finalUrl = f.url;
  if (f.fileName.isEmpty()) f.fileName = id + QStringLiteral(".bin");
  if (f.destinationPath.isEmpty()) f.destinationPath = QStringLiteral("/downloads/") + f.fileName;
  f.status = status;
  f.createdAt = kBase.addSecs(-60 * minutesAgo);
  f.updatedAt = f.createdAt;
  return DownloadItem(f);
}

}  // namespace kestrin::screen_test
