#pragma once

#include "core/header_map.h"
#include "core/http_client.h"
#include "download/application/download_controller.h"
#include "download/application/download_directories.h"
#include "download/application/download_metadata.h"
#include "download/application/page_link_scanner.h"
#include "download/application/proxy_config.h"
#include "kit/notice_center.h"
#include "l10n/app_l10n.h"
#include "settings/app_settings.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrin {

class AddLinkDialogs;
class DiagnosticLogController;
class DownloadsNoticeSink;

// What the download flow reads from the page and its web view.
class BrowserPageAccess {
 public:
  virtual ~BrowserPageAccess() = default;
  // The web view's "Cookie" for the address and its "User-Agent"; each left out when it
  // cannot be read. Never fails.
  virtual QFuture<HeaderMap> requestHeaders(const QString& url) = 0;
  // The likely downloads of the page on show; empty without a web view or when the scan fails.
  virtual QFuture<QList<GrabbedLink>> scanLinks() = 0;
  virtual bool hasWebView() const = 0;
  // Whether the page is still there; a flow that finds it gone ends without a word.
  virtual bool isShown() const = 0;
  // The window's width in logical pixels (the compact dialog needs room).
  virtual int windowWidth() const = 0;
};

// The browser's road from a caught link to a queued download: the probe with the page's
// cookies and user agent, the detected-download sheet, the add-download dialog and the add
// with its duplicate question; and "Grab all from page" into the grab-all sheet. Nothing it
// catches is opened or run: every link ends in the download list or nowhere.
class BrowserDownloadFlow {
 public:
  using ClientFactory = std::function<std::shared_ptr<HttpClient>(const std::optional<ProxyConfig>&)>;
  // The detected-download sheet; true only for "Download".
  using DetectedDownloadSheet = std::function<QFuture<bool>(const DownloadMetadata&)>;

  struct Services {
    DownloadController* controller = nullptr;
    AddLinkDialogs* dialogs = nullptr;
    DetectedDownloadSheet detectedDownload;
    DownloadsNoticeSink* notices = nullptr;
    DiagnosticLogController* diagnosticLog = nullptr;
    BrowserPageAccess* page = nullptr;
    std::function<AppSettings()> settings;
    std::function<AppL10n()> l10n;
    // Absent: this machine's standard folders.
    std::shared_ptr<DownloadDirectoryResolver> directories;
    // Absent: a client through the proxy of the moment (buildProxiedClient).
    ClientFactory clientFactory;
    std::chrono::milliseconds probeTimeout = std::chrono::milliseconds(8000);
  };

  explicit BrowserDownloadFlow(Services services);
  ~BrowserDownloadFlow();
  BrowserDownloadFlow(const BrowserDownloadFlow&) = delete;
  BrowserDownloadFlow& operator=(const BrowserDownloadFlow&) = delete;

  // Completes when the flow has ended, whatever the outcome; a link that does not parse or is
  // not http(s) ends it at once.
  QFuture<void> confirmDownload(const QString& url,
                                const std::optional<QString>& contentDisposition = std::nullopt,
                                const std::optional<QString>& mimeType = std::nullopt,
                                bool autoStart = false);
  QFuture<void> grabAll();

  // Metadata made from the link alone, for when the probe fails: none for a link that does not
  // parse, or that gives no hint of being a file unless allowGeneric.
  static std::optional<DownloadMetadata> fallbackMetadata(const QString& url,
                                                          const std::optional<QString>& contentDisposition,
                                                          const std::optional<QString>& mimeType,
                                                          const HeaderMap& headers,
                                                          bool allowGeneric = false);

 private:
  static Async<void> runConfirm(BrowserDownloadFlow* self, QString url,
                                std::optional<QString> contentDisposition, std::optional<QString> mimeType,
                                bool autoStart);
  static Async<void> runAdd(BrowserDownloadFlow* self, DownloadMetadata metadata);
  static Async<void> runGrabAll(BrowserDownloadFlow* self);
  static Async<std::optional<QString>> runResolveFolder(BrowserDownloadFlow* self);

  bool shown() const;
  AppSettings settings() const { return _s.settings(); }
  AppL10n l10n() const { return _s.l10n(); }
  std::shared_ptr<HttpClient> probeClient() const;
  void notify(const QString& message, KestrinNoticeType type) const;
  void log(const QString& source, const std::exception_ptr& error, const QString& context) const;
  QObject* context() const { return _context.get(); }

  Services _s;
  // Resumptions of the runs are posted here; destroyed with the flow, so none resumes into it.
  std::unique_ptr<QObject> _context;
};

}  // namespace kestrin
