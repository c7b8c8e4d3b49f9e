#include "update/presentation/update_widgets.h"

#include "app/views/design/kestrin_theme.h"
#include "app/views/design/kit_fonts.h"
#include "app/views/design/kit_painting.h"

#include <QPainter>

#include <cmath>

namespace kestrin {

namespace {
constexpr std::chrono::milliseconds kSweepPeriod{1400};
constexpr std::chrono::milliseconds kFrameInterval{33};
}  // namespace

UpdateProgressBar::UpdateProgressBar(Argb color, Clock* clock, QWidget* parent)
    : QWidget(parent), _color(color), _clock(clock) {
  if (!_clock) {
    _ownClock = std::make_unique<SystemClock>();
    _clock = _ownClock.get();
  }
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

UpdateProgressBar::~UpdateProgressBar() { _frame.cancel(); }

void UpdateProgressBar::setValue(std::optional<double> value) {
  if (value) value = std::clamp(*value, 0.0, 1.0);
  if (value == _value) return;
  _value = value;
  if (!_value && isVisible()) scheduleFrame();
  update();
}

void UpdateProgressBar::scheduleFrame() {
  _frame = _clock->callAfter(kFrameInterval, [this] {
    update();
    if (isVisible() && !_value) scheduleFrame();
  });
}

void UpdateProgressBar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!_value) scheduleFrame();
}

void UpdateProgressBar::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  _frame.cancel();
}

void UpdateProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QRectF track(rect());
  const qreal radius = track.height() / 2;
  painter.setBrush(toQColor(withOpacity(_color, 0.18)));
  painter.drawRoundedRect(track, radius, radius);
  QRectF fill;
  if (_value) {
    fill = QRectF(track.left(), track.top(), track.width() * *_value, track.height());
  } else {
    const double phase =
        static_cast<double>(_clock->monotonic().count() % kSweepPeriod.count()) / kSweepPeriod.count();
    const qreal segment = track.width() * 0.35;
    const qreal left = -segment + (track.width() + segment) * phase;
    fill = QRectF(left, track.top(), segment, track.height()).intersected(track);
  }
  if (fill.width() <= 0) return;
  painter.setBrush(toQColor(_color));
  painter.drawRoundedRect(fill, radius, radius);
}

UpdateFilledButton::UpdateFilledButton(const QString& text, Argb color, QWidget* parent)
    : QPushButton(text, parent), _color(color) {
  setCursor(Qt::PointingHandCursor);
  setFont(kitBaseFont(12.5, 700));
}

QSize UpdateFilledButton::sizeHint() const {
  return {QFontMetrics(font()).horizontalAdvance(text()) + 28, 32};
}

void UpdateFilledButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  QColor fill = toQColor(_color);
  if (isDown()) fill = fill.darker(115);
  if (!isEnabled()) fill = toQColor(PixelTheme::of().border);
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  painter.setPen(isEnabled() ? QColor(Qt::white) : toQColor(PixelTheme::of().mutedText));
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace kestrin
