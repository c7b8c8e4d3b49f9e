#pragma once

#include <QString>

#include <QtGlobal>

namespace kestrin {

// Never more than one connection per started 4 MiB.
inline constexpr qint64 kBytesPerConnection = 4 * 1024 * 1024;
inline constexpr qint64 kMaxAutoConnections = 16;

// The number of connections for one download (at least 1). preferred 0 (or below 1) is the
// automatic choice; the host caps what either choice may use.
qint64 selectDownloadThreadCount(const QString& url, qint64 preferred, bool supportsResume,
                                 qint64 totalBytes);

// 1 for Google Drive, 2 for the hosts that throttle parallel fetches, 32 otherwise.
qint64 hostConnectionCap(const QString& url);

}  // namespace kestrin
