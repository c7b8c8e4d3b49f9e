/*
 * Chooses how many connections a download may open from its size, its resume support, the wanted
 * count and a cap for its host.
 */
#include "download/data/download_thread_policy.h"

#include "download/application/download_host_table.h"

#include <QUrl>

#include <algorithm>

namespace kestrin {
namespace {

constexpr qint64 kMiB = 1024 * 1024;

// std::clamp needs lo <= hi, so a smaller hi is raised to lo first.
qint64 clampTo(qint64 value, qint64 lo, qint64 hi) { return std::clamp(value, lo, std::max(lo, hi)); }

}  // namespace

qint64 hostConnectionCap(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  // A text without a host part, such as a bare host name, is matched as a whole.
  const QString host = parsed.isValid() && !parsed.host().isEmpty() ? parsed.host().toLower() : url.toLower();
  const DownloadHostTable& hosts = DownloadHostTable::current();
  if (hosts.isGoogleDriveHost(host)) return 1;
  if (!hosts.cloudStorageContentWord.isEmpty() && host.contains(hosts.cloudStorageContentWord.toLower()))
    return 2;
  if (!hosts.cloudStorageWebDomain.isEmpty() && host.endsWith(hosts.cloudStorageWebDomain.toLower()))
    return 2;
  if (hostIsOrIsUnder(host, hosts.appHostingDomain)) return 2;
  return 32;
}

qint64 selectDownloadThreadCount(const QString& url, qint64 preferred, bool supportsResume,
                                 qint64 totalBytes) {
  if (!supportsResume || totalBytes < kBytesPerConnection || preferred == 1) return 1;
  const qint64 cap = hostConnectionCap(url);
  if (preferred >= 2) {
    // Rounded up: 9 MiB allows 3 connections, so a preference of 8 gives 3 unless the host cap is
    // lower.
    const qint64 bySize = clampTo((totalBytes + kBytesPerConnection - 1) / kBytesPerConnection, 1, cap);
    return clampTo(preferred, 1, bySize);
  }
  qint64 ladder = 16;
  if (totalBytes < 8 * kMiB) {
    ladder = 1;
  } else if (totalBytes < 32 * kMiB) {
    ladder = 2;
  } else if (totalBytes < 128 * kMiB) {
    ladder = 4;
  } else if (totalBytes < 512 * kMiB) {
    ladder = 8;
  }
  // A 200 MiB file stands at 8 on the ladder, but a host cap of 2 brings it to 2.
  return clampTo(ladder, 1, clampTo(cap, 1, kMaxAutoConnections));
}

}  // namespace kestrin
