#pragma once

#include <QString>
#include <QUrl>

namespace kestrin {

// The host names that steer the link probe and the connection policy: the Google Drive hosts
// and the hosts that throttle parallel fetches. They are settings, so a test (or a deployment)
// can point them elsewhere; the defaults are the engine's own (forgecore/host_table.h).
struct DownloadHostTable {
  // Scheme and authority of the Drive web host; canonical download links are built on it.
  QString googleDriveWebOrigin;
  QString googleDriveContentHost;
  QString cloudStorageContentWord;
  QString cloudStorageWebDomain;
  QString appHostingDomain;

  static DownloadHostTable defaults();
  // The table in use, process-wide; read on the UI thread.
  static const DownloadHostTable& current();
  static void setCurrent(const DownloadHostTable& table);

  QString googleDriveWebHost() const;
  // The host (lower case) equals a Drive host or ends with "." and one.
  bool isGoogleDriveHost(const QString& host) const;
  bool isGoogleDriveUrl(const QUrl& url) const;
  bool isGoogleDriveUrl(const QString& text) const;
  bool isGoogleDriveWebHost(const QString& host) const;
  bool isGoogleDriveContentHost(const QString& host) const;

  friend bool operator==(const DownloadHostTable&, const DownloadHostTable&) = default;
};

// host equals domain or ends with "." + domain; both compared in lower case.
bool hostIsOrIsUnder(const QString& host, const QString& domain);

}  // namespace kestrin
