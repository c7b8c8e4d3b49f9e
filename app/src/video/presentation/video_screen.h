#pragma once

#include "l10n/app_l10n.h"
#include "video/video_page_model.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace kestrin {

class AddLinkDialogs;
class DetectedVideoCandidatesController;
class DownloadController;
class SettingsController;
class ShellState;
class VideoDiscoveryService;
class VideoThumbnailLoader;

// The shell's video destination: pasted links read by yt-dlp, MP4 or MP3, one row per video and
// the media detected elsewhere, each queued straight into the controller. It shows
// VideoPageModel and forwards what the user does to it; it derives nothing of its own.
class VideoScreen : public QWidget {
  Q_OBJECT

 public:
  struct Deps {
    DownloadController& downloads;
    SettingsController& settings;
    VideoDiscoveryService& discovery;
    DetectedVideoCandidatesController& detected;
    std::function<AppL10n()> l10n;
    // Absent: no links are handed to the page.
    ShellState* shell = nullptr;
    // Absent: rows show the play mark without a picture.
    std::shared_ptr<VideoThumbnailLoader> thumbnails;
    // Absent: the overlay dialogs of this window.
    AddLinkDialogs* dialogs = nullptr;
  };

  // The compact layout needs at least this much window.
  static constexpr int kCompactMinWindowWidth = 760;
  static constexpr int kMaxContentWidth = 672;
  static constexpr int kSidePadding = 24;

  explicit VideoScreen(Deps deps, QWidget* parent = nullptr);
  ~VideoScreen() override;

  VideoPageModel& model();
  bool isCompact() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> _d;
};

}  // namespace kestrin
