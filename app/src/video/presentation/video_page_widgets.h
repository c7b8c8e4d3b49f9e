#pragma once

#include "kit/kit_icons.h"
#include "kit/kit_palettes.h"
#include "video/video_page_model.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;

namespace kestrin {

class ElidedLabel;
class KitCheckBox;
class VideoSpinner;
class VideoThumbnailLoader;

// A filled button of the page: an icon and an upper-case label in white; it darkens under the
// pointer, is drawn at half opacity while disabled, and shows a spinner instead while busy.
class VideoActionButton : public QAbstractButton {
 public:
  VideoActionButton(KitIcon icon, const QString& label, Argb fill, int height, QWidget* parent = nullptr);
  void setBusy(bool busy);
  bool busy() const { return _busy; }
  void setLabel(const QString& label);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {64, _height}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  KitIcon _icon;
  Argb _fill;
  int _height;
  bool _hover = false;
  bool _busy = false;
  VideoSpinner* _spinner = nullptr;
};

// The two-segment MP4 / MP3 switch; the chosen segment is filled.
class VideoModeToggle : public QWidget {
 public:
  VideoModeToggle(bool compact, int height, std::function<void(VideoOutputMode)> onChoose,
                  QWidget* parent = nullptr);
  void setMode(VideoOutputMode mode);
  VideoOutputMode mode() const { return _mode; }
  static int widthFor(bool compact) { return compact ? 106 : 124; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  VideoOutputMode _mode = VideoOutputMode::mp4;
  QAbstractButton* _mp4 = nullptr;
  QAbstractButton* _mp3 = nullptr;
};

// The three small lines of site names under the list and the empty state.
QWidget* videoSupportedSitesFooter();
QStringList videoSupportedSitesLines();

// One video row: the thumbnail, the title, the details line, the resolution picker with the
// subtitles switch, and the download button or the failure.
class VideoResultRow : public QWidget {
 public:
  struct Actions {
    std::function<void(const YtdlpFormatOption&)> optionChanged;
    std::function<void(bool)> subtitlesChanged;
    // Absent for a row that cannot be downloaded.
    std::function<void()> download;
  };

  VideoResultRow(const VideoDiscoveryRow& row, const VideoRowView& view, bool compact,
                 std::shared_ptr<VideoThumbnailLoader> thumbnails, Actions actions,
                 QWidget* parent = nullptr);

  const QString& rowKey() const { return _key; }
  // The same row with new choices; false when the row must be built anew.
  bool apply(const VideoRowView& view);

  static constexpr int kMinHeight = 88;
  static constexpr int kCompactMinHeight = 58;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _key;
  VideoRowView _view;
  Actions _actions;
  ElidedLabel* _details = nullptr;
  QComboBox* _resolution = nullptr;
  KitCheckBox* _subtitles = nullptr;
};

}  // namespace kestrin
