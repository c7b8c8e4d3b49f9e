#pragma once

#include "debrid/domain/debrid_account_info.h"
#include "debrid/domain/debrid_torrent_status.h"
#include "debrid/domain/debrid_unlock_result.h"

#include <QFuture>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>

namespace kestrin {

// Scheme and host (and port) of one service's API, read afresh at every request so a changed
// setting applies to the next call.
using DebridBaseUrl = std::function<QString()>;

// The link client of one service. Every operation takes the user's API token first and fails
// with DebridException (or, for a reply field of the wrong JSON type, DebridTypeError).
class DebridProvider {
 public:
  virtual ~DebridProvider() = default;
  virtual QFuture<DebridAccountInfo> validate(const QString& token) = 0;
  // Lower-cased host names.
  virtual QFuture<QSet<QString>> supportedHosts(const QString& token) = 0;
  virtual QFuture<DebridUnlockResult> unrestrict(const QString& token, const QString& link) = 0;
};

// The magnet client of one service.
class DebridTorrentProvider {
 public:
  virtual ~DebridTorrentProvider() = default;
  // The service's id of the new torrent.
  virtual QFuture<QString> addMagnet(const QString& token, const QString& magnet) = 0;
  virtual QFuture<DebridTorrentStatus> status(const QString& token, const QString& remoteId) = 0;
  // An empty list means every file.
  virtual QFuture<void> selectFiles(const QString& token, const QString& remoteId,
                                    const QList<qint64>& fileIds) = 0;
  // Never empty: no link at all is an error.
  virtual QFuture<QList<DebridUnlockResult>> fileLinks(const QString& token, const QString& remoteId,
                                                       const QList<qint64>& fileIds) = 0;
};

}  // namespace kestrin
