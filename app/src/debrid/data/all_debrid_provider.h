/*
 * Declares the link client and the magnet client of one service, which share their shape but no
 * state. Each sends through a DebridHttp it does not own and asks its base URL function for the
 * address at each request.
 */
#pragma once

#include "debrid/data/debrid_http.h"
#include "debrid/data/debrid_provider.h"

namespace kestrin {

// AllDebrid: base path /v4, Bearer token, every reply in the envelope "status", "data", "error".
class AllDebridProvider final : public DebridProvider {
 public:
  AllDebridProvider(DebridHttp& http, DebridBaseUrl baseUrl) : _http(http), _baseUrl(std::move(baseUrl)) {}
  QFuture<DebridAccountInfo> validate(const QString& token) override;
  QFuture<QSet<QString>> supportedHosts(const QString& token) override;
  QFuture<DebridUnlockResult> unrestrict(const QString& token, const QString& link) override;

 private:
  DebridHttp& _http;
  DebridBaseUrl _baseUrl;
};

// File ids in status and fileLinks are positions in the service's links list. selectFiles changes
// nothing and finishes at once, since the service fetches the whole torrent.
class AllDebridTorrentProvider final : public DebridTorrentProvider {
 public:
  AllDebridTorrentProvider(DebridHttp& http, DebridBaseUrl baseUrl)
      : _http(http), _baseUrl(std::move(baseUrl)) {}
  QFuture<QString> addMagnet(const QString& token, const QString& magnet) override;
  QFuture<DebridTorrentStatus> status(const QString& token, const QString& remoteId) override;
  QFuture<void> selectFiles(const QString& token, const QString& remoteId,
                            const QList<qint64>& fileIds) override;
  QFuture<QList<DebridUnlockResult>> fileLinks(const QString& token, const QString& remoteId,
                                               const QList<qint64>& fileIds) override;

 private:
  // Borrowed: it must outlive this object and the calls it has started.
  DebridHttp& _http;
  DebridBaseUrl _baseUrl;
};

}  // namespace kestrin
