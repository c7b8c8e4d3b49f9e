#pragma once

#include <QFuture>
#include <QString>
#include <optional>

namespace kestrin {

// Free bytes of the volume that holds path, as df reports them; nothing when unknown.
QFuture<std::optional<qint64>> freeDiskSpaceBytes(const QString& path);
std::optional<qint64> freeDiskSpaceBytesBlocking(const QString& path);

// The available column of df -Pk output, in bytes.
std::optional<qint64> parseDfAvailableBytes(const QString& output);

}  // namespace kestrin
