#pragma once

#include "core/async.h"
#include "download/application/download_controller.h"
#include "download/application/download_directories.h"
#include "download/screen/add_link/add_link_dialogs.h"
#include "download/screen/add_link/add_link_pipeline.h"
#include "download/screen/downloads_screen_actions.h"
#include "l10n/app_l10n.h"
#include "settings/app_settings.h"
#include "video/youtube_quality_picker.h"
#include "video/ytdlp_service.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kestrin {

// The dialogs of the YouTube flow besides the shared add dialogs; the widget layer shows them.
class YoutubeFlowDialogs {
 public:
  virtual ~YoutubeFlowDialogs() = default;
  // "Fetching video quality..." with a spinner; completes once it has closed, whether the flow
  // closed it or the user did.
  virtual QFuture<void> openFetchingProgress() = 0;
  // Closes the progress dialog; nothing happens when it is no longer shown.
  virtual void closeFetchingProgress() = 0;
  // The chosen option; none for Cancel or any other way of closing.
  virtual QFuture<std::optional<YtdlpFormatOption>> showQualityPicker(
      const YoutubeQualityPickerModel& model) = 0;
};

// The user text of a failed read: missing tools, a sign-in demand, else the error's own text.
QString youtubeErrorMessage(const std::exception_ptr& error, const AppL10n& l10n);

// Takes YouTube links over from the add paths: reads the formats behind a progress dialog,
// lets the user pick a quality, confirms folder and options, and queues one yt-dlp download.
// After every wait it ends quietly once the caller's view is gone. Destroying the flow leaves
// its runs unfinished; the controller must outlive it.
class YoutubeDownloadFlow final : public YoutubeDownloadHandler {
 public:
  struct Services {
    DownloadController* controller = nullptr;
    AddLinkDialogs* dialogs = nullptr;
    YoutubeFlowDialogs* flowDialogs = nullptr;
    DownloadsNoticeSink* notices = nullptr;
    // Absent: Debian's yt-dlp through YtdlpService.
    std::shared_ptr<YtdlpReader> ytdlp;
    std::function<AppSettings()> settings;
    std::function<AppL10n()> l10n;
    // Whether the caller's view is still there; absent: always.
    std::function<bool()> isActive;
    // The window's width in logical pixels; absent: 0.
    std::function<int()> windowWidth;
    // Absent: this machine's standard folders.
    std::shared_ptr<DownloadDirectoryResolver> directories;
  };

  explicit YoutubeDownloadFlow(Services services);
  ~YoutubeDownloadFlow() override;
  YoutubeDownloadFlow(const YoutubeDownloadFlow&) = delete;
  YoutubeDownloadFlow& operator=(const YoutubeDownloadFlow&) = delete;

  QFuture<bool> maybeHandleYoutubeDownload(const QString& link) override;

 private:
  static Async<bool> run(YoutubeDownloadFlow* self, QString url);
  static Async<std::optional<YtdlpVideoInfo>> fetchInfo(YoutubeDownloadFlow* self, QString url, AppL10n l10n);
  static Async<std::optional<QString>> resolveDefaultFolder(YoutubeDownloadFlow* self, AppSettings settings,
                                                            AppL10n l10n);
  static Async<void> add(YoutubeDownloadFlow* self, DownloadMetadata metadata, AddDownloadOptions options,
                         QString quality, AppL10n l10n);

  bool active() const { return !_s.isActive || _s.isActive(); }
  void notify(const QString& message, KestrinNoticeType type) const;
  QObject* context() const { return _context.get(); }

  Services _s;
  std::unique_ptr<QObject> _context;
};

}  // namespace kestrin
