#pragma once

#include "core/async.h"
#include "core/state_notifier.h"
#include "download/application/download_controller.h"
#include "download/screen/add_link/add_link_dialogs.h"
#include "download/screen/downloads_screen_actions.h"
#include "l10n/app_l10n.h"
#include "shell_api/shell_state.h"
#include "video/video_discovery.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kestrin {

struct VideoPageState {
  QString inputText;
  VideoOutputMode outputMode = VideoOutputMode::mp4;
  std::vector<VideoDiscoveryRow> rows;  // the last fetch's
  bool loading = false;
  // Per row key: the option the row downloads with, filled with each fetch's best options and
  // changed by the resolution picker.
  std::map<QString, YtdlpFormatOption> chosenOptions;
  // Per row key: whether subtitles come along; a missing key is off.
  std::map<QString, bool> subtitleChoices;
  friend bool operator==(const VideoPageState&, const VideoPageState&) = default;
};

// What one row of the page shows.
struct VideoRowView {
  QString title;
  QString details;  // uploader or site, duration, quality and size; or "FAILED" and the site
  bool failed = false;
  bool audio = false;
  // The resolution picker's choices (video options by quality); shown only when not empty.
  std::vector<YtdlpFormatOption> resolutionChoices;
  std::optional<YtdlpFormatOption> current;
  bool showSubtitlesSwitch = false;
  bool subtitlesOn = false;
  std::optional<QString> errorText;  // failed rows, through videoErrorMessage
  bool downloadEnabled = false;
};

// The video page without its widgets: the pasted links, MP4 or MP3, the fetched rows and the
// per-row choices, and queueing rows straight into the controller (no add dialog). After every
// wait it ends quietly once the page is no longer shown.
class VideoPageModel : public StateNotifier<VideoPageState> {
 public:
  struct Services {
    VideoDiscoveryService* discovery = nullptr;
    DetectedVideoCandidatesController* detected = nullptr;
    DownloadController* controller = nullptr;
    AddLinkDialogs* dialogs = nullptr;  // the duplicate question
    DownloadsNoticeSink* notices = nullptr;
    std::function<AppL10n()> l10n;
    // Whether the page is still shown; absent: always.
    std::function<bool()> isShown;
    // Absent: no links are handed over.
    ShellState* shell = nullptr;
  };

  explicit VideoPageModel(Services services);
  ~VideoPageModel() override;

  void setInputText(const QString& text);
  // Ignored while a fetch runs; with fetched rows the new mode fetches them again.
  void setOutputMode(VideoOutputMode mode);
  QFuture<void> fetch();
  void chooseOption(const QString& rowKey, const YtdlpFormatOption& option);
  void setSubtitles(const QString& rowKey, bool on);

  QFuture<void> downloadRow(const VideoDiscoveryRow& row);
  // Every downloadable row, detected ones first, one after another; one notice at the end.
  QFuture<void> downloadAll();
  QFuture<void> queueRow(const VideoDiscoveryRow& row, bool subtitles,
                         const std::optional<YtdlpFormatOption>& option, bool showSuccess = true);

  // Takes a link handed to the page: it becomes the input and is fetched. False when there was
  // none (or the page is not shown).
  bool consumeIncomingUrl();

  // Detected rows (newest first), then the fetched rows.
  std::vector<VideoDiscoveryRow> displayedRows() const;
  bool hasDownloadableRow() const;
  std::optional<YtdlpFormatOption> optionFor(const VideoDiscoveryRow& row) const;
  bool subtitlesFor(const QString& rowKey) const;
  VideoRowView rowView(const VideoDiscoveryRow& row) const;

 private:
  static Async<void> runFetch(VideoPageModel* self);
  static Async<void> runQueue(VideoPageModel* self, VideoDiscoveryRow row, bool subtitles,
                              std::optional<YtdlpFormatOption> option, bool showSuccess);
  static Async<void> runAll(VideoPageModel* self);

  bool shown() const { return !_s.isShown || _s.isShown(); }
  void notify(const QString& message, KestrinNoticeType type) const;
  void update(const std::function<void(VideoPageState&)>& change);

  Services _s;
  std::unique_ptr<QObject> _context;
  Subscription _incoming;
};

// Below an hour "m:ss", from an hour on "h:mm:ss".
QString formatVideoDuration(qint64 seconds);
// A failed row's text for the user: the fix for missing tools or a sign-in demand, else as is.
QString videoErrorMessage(const QString& text);
// formatBytes for a positive count, else "Auto".
QString videoSizeLabel(qint64 bytes);

inline constexpr const char* kVideoDetailsSeparator = "  •  ";

}  // namespace kestrin
