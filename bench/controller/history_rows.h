#pragma once

#include "download/application/download_metadata.h"
#include "download/domain/download_item.h"

#include <QDateTime>
#include <QString>

#include <vector>

namespace kestrin::bench {

// A history as a long-time user has it: mostly completed downloads, some paused, failed or
// cancelled ones, a few queued and a few left "downloading" by a crash; links with signed
// queries, browser headers, connection parts. The same count always gives the same rows.
std::vector<DownloadItem> makeHistory(int count, const QString& downloadsFolder, const QDateTime& now);

// The index-th link a user adds during the run: a large file on a signed link.
DownloadMetadata makeNewDownload(int index, qint64 totalBytes);

}  // namespace kestrin::bench
