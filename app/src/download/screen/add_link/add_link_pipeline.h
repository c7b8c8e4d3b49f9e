#pragma once

#include "core/http_client.h"
#include "debrid/application/debrid_resolver.h"
#include "download/application/download_controller.h"
#include "download/application/download_directories.h"
#include "download/application/page_link_scanner.h"
#include "download/application/proxy_config.h"
#include "download/screen/add_link/add_link_dialogs.h"
#include "download/screen/downloads_screen_actions.h"
#include "l10n/app_l10n.h"
#include "settings/app_settings.h"
#include "shell_api/shell_state.h"

#include <QFuture>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrin {

// The YouTube flow (video information, quality, folder, confirmation, a yt-dlp download).
class YoutubeDownloadHandler {
 public:
  virtual ~YoutubeDownloadHandler() = default;
  // False at once for a link that is not a YouTube address; true once the flow took the link,
  // also when the user cancelled it or one of its steps failed.
  virtual QFuture<bool> maybeHandleYoutubeDownload(const QString& link) = 0;
};

// Takes no link, so every link goes on through the probe.
class DecliningYoutubeDownloadHandler final : public YoutubeDownloadHandler {
 public:
  QFuture<bool> maybeHandleYoutubeDownload(const QString& link) override;
};

// The downloads screen's road from a typed link to a confirmed download: the add-URL dialog,
// the batch review, the single-link pipeline (video routing, YouTube, folder, debrid, a short
// probe, an early start of small or non-resumable files, the add-download dialog, the low-disk
// question, the add with its duplicate question) and grabbing the links of a page.
//
// Every step runs on the UI loop and, after each wait, ends quietly once the screen is no
// longer active. A file that started downloading while the dialog was open is removed with its
// files on every end but a successful add. Destroying the pipeline leaves its runs unfinished
// and removes the early starts they hold; the controller must outlive it.
class AddLinkPipeline {
 public:
  // The probe gives up on a link after this long, so the dialog opens without delay.
  static constexpr std::chrono::milliseconds kProbeTimeout{1200};

  using ClientFactory = std::function<std::shared_ptr<HttpClient>(const std::optional<ProxyConfig>&)>;
  using FreeSpaceReader = std::function<QFuture<std::optional<qint64>>(const QString& folder)>;

  struct Services {
    DownloadController* controller = nullptr;
    AddLinkDialogs* dialogs = nullptr;
    DownloadsNoticeSink* notices = nullptr;
    // Absent: video-site links have nowhere to go and take the probe like any other.
    ShellState* shell = nullptr;
    std::function<AppSettings()> settings;
    std::function<AppL10n()> l10n;
    // Whether the screen is still there; absent: always.
    std::function<bool()> isActive;
    // The clipboard's plain text; absent: an empty clipboard.
    std::function<std::optional<QString>()> clipboardText;
    // The window's width in logical pixels (the compact dialog needs room); absent: 0.
    std::function<int()> windowWidth;
    // Absent: no link is rerouted.
    std::shared_ptr<DebridResolver> debrid;
    // Absent: a handler that declines.
    std::shared_ptr<YoutubeDownloadHandler> youtube;
    // Absent: this machine's standard folders.
    std::shared_ptr<DownloadDirectoryResolver> directories;
    // Absent: a client through the proxy (buildProxiedClient).
    ClientFactory clientFactory;
    // Absent: freeDiskSpaceBytes.
    FreeSpaceReader freeSpace;
    std::chrono::milliseconds pageFetchTimeout = PageLinkScannerService::kPageFetchTimeout;
  };

  explicit AddLinkPipeline(Services services);
  ~AddLinkPipeline();
  AddLinkPipeline(const AddLinkPipeline&) = delete;
  AddLinkPipeline& operator=(const AddLinkPipeline&) = delete;

  // Opens the add-URL dialog pre-filled from the clipboard and follows what it closes with.
  // Each of these completes when its run has ended, whatever the outcome.
  QFuture<void> showAddUrlDialog();
  // Two or more valid links go to the batch review; anything else is one link.
  QFuture<void> beginAddFromRawInput(const AddUrlRequest& request);
  // Folder, review, the adds one after another, and the closing counts. Callers pass valid
  // links only.
  QFuture<void> showBatchAddDialog(const std::vector<ParsedDownloadInput>& inputs);
  // Dropped addresses, one a line; the review opens only when a valid http(s) link remains.
  QFuture<void> batchAddFromLines(const QString& linesOfLinks);
  QFuture<void> grabFromPage();

  // The configured folder when it is not blank, else the default download folder; none (after
  // the error notice) when that cannot be found.
  QFuture<std::optional<QString>> resolveDefaultDownloadDirectoryForDialog();

 private:
  class PreparingDialog;
  class Predownload;

  static Async<void> runAddUrlDialog(AddLinkPipeline* self);
  static Async<void> runRawInput(AddLinkPipeline* self, AddUrlRequest request);
  static Async<void> runSingleLink(AddLinkPipeline* self, AddUrlRequest request, QString link,
                                   std::optional<QString> parsedName, std::optional<QString> checksum);
  static Async<void> runBatch(AddLinkPipeline* self, std::vector<ParsedDownloadInput> inputs);
  static Async<void> runGrabFromPage(AddLinkPipeline* self);
  static Async<std::optional<QString>> runResolveFolder(AddLinkPipeline* self);

  bool active() const { return !_s.isActive || _s.isActive(); }
  AppSettings settings() const { return _s.settings(); }
  AppL10n l10n() const { return _s.l10n(); }
  std::optional<QString> clipboard() const;
  // The user's proxy while it is switched on.
  std::optional<ProxyConfig> proxy() const;
  // Switched on, but not an address a request could go through.
  bool proxyUnusable() const;
  std::shared_ptr<HttpClient> probeClient() const;
  void notify(const QString& message, KestrinNoticeType type) const;
  QObject* context() const { return _context.get(); }

  Services _s;
  // Early starts that a run still holds; removed if the pipeline goes first.
  QSet<QString> _heldPredownloads;
  // Resumptions of the runs are posted here; destroyed first, so none resumes into a
  // destroyed pipeline.
  std::unique_ptr<QObject> _context;
};

}  // namespace kestrin
