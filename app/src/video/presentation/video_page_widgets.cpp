/*
 * Builds the pieces of the video page: the action button, the MP4 / MP3 switch, the lines of site
 * names and the result row. The widgets hold no page logic: a user's choice leaves through a
 * callback, and the new state comes back through setMode, setBusy or apply. Those setters do not
 * call the callbacks, so showing a state cannot set off another change. A result row fixes its
 * structure when it is built, and apply refreshes only what can change in place, telling the
 * caller when a new row is needed.
 */
#include "video/presentation/video_page_widgets.h"

#include "download/presentation/add_link/add_link_widgets.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"
#include "video/presentation/video_spinner.h"
#include "video/presentation/video_thumb.h"

#include <QComboBox>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace kestrin {
namespace {

constexpr Argb kFailRed = 0xFFDC2626;
constexpr qreal kRadius = 8;

Argb darker(Argb color) {
  // Qt divides the colour's brightness by 1.18 here; alpha is kept.
  const QColor c = toQColor(color).darker(118);
  return c.rgba();
}

// One segment of the mode switch: its label, white on the fill when chosen.
class ModeSegment : public QAbstractButton {
 public:
  ModeSegment(const QString& label, QWidget* parent) : QAbstractButton(parent) {
    setText(label);
    // The label doubles as part of the object name: "MP4" gives "video-mode-mp4-label".
    setObjectName(QStringLiteral("video-mode-") + label.toLower() + QStringLiteral("-label"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  }
  QSize sizeHint() const override { return {48, 30}; }
  void setChosen(bool chosen) {
    // Only the look changes here. VideoModeToggle::setMode calls this on both segments, which
    // keeps exactly one of them filled.
    _chosen = chosen;
    update();
  }
  bool chosen() const { return _chosen; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& palette = PixelTheme::of();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (_chosen) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(toQColor(kBrandPrimary));
      painter.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 6, 6);
    }
    drawCachedText(painter, rect(), text(), monoLabelFont(12, 800),
                   _chosen ? QColor(Qt::white) : toQColor(palette.mutedText), Qt::AlignCenter);
  }

 private:
  bool _chosen = false;
};

}  // namespace

VideoActionButton::VideoActionButton(KitIcon icon, const QString& label, Argb fill, int height,
                                     QWidget* parent)
    : QAbstractButton(parent), _icon(icon), _fill(fill), _height(height) {
  setText(label);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  setFixedHeight(height);
  // The spinner is a child outside any layout, so resizeEvent has to keep it centred. It stays
  // hidden until setBusy shows it.
  _spinner = new VideoSpinner(16, 2, 0xFFFFFFFF, this);
  _spinner->hide();
}

// Busy changes only the drawing: the spinner takes the place of icon and label, but clicks still
// arrive. A caller that wants to block them must disable the button as well.
void VideoActionButton::setBusy(bool busy) {
  if (_busy == busy) return;
  _busy = busy;
  _spinner->setVisible(busy);
  update();
}

void VideoActionButton::setLabel(const QString& label) {
  setText(label);
  // The size hint depends on the text, so the layout has to ask for it again.
  updateGeometry();
  update();
}

QSize VideoActionButton::sizeHint() const {
  // This must be the same font as in paintEvent, or the label would not fit the width asked for. A
  // 70 px label gives 70 + 18 for the icon + 8 for the gap + 28 of margin = 124.
  const qreal text = QFontMetricsF(monoLabelFont(12.5, 800)).horizontalAdvance(this->text());
  return {static_cast<int>(text) + 18 + 8 + 28, _height};
}

void VideoActionButton::enterEvent(QEnterEvent* event) {
  _hover = true;
  update();
  QAbstractButton::enterEvent(event);
}

void VideoActionButton::leaveEvent(QEvent* event) {
  _hover = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void VideoActionButton::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  // In a button of 100 by 32, a 16 px spinner lands at 42, 8.
  _spinner->move((width() - _spinner->width()) / 2, (height() - _spinner->height()) / 2);
}

void VideoActionButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A busy button keeps full opacity even when disabled, so the spinner does not look faded.
  if (!isEnabled() && !_busy) painter.setOpacity(0.5);
  painter.setPen(Qt::NoPen);
  // A disabled button ignores the pointer, although _hover is still tracked and takes effect again
  // once it is enabled.
  painter.setBrush(toQColor(_hover && isEnabled() ? darker(_fill) : _fill));
  painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
  if (_busy) return;
  const QFont font = monoLabelFont(12.5, 800);
  const qreal textWidth = QFontMetricsF(font).horizontalAdvance(text());
  const qreal iconSize = 18;
  const qreal total = iconSize + 8 + textWidth;
  // Icon, gap and label are centred as one group. With a width of 200 and a 70 px label the total
  // is 96, so the icon starts at 52 and the label at 78.
  const qreal left = (width() - total) / 2;
  drawKitIcon(painter, QRectF(left, 0, iconSize, height()), _icon, iconSize, QColor(Qt::white));
  drawCachedText(painter, QRectF(left + iconSize + 8, 0, textWidth + 2, height()), text(), font,
                 QColor(Qt::white));
}

// onChoose must hold a function, since the click handlers call it without a check. A click does
// not move the fill by itself; the owner has to answer with setMode.
VideoModeToggle::VideoModeToggle(bool compact, int height, std::function<void(VideoOutputMode)> onChoose,
                                 QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("video-mode-toggle"));
  setFixedSize(widthFor(compact), height);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  _mp4 = new ModeSegment(QStringLiteral("MP4"), this);
  _mp3 = new ModeSegment(QStringLiteral("MP3"), this);
  row->addWidget(_mp4);
  row->addWidget(_mp3);
  connect(_mp4, &QAbstractButton::clicked, this, [onChoose] { onChoose(VideoOutputMode::mp4); });
  connect(_mp3, &QAbstractButton::clicked, this, [onChoose] { onChoose(VideoOutputMode::mp3); });
  // Gives the segments a defined look before the owner sets a mode; onChoose is not called.
  setMode(VideoOutputMode::mp4);
}

void VideoModeToggle::setMode(VideoOutputMode mode) {
  _mode = mode;
  // The header knows the segments only as QAbstractButton because ModeSegment is local to this
  // file. The cast holds as long as the constructor creates both as ModeSegment.
  static_cast<ModeSegment*>(_mp4)->setChosen(mode == VideoOutputMode::mp4);
  static_cast<ModeSegment*>(_mp3)->setChosen(mode == VideoOutputMode::mp3);
}

void VideoModeToggle::paintEvent(QPaintEvent*) {
  const auto& palette = PixelTheme::of();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(toQColor(palette.border), 1));
  painter.setBrush(toQColor(palette.background));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

QStringList videoSupportedSitesLines() {
  return {
      QString::fromUtf8("YOUTUBE  •  TIKTOK  •  INSTAGRAM  •  TWITTER/X  •  REDDIT  •  FACEBOOK"),
      QString::fromUtf8("VIMEO  •  TWITCH  •  DAILYMOTION  •  SOUNDCLOUD  •  BANDCAMP  •  BILIBILI"),
      QString::fromUtf8("PINTEREST  •  TUMBLR  •  THREADS  •  LINKEDIN  •  1000+ MORE"),
  };
}

// The footer is returned without a parent, so the caller must put it into a layout or parent that
// will own it. Each call builds a new one, which lets two pages show it at once.
QWidget* videoSupportedSitesFooter() {
  auto* footer = new QWidget;
  footer->setObjectName(QStringLiteral("video-supported-sites"));
  auto* lines = new QVBoxLayout(footer);
  lines->setContentsMargins(0, 8, 0, 8);
  lines->setSpacing(4);
  for (const QString& line : videoSupportedSitesLines()) {
    auto* label = addLinkLabel(line, monoLabelFont(9.5, 700), addLinkMutedColor());
    label->setAlignment(Qt::AlignCenter);
    lines->addWidget(label);
  }
  return footer;
}

// _view is a copy of the given view, and the closing apply call compares against it. The shapes
// therefore match, and that call fills in the selected resolution and the subtitles tick.
VideoResultRow::VideoResultRow(const VideoDiscoveryRow& row, const VideoRowView& view, bool compact,
                               std::shared_ptr<VideoThumbnailLoader> thumbnails, Actions actions,
                               QWidget* parent)
    : QWidget(parent), _key(row.key), _view(view), _actions(std::move(actions)) {
  setObjectName(QStringLiteral("video-result-row"));
  setProperty("rowKey", row.key);
  setMinimumHeight(compact ? kCompactMinHeight : kMinHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(10, 10, 12, 10);
  outer->setSpacing(12);
  std::optional<QString> duration;
  // Without a known length the optional stays empty and is passed on as such to the thumbnail.
  if (row.durationSeconds) duration = formatVideoDuration(*row.durationSeconds);
  auto* thumb = new VideoThumb(row.thumbnailUrl, duration, std::move(thumbnails));
  outer->addWidget(thumb, 0, Qt::AlignTop);

  auto* column = new QVBoxLayout;
  column->setSpacing(5);
  column->setContentsMargins(0, 2, 0, 0);
  outer->addLayout(column, 1);
  column->addWidget(
      new ElidedLabel(view.title, kitBaseFont(14, 700), std::nullopt, QStringLiteral("video-row-title")));
  _details =
      new ElidedLabel(view.details, monoLabelFont(10.5, 700),
                      view.failed ? std::optional<Argb>(kFailRed) : std::optional<Argb>(addLinkMutedColor()),
                      QStringLiteral("video-row-details"));
  column->addWidget(_details);

  // With no choices _resolution and _subtitles stay null, which apply checks for. The subtitles
  // switch sits in this block, so it needs choices too.
  if (!view.resolutionChoices.empty()) {
    auto* pickers = new QHBoxLayout;
    pickers->setSpacing(12);
    _resolution = new QComboBox;
    _resolution->setObjectName(QStringLiteral("video-row-resolution"));
    _resolution->setFont(kitBaseFont(12.5, 600));
    for (const auto& option : view.resolutionChoices) _resolution->addItem(option.quality);
    _resolution->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    pickers->addWidget(_resolution);
    // activated fires only when the user picks an entry, not on setCurrentIndex. The handler looks
    // in _view, not in the view parameter, because the parameter is only a reference and may be
    // gone by then.
    connect(_resolution, &QComboBox::activated, this, [this](int index) {
      if (index < 0 || index >= static_cast<int>(_view.resolutionChoices.size())) return;
      if (_actions.optionChanged) _actions.optionChanged(_view.resolutionChoices[static_cast<size_t>(index)]);
    });
    if (view.showSubtitlesSwitch) {
      _subtitles = new KitCheckBox(QString::fromUtf8("Tải kèm phụ đề"));
      _subtitles->setObjectName(QStringLiteral("video-row-subtitles"));
      _subtitles->setFont(kitBaseFont(12.5, 600));
      pickers->addWidget(_subtitles);
      // clicked reports the user's own action and stays silent on setChecked.
      connect(_subtitles, &QAbstractButton::clicked, this, [this](bool on) {
        if (_actions.subtitlesChanged) _actions.subtitlesChanged(on);
      });
    }
    pickers->addStretch(1);
    column->addLayout(pickers);
  }

  // A failed row without an error text takes the other branch and gets the button line.
  if (view.failed && view.errorText) {
    column->addWidget(new ClampedText(*view.errorText, kitBaseFont(12.5, 600), 2, kFailRed,
                                      QStringLiteral("video-row-error")));
  } else {
    auto* line = new QHBoxLayout;
    line->addStretch(1);
    auto* download = new VideoActionButton(
        KitIcon::downloads, compact ? QStringLiteral("GET") : QStringLiteral("DOWNLOAD"), kBrandPrimary, 32);
    download->setObjectName(QStringLiteral("video-row-download"));
    // Whether the row can be downloaded is settled here for its whole life: no action means a
    // disabled button.
    download->setEnabled(static_cast<bool>(_actions.download));
    connect(download, &QAbstractButton::clicked, this, [this] {
      if (_actions.download) _actions.download();
    });
    line->addWidget(download);
    column->addLayout(line);
  }
  column->addStretch(1);
  apply(view);
}

bool VideoResultRow::apply(const VideoRowView& view) {
  // These fields decide which widgets exist or what was written into them once, so a change in one
  // of them cannot be applied in place. A new current resolution, details line or subtitles tick
  // passes. On false nothing has been touched and the old view still stands.
  const bool sameShape = view.title == _view.title && view.failed == _view.failed &&
                         view.resolutionChoices == _view.resolutionChoices &&
                         view.showSubtitlesSwitch == _view.showSubtitlesSwitch &&
                         view.errorText == _view.errorText && view.downloadEnabled == _view.downloadEnabled;
  if (!sameShape) return false;
  _view = view;
  _details->setFullText(view.details);
  if (_resolution) {
    // Keeps the combo box from emitting signals for a selection made by code.
    const QSignalBlocker quiet(_resolution);
    // -1 leaves the box without a selection, for a view with no current option or one not among
    // the choices. If several entries are equal, the last one wins.
    int index = -1;
    for (size_t i = 0; i < view.resolutionChoices.size(); ++i) {
      if (view.current && view.resolutionChoices[i] == *view.current) index = static_cast<int>(i);
    }
    _resolution->setCurrentIndex(index);
  }
  if (_subtitles) {
    const QSignalBlocker quiet(_subtitles);
    _subtitles->setChecked(view.subtitlesOn);
  }
  return true;
}

void VideoResultRow::paintEvent(QPaintEvent*) {
  const auto& palette = PixelTheme::of();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The colours are read at each paint, so the frame follows the theme without a rebuild. The red
  // tint is stronger on dark, where 5 percent would hardly show.
  const Argb fill = _view.failed ? withOpacity(kFailRed, PixelTheme::dark() ? 0.10 : 0.05) : palette.surface;
  const Argb border = _view.failed ? withOpacity(kFailRed, 0.35) : palette.border;
  painter.setPen(QPen(toQColor(border), 1));
  painter.setBrush(toQColor(fill));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

}  // namespace kestrin
