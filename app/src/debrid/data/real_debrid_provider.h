/*
 * Declares the Real-Debrid link client and torrent client, which keep nothing between calls beyond
 * the DebridHttp reference and the base URL function they were built with.
 */
#pragma once

#include "debrid/data/debrid_http.h"
#include "debrid/data/debrid_provider.h"

namespace kestrin {

// Real-Debrid: base path /rest/1.0, Bearer token, replies without an envelope, so a refused call
// shows as a missing field.
class RealDebridProvider final : public DebridProvider {
 public:
  RealDebridProvider(DebridHttp& http, DebridBaseUrl baseUrl) : _http(http), _baseUrl(std::move(baseUrl)) {}
  QFuture<DebridAccountInfo> validate(const QString& token) override;
  QFuture<QSet<QString>> supportedHosts(const QString& token) override;
  QFuture<DebridUnlockResult> unrestrict(const QString& token, const QString& link) override;

 private:
  // Not owned: the DebridHttp has to outlive this client.
  DebridHttp& _http;
  DebridBaseUrl _baseUrl;
};

// Stores nothing about a torrent. The remoteId from addMagnet is what the other calls find it by,
// so the caller has to keep it.
class RealDebridTorrentProvider final : public DebridTorrentProvider {
 public:
  RealDebridTorrentProvider(DebridHttp& http, DebridBaseUrl baseUrl)
      : _http(http), _baseUrl(std::move(baseUrl)) {}
  QFuture<QString> addMagnet(const QString& token, const QString& magnet) override;
  QFuture<DebridTorrentStatus> status(const QString& token, const QString& remoteId) override;
  QFuture<void> selectFiles(const QString& token, const QString& remoteId,
                            const QList<qint64>& fileIds) override;
  // fileIds has no effect here; the files have to be chosen with selectFiles first.
  QFuture<QList<DebridUnlockResult>> fileLinks(const QString& token, const QString& remoteId,
                                               const QList<qint64>& fileIds) override;

 private:
  DebridHttp& _http;
  DebridBaseUrl _baseUrl;
};

}  // namespace kestrin
