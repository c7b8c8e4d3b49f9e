#include "video/youtube_quality_picker.h"

#include "kit/byte_labels.h"

namespace kestrin {

QString youtubeSizeLabel(qint64 bytes) { return bytes < 1 ? QStringLiteral("Auto") : formatBytes(bytes); }

YoutubeQualityPickerModel YoutubeQualityPickerModel::build(const YtdlpVideoInfo& info, const AppL10n& l10n) {
  YoutubeQualityPickerModel model;
  model.dialogTitle = l10n.youtubeSelectQualityTitle();
  model.videoTitle = info.title;
  model.cancelLabel = l10n.cancel();
  for (const auto& option : info.formats) {
    YoutubeFormatTile tile{
        .option = option,
        .quality = option.quality,
        .description = option.extractAudio ? l10n.youtubeAudioOptionDesc() : l10n.youtubeVideoOptionDesc(),
        .sizeText = youtubeSizeLabel(option.bytes),
        .audio = option.extractAudio,
    };
    (option.extractAudio ? model.audioTiles : model.videoTiles).push_back(std::move(tile));
  }
  model.showDivider = !model.videoTiles.empty() && !model.audioTiles.empty();
  return model;
}

}  // namespace kestrin
