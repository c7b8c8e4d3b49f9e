/*
 * Draws a card, a file badge and a progress bar, taking the colours from KsTheme on each paint, so
 * a plain repaint is enough after a change of mode. Of the three, only the progress bar runs on a
 * timer: syncAnimation decides from the value and the visibility whether frames are wanted,
 * scheduleFrame asks the clock for one, and its callback comes back to syncAnimation. The place of
 * the sweep is worked out from the clock while painting.
 */
#include "kit/views/ks_widgets.h"

#include "kit/byte_labels.h"
#include "kit/kit_geometry.h"
#include "kit/kit_palettes.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"

#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include <chrono>

namespace kestrin {

// ---- KsCard

KsCard::KsCard(QWidget* child, QMargins padding, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  // The child stays clear of the shadow as well as the padding: 16 on each side becomes 18 left,
  // 17 top, 18 right and 19 bottom.
  layout->setContentsMargins(kShadowRoom + padding);
  layout->setSpacing(0);
  setChild(child);
}

void KsCard::setChild(QWidget* child) { replaceLayoutChild(*this, _child, child); }

QRect KsCard::cardRect() const { return rect().marginsRemoved(kShadowRoom); }

void KsCard::paintEvent(QPaintEvent*) {
  const auto& palette = KsTheme::of();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Moved in by half a pixel, so the 1 px outline fills whole pixels instead of straddling two.
  const QRectF box = QRectF(cardRect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // Blur 2 makes a single layer that spreads 1 pixel and sits 1 lower, so it reaches 1 to the
  // sides and 2 below, within kShadowRoom.
  if (!palette.isDark) paintSoftShadow(painter, box, kRadius, 0x08000000, QPointF(0, 1), 2);
  painter.setPen(QPen(toQColor(palette.border), 1));
  painter.setBrush(toQColor(palette.surface));
  painter.drawRoundedRect(box, kRadius, kRadius);
}

// ---- KsFileBadge

KsFileBadge::KsFileBadge(const QString& fileName, int size, QWidget* parent)
    : QWidget(parent), _fileName(fileName), _size(size) {
  setFixedSize(size, size);
}

void KsFileBadge::setFileName(const QString& fileName) {
  _fileName = fileName;
  update();
}

QString KsFileBadge::extensionText() const { return ksFileExt(_fileName); }

void KsFileBadge::paintEvent(QPaintEvent*) {
  const auto text = extensionText();
  const auto colors = ksBadgeColors(text, KsTheme::of());
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(toQColor(colors.fill));
  painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
  // A badge of size 50 leaves 6 on each side, so longer extensions are shrunk to fit 38.
  const qreal inset = _size * 0.12;
  drawFittedText(painter, QRectF(rect()).adjusted(inset, 0, -inset, 0), text, ksMonoFont(_size * 0.25, 700),
                 toQColor(colors.text));
}

// ---- KsProgressBar

KsProgressBar::KsProgressBar(std::optional<double> value, Clock* clock, QWidget* parent)
    : QWidget(parent), _value(value), _clock(clock) {
  // A clock passed in is not owned and must outlive the bar; without one, the bar makes and owns
  // its own.
  if (!_clock) {
    _ownClock = std::make_unique<SystemClock>();
    _clock = _ownClock.get();
  }
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The pending callback captures this, so its handle is let go first, while the clock it came from
// still exists.
KsProgressBar::~KsProgressBar() { _frame.reset(); }

void KsProgressBar::setValue(std::optional<double> value) {
  _value = value;
  syncAnimation();
  update();
}

QRectF KsProgressBar::fillRect() const {
  if (_value) return {0, 0, ksProgressFillWidth(*_value, width()), static_cast<qreal>(height())};
  const auto cycle = std::chrono::milliseconds(kKsIndeterminateCycleMs);
  // The phase depends on the time within the current cycle and not on a count of frames, so a late
  // frame skips ahead and the sweep does not slow down.
  const double phase = static_cast<double>((_clock->monotonic() % cycle).count()) / cycle.count();
  const auto segment = ksIndeterminateSegment(phase, width());
  return {segment.left, 0, segment.width, static_cast<qreal>(height())};
}

void KsProgressBar::paintEvent(QPaintEvent*) {
  const auto& palette = KsTheme::of();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const qreal radius = height() / 2.0;
  painter.setBrush(toQColor(palette.border));
  painter.drawRoundedRect(QRectF(rect()), radius, radius);
  const QRectF fill = fillRect();
  if (fill.width() <= 0) return;
  if (_value) {
    QLinearGradient gradient(fill.topLeft(), fill.topRight());
    gradient.setColorAt(0, toQColor(kKsOrangeLight));
    gradient.setColorAt(1, toQColor(kKsOrange));
    painter.setBrush(gradient);
  } else {
    painter.setBrush(toQColor(kKsOrange));
  }
  // A fill narrower than the two round ends gets a smaller horizontal radius: at 2 wide it is 1
  // across and still 3 down.
  painter.drawRoundedRect(fill, qMin(radius, fill.width() / 2), radius);
}

void KsProgressBar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  syncAnimation();
}

void KsProgressBar::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  syncAnimation();
}

// Can be called after any change of value or visibility: a frame already pending is kept, so there
// is never a second chain of frames.
void KsProgressBar::syncAnimation() {
  const bool wanted = !_value && isVisible();
  if (!wanted) {
    _frame.reset();
  } else if (!_frame) {
    scheduleFrame();
  }
}

void KsProgressBar::scheduleFrame() {
  // About sixty frames a second; each frame asks for the next one while the sweep is wanted.
  _frame = _clock->callAfter(std::chrono::milliseconds(16), [this] {
    // Cleared before syncAnimation, which would otherwise take this spent frame for a pending one
    // and let the sweep stop.
    _frame.reset();
    update();
    syncAnimation();
  });
}

}  // namespace kestrin
