/*
 * Paints the update views' progress bar and filled button by hand and drives their motion from a
 * clock. Both widgets take a borrowed clock or make and own a SystemClock when given none. Motion
 * is a chain of one-shot timers: a callback asks for a repaint, then books the next frame while
 * there is still something to animate. Painting works out the position from the clock's reading,
 * so a late or dropped frame causes a jump but no drift.
 */
#include "update/presentation/update_widgets.h"

#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace kestrin {

namespace {
// Painting takes the clock's count modulo this one, so both must be in milliseconds: a reading of
// 2100 leaves 700, which is phase 0.5.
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

// The pending callback captures this, so it must not outlive the widget.
UpdateProgressBar::~UpdateProgressBar() { _frame.cancel(); }

void UpdateProgressBar::setValue(std::optional<double> value) {
  // Clamping comes before the comparison, so going from 1.0 to 1.2 counts as no change and costs
  // no repaint.
  if (value) value = std::clamp(*value, 0.0, 1.0);
  if (value == _value) return;
  _value = value;
  // A hidden bar books nothing here; showEvent starts the frames later. When a value arrives
  // during a sweep, the frame already booked repaints once more and the chain ends there.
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
    // The segment enters from beyond the left edge and leaves past the right one. On a 100 px
    // track it is 35 px wide and left runs from -35 to 100, with 32.5 at half phase; the
    // intersection cuts off what lies outside.
    const qreal left = -segment + (track.width() + segment) * phase;
    fill = QRectF(left, track.top(), segment, track.height()).intersected(track);
  }
  if (fill.width() <= 0) return;
  painter.setBrush(toQColor(_color));
  painter.drawRoundedRect(fill, radius, radius);
}

UpdateFilledButton::UpdateFilledButton(const QString& text, Argb color, Clock* clock, QWidget* parent)
    : QPushButton(text, parent), _color(color), _clock(clock) {
  if (!_clock) {
    _ownClock = std::make_unique<SystemClock>();
    _clock = _ownClock.get();
  }
  setCursor(Qt::PointingHandCursor);
  setFont(kitBaseFont(12.5, 700));
}

UpdateFilledButton::~UpdateFilledButton() { _frame.cancel(); }

void UpdateFilledButton::setLeadingIcon(std::optional<KitIcon> icon) {
  _icon = icon;
  updateGeometry();
  update();
}

void UpdateFilledButton::setSpinning(bool spinning) {
  if (_spinning == spinning) return;
  _spinning = spinning;
  if (_spinning) {
    scheduleFrame();
  } else {
    _frame.cancel();
  }
  update();
}

void UpdateFilledButton::scheduleFrame() {
  _frame = _clock->callAfter(kFrameInterval, [this] {
    update();
    if (_spinning && isVisible()) scheduleFrame();
  });
}

void UpdateFilledButton::hideEvent(QHideEvent* event) {
  QPushButton::hideEvent(event);
  _frame.cancel();
}

QSize UpdateFilledButton::sizeHint() const {
  const int mark = (_icon || _spinning) ? 22 : 0;
  // Text 60 px wide with an icon asks for 60 + 28 + 22 = 110 px.
  return {QFontMetrics(font()).horizontalAdvance(text()) + 28 + mark, 32};
}

void UpdateFilledButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  QColor fill = toQColor(_color);
  if (isDown()) fill = fill.darker(115);
  // Checked after the pressed state, so the disabled colour wins over the darkened one.
  if (!isEnabled()) fill = toQColor(PixelTheme::of().border);
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  const QColor ink = isEnabled() ? QColor(Qt::white) : toQColor(PixelTheme::of().mutedText);
  const qreal textWidth = QFontMetricsF(font()).horizontalAdvance(text());
  const bool mark = _spinning || _icon;
  const qreal markSize = 16;
  const qreal gap = mark ? 8 : 0;
  const qreal total = textWidth + (mark ? markSize + gap : 0);
  const qreal left = (width() - total) / 2;
  const QRectF markBox(left, (height() - markSize) / 2, markSize, markSize);
  if (_spinning) {
    const double phase =
        static_cast<double>(_clock->monotonic().count() % kSweepPeriod.count()) / kSweepPeriod.count();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, anticlockwise, so the minus sign turns the
    // three-quarter arc clockwise. Phase 0.25 gives -1440, a quarter turn.
    painter.drawArc(markBox.adjusted(2, 2, -2, -2), static_cast<int>(-phase * 360 * 16), 270 * 16);
  } else if (_icon) {
    drawKitIcon(painter, markBox, *_icon, markSize, ink);
  }
  painter.setPen(ink);
  painter.setFont(font());
  painter.drawText(QRectF(left + (mark ? markSize + gap : 0), 0, textWidth + 1, height()),
                   Qt::AlignVCenter | Qt::AlignLeft, text());
}

}  // namespace kestrin
