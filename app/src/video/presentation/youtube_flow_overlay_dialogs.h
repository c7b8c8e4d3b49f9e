#pragma once

#include "l10n/app_l10n.h"
#include "video/youtube_download_flow.h"

#include <QAbstractButton>
#include <QPointer>
#include <QPromise>
#include <QWidget>

#include <functional>
#include <memory>

namespace kestrin {

class OverlaySheet;

// One card of the quality picker: the badge, the quality, its description and the size.
class YoutubeFormatOptionTile : public QAbstractButton {
 public:
  explicit YoutubeFormatOptionTile(YoutubeFormatTile tile, QWidget* parent = nullptr);
  const YoutubeFormatTile& tile() const { return _tile; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {200, sizeHint().height()}; }

  static constexpr int kHeight = 64;
  static constexpr int kBadge = 38;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  YoutubeFormatTile _tile;
  bool _hover = false;
};

// The YouTube flow's own dialogs as overlays in the host's window: the fetching progress, which
// only Escape (or the flow) closes, and the quality picker. Without a host the progress counts
// as closed at once and the picker answers none.
class OverlayYoutubeFlowDialogs final : public YoutubeFlowDialogs {
 public:
  OverlayYoutubeFlowDialogs(QWidget* host, std::function<AppL10n()> l10n);
  ~OverlayYoutubeFlowDialogs() override;
  OverlayYoutubeFlowDialogs(const OverlayYoutubeFlowDialogs&) = delete;
  OverlayYoutubeFlowDialogs& operator=(const OverlayYoutubeFlowDialogs&) = delete;

  QFuture<void> openFetchingProgress() override;
  void closeFetchingProgress() override;
  QFuture<std::optional<YtdlpFormatOption>> showQualityPicker(
      const YoutubeQualityPickerModel& model) override;

  static constexpr int kPickerContentWidth = 560;
  static constexpr double kPickerMaxHeightShare = 0.68;

 private:
  QPointer<QWidget> _host;
  std::function<AppL10n()> _l10n;
  QPointer<OverlaySheet> _progress;
};

}  // namespace kestrin
