#pragma once

#include "debrid/data/debrid_http.h"
#include "debrid/data/debrid_provider.h"

#include <QHash>

#include <memory>

namespace kestrin {

// Premiumize: base path /api, the token as the query parameter apikey on every request, replies in
// the envelope "status", "message".
class PremiumizeProvider final : public DebridProvider {
 public:
  PremiumizeProvider(DebridHttp& http, DebridBaseUrl baseUrl) : _http(http), _baseUrl(std::move(baseUrl)) {}
  QFuture<DebridAccountInfo> validate(const QString& token) override;
  QFuture<QSet<QString>> supportedHosts(const QString& token) override;
  QFuture<DebridUnlockResult> unrestrict(const QString& token, const QString& link) override;

 private:
  DebridHttp& _http;
  DebridBaseUrl _baseUrl;
};

// Remembers the magnet of each transfer it created: the service hands out a finished transfer's
// links only for the magnet itself. The map lives as long as the client.
class PremiumizeTorrentProvider final : public DebridTorrentProvider {
 public:
  PremiumizeTorrentProvider(DebridHttp& http, DebridBaseUrl baseUrl)
      : _http(http), _baseUrl(std::move(baseUrl)) {}
  QFuture<QString> addMagnet(const QString& token, const QString& magnet) override;
  QFuture<DebridTorrentStatus> status(const QString& token, const QString& remoteId) override;
  QFuture<void> selectFiles(const QString& token, const QString& remoteId,
                            const QList<qint64>& fileIds) override;
  QFuture<QList<DebridUnlockResult>> fileLinks(const QString& token, const QString& remoteId,
                                               const QList<qint64>& fileIds) override;

 private:
  DebridHttp& _http;
  DebridBaseUrl _baseUrl;
  std::shared_ptr<QHash<QString, QString>> _magnets = std::make_shared<QHash<QString, QString>>();
};

}  // namespace kestrin
