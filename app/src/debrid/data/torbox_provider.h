#pragma once

#include "core/clock.h"
#include "debrid/data/debrid_http.h"
#include "debrid/data/debrid_provider.h"

#include <chrono>

namespace kestrin {

inline constexpr std::chrono::milliseconds kTorBoxReadyPollInterval{2000};
inline constexpr int kTorBoxReadyPollAttempts = 3;

// TorBox: base path /v1/api, Bearer token, replies in the envelope "success", "data", "error",
// "detail". Its download-link calls are the exception: no header, the token as query parameter.
class TorBoxProvider final : public DebridProvider {
 public:
  TorBoxProvider(DebridHttp& http, DebridBaseUrl baseUrl, Clock& clock,
                 std::chrono::milliseconds pollInterval = kTorBoxReadyPollInterval,
                 int pollAttempts = kTorBoxReadyPollAttempts)
      : _http(http),
        _baseUrl(std::move(baseUrl)),
        _clock(clock),
        _pollInterval(pollInterval),
        _pollAttempts(pollAttempts) {}
  QFuture<DebridAccountInfo> validate(const QString& token) override;
  QFuture<QSet<QString>> supportedHosts(const QString& token) override;
  // Creates a web download, waits until the service has the file, then asks for its link.
  QFuture<DebridUnlockResult> unrestrict(const QString& token, const QString& link) override;

 private:
  DebridHttp& _http;
  DebridBaseUrl _baseUrl;
  Clock& _clock;
  const std::chrono::milliseconds _pollInterval;
  const int _pollAttempts;
};

class TorBoxTorrentProvider final : public DebridTorrentProvider {
 public:
  TorBoxTorrentProvider(DebridHttp& http, DebridBaseUrl baseUrl)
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
};

}  // namespace kestrin
