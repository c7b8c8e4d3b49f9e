/*
 * Draws a scroll bar as a plain fill with one rounded handle, while values and mouse handling stay
 * with QScrollBar. Each paint records where the handle was, and a change of value then repaints
 * only that place joined with the new one. Enter and leave events keep the hover flag that decides
 * the handle's opacity.
 */
#include "kit/views/kit_scroll_bar.h"

#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_painting.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionSlider>

namespace kestrin {

namespace {
constexpr int kBarThickness = 10;
constexpr int kHandleInset = 2;
}  // namespace

KitScrollBar::KitScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {
  // The paint handler fills the whole exposed area itself, so Qt need not clear it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_Hover);
}

QSize KitScrollBar::sizeHint() const {
  const QSize base = QScrollBar::sizeHint();
  return orientation() == Qt::Vertical ? QSize(kBarThickness, base.height())
                                       : QSize(base.width(), kBarThickness);
}

QRect KitScrollBar::handleRect() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
}

void KitScrollBar::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const auto& palette = PixelTheme::of();
  painter.fillRect(event->rect(), toQColor(palette.surface));
  const QRect handle = handleRect();
  // Recorded before the early return, because sliderChange relies on it even when no handle was
  // drawn.
  _paintedHandle = handle;
  if (maximum() <= minimum() || !handle.intersects(event->rect())) return;
  const QRectF shape = QRectF(handle).adjusted(kHandleInset, kHandleInset, -kHandleInset, -kHandleInset);
  // Half the shorter side gives round ends: a handle 10 thick is 6 after the insets and gets
  // radius 3.
  const qreal radius = qMin(shape.width(), shape.height()) / 2;
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(toQColor(withOpacity(palette.mutedText, _hovered || isSliderDown() ? 0.6 : 0.35)));
  painter.drawRoundedRect(shape, radius, radius);
}

void KitScrollBar::sliderChange(SliderChange change) {
  // Other changes, such as the range, can alter the handle's length, so the base class repaints
  // the whole bar. The same happens before the first paint, when no old place is known.
  if (change != SliderValueChange || _paintedHandle.isNull()) {
    QScrollBar::sliderChange(change);
    return;
  }
  update(_paintedHandle.united(handleRect()));
}

void KitScrollBar::enterEvent(QEnterEvent* event) {
  _hovered = true;
  update();
  QScrollBar::enterEvent(event);
}

void KitScrollBar::leaveEvent(QEvent* event) {
  _hovered = false;
  update();
  QScrollBar::leaveEvent(event);
}

}  // namespace kestrin
