/*
 * Decides whether a host belongs to Google Drive by comparing it with a table of host names. One
 * table serves the whole process: it is filled from the engine's constants on first use, and
 * setCurrent assigns over it in place, so a reference taken earlier from current() shows the new
 * values.
 */
#include "download/application/download_host_table.h"

#include "forgecore/host_table.h"

namespace kestrin {
namespace {
DownloadHostTable& table() {
  static DownloadHostTable t = DownloadHostTable::defaults();
  return t;
}
}  // namespace

DownloadHostTable DownloadHostTable::defaults() {
  return DownloadHostTable{
      QStringLiteral("https://") + QLatin1String(forge::hosts::kGoogleDriveWebHost),
      QLatin1String(forge::hosts::kGoogleDriveContentHost),
      QLatin1String(forge::hosts::kCloudStorageContentWord),
      QLatin1String(forge::hosts::kCloudStorageWebDomain),
      QLatin1String(forge::hosts::kAppHostingDomain),
  };
}

const DownloadHostTable& DownloadHostTable::current() { return table(); }
void DownloadHostTable::setCurrent(const DownloadHostTable& t) { table() = t; }

QString DownloadHostTable::googleDriveWebHost() const { return QUrl(googleDriveWebOrigin).host().toLower(); }

bool hostIsOrIsUnder(const QString& host, const QString& domain) {
  // Without this test an empty table entry would equal the empty host of a link that has none.
  if (domain.isEmpty() || host.isEmpty()) return false;
  const QString h = host.toLower();
  const QString d = domain.toLower();
  // The dot keeps lookalikes out: under "example.com", "a.example.com" matches but
  // "badexample.com" does not.
  return h == d || h.endsWith(QLatin1Char('.') + d);
}

bool DownloadHostTable::isGoogleDriveWebHost(const QString& host) const {
  return hostIsOrIsUnder(host, googleDriveWebHost());
}
bool DownloadHostTable::isGoogleDriveContentHost(const QString& host) const {
  return hostIsOrIsUnder(host, googleDriveContentHost);
}
bool DownloadHostTable::isGoogleDriveHost(const QString& host) const {
  return isGoogleDriveWebHost(host) || isGoogleDriveContentHost(host);
}
bool DownloadHostTable::isGoogleDriveUrl(const QUrl& url) const {
  return url.isValid() && isGoogleDriveHost(url.host());
}
bool DownloadHostTable::isGoogleDriveUrl(const QString& text) const {
  return isGoogleDriveUrl(QUrl(text.trimmed(), QUrl::StrictMode));
}

}  // namespace kestrin
