#pragma once

#include "l10n/app_l10n.h"
#include "video/ytdlp_video_info.h"

#include <QString>

#include <vector>

namespace kestrin {

// One clickable card of the quality picker.
struct YoutubeFormatTile {
  YtdlpFormatOption option;
  QString quality;
  QString description;
  QString sizeText;  // formatBytes, or "Auto" without an estimate
  bool audio = false;
  friend bool operator==(const YoutubeFormatTile&, const YoutubeFormatTile&) = default;
};

// What the quality picker shows for one video: the videos in the service's order, a divider
// only when both groups are there, then the audio options.
struct YoutubeQualityPickerModel {
  QString dialogTitle;
  QString videoTitle;
  std::vector<YoutubeFormatTile> videoTiles;
  std::vector<YoutubeFormatTile> audioTiles;
  bool showDivider = false;
  QString cancelLabel;

  static YoutubeQualityPickerModel build(const YtdlpVideoInfo& info, const AppL10n& l10n);
};

// formatBytes for a positive size, else "Auto".
QString youtubeSizeLabel(qint64 bytes);

}  // namespace kestrin
