/*
 * Paints labels, badges, bars, icons and pills, and flows child widgets over lines. Setters store
 * a value and ask for a repaint; where the text decides the width they also call updateGeometry.
 * An indeterminate bar keeps itself moving through syncAnimation, which needs a clock, visibility
 * and the indeterminate flag together. FlowBox has no layout object, so its owner calls relayout
 * after changing the children.
 */
#include "torrent/presentation/torrent_kit_widgets.h"

#include "kit/kit_geometry.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_painting.h"
#include "torrent/screen/torrent_row_format.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace kestrin::torrent {

QColor stateQColor(TorrentState state) { return QColor::fromRgba(stateColor(state)); }

KitLabel::KitLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  // QLabel otherwise detects markup by itself and would render a name containing tags as rich
  // text.
  setTextFormat(Qt::PlainText);
  setText(text);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void KitLabel::setTone(TextTone tone) {
  _tone = tone;
  _color.reset();
  update();
}

void KitLabel::setColor(Argb color) {
  _color = color;
  update();
}

void KitLabel::setFontStyle(int pixelSize, bool bold) {
  QFont f = font();
  f.setPixelSize(pixelSize);
  f.setBold(bold);
  setFont(f);
}

void KitLabel::setOnClicked(std::function<void()> onClicked) {
  _onClicked = std::move(onClicked);
  setCursor(_onClicked ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void KitLabel::setChip(bool chip) {
  _chip = chip;
  update();
}

// A single line may shrink to width 0, which lets a layout squeeze it below its text; wrapped text
// keeps QLabel's own minimum.
QSize KitLabel::minimumSizeHint() const {
  if (wordWrap()) return QLabel::minimumSizeHint();
  return {0, fontMetrics().height()};
}

QColor KitLabel::color() const {
  if (_color) return toQColor(*_color);
  const auto& palette = PixelTheme::of();
  return toQColor(_tone == TextTone::muted ? palette.mutedText : palette.text);
}

void KitLabel::paintEvent(QPaintEvent* event) {
  if (wordWrap()) {
    // The wrapped text keeps QLabel's layout; only its colour follows the theme.
    QPalette p = palette();
    // setPalette asks for another repaint, so it runs only when the colour differs;
    // unconditionally it would keep the label repainting.
    if (p.color(QPalette::WindowText) != color()) {
      p.setColor(QPalette::WindowText, color());
      setPalette(p);
    }
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  if (_chip) {
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = color();
    fill.setAlphaF(0.12);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
  }
  drawCachedText(painter, contentsRect(), text(), font(), color(), alignment());
}

void KitLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (_onClicked && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    event->accept();
    // Runs a copy, since the action may replace _onClicked or delete the label and so destroy the
    // function while it runs. Nothing after the call touches the label.
    auto onClicked = _onClicked;
    onClicked();
    return;
  }
  QLabel::mouseReleaseEvent(event);
}

namespace {

// Measuring and painting the badge both use this font; if they differed, the width from sizeHint
// would no longer fit the text.
QFont smallBoldFont(const QFont& base, int pixelSize) {
  QFont f = base;
  f.setPixelSize(pixelSize);
  f.setBold(true);
  return f;
}

}  // namespace

StatusBadge::StatusBadge(const QString& label, TorrentState state, QWidget* parent)
    : QWidget(parent), _label(label), _state(state) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StatusBadge::setState(const QString& label, TorrentState state) {
  if (label == _label && state == _state) return;
  _label = label;
  _state = state;
  updateGeometry();
  update();
}

QSize StatusBadge::sizeHint() const {
  const QFontMetrics metrics(smallBoldFont(font(), 11));
  return {metrics.horizontalAdvance(_label) + 20, 22};
}

void StatusBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor color = stateQColor(_state);
  QColor tint = color;
  tint.setAlphaF(0.12);
  painter.setPen(Qt::NoPen);
  painter.setBrush(tint);
  painter.drawRoundedRect(QRectF(rect()), 6, 6);
  drawCachedText(painter, QRectF(rect()), _label, smallBoldFont(font(), 11), color, Qt::AlignCenter);
}

ThinProgressBar::ThinProgressBar(int height, Argb color, QWidget* parent)
    : QWidget(parent), _height(height), _color(color) {
  setFixedHeight(height);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ThinProgressBar::setValue(double fraction) {
  const double clamped = std::clamp(fraction, 0.0, 1.0);
  if (clamped == _value) return;
  _value = clamped;
  update();
}

void ThinProgressBar::setIndeterminate(bool indeterminate) {
  if (indeterminate == _indeterminate) return;
  _indeterminate = indeterminate;
  syncAnimation();
  update();
}

// The clock is held as a plain pointer and read again when painting, so it must outlive its use
// here. A pending frame belongs to the old clock and is dropped before the new one is asked.
void ThinProgressBar::setClock(Clock* clock) {
  _clock = clock;
  _frame.reset();
  syncAnimation();
}

void ThinProgressBar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  syncAnimation();
}

void ThinProgressBar::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  syncAnimation();
}

// Brings the frame timer in line with clock, flag and visibility, and is called after each of them
// changes. A set _frame means one frame is pending, so repeated calls never queue a second.
void ThinProgressBar::syncAnimation() {
  if (!_clock || !_indeterminate || !isVisible()) {
    _frame.reset();
    return;
  }
  if (_frame) return;
  // About thirty frames a second; each frame asks for the next while the sweep is wanted.
  _frame = _clock->callAfter(std::chrono::milliseconds(33), [this] {
    // Cleared first, or syncAnimation would see a pending frame and the sweep would stop after one
    // step.
    _frame.reset();
    update();
    syncAnimation();
  });
}

void ThinProgressBar::setColor(Argb color) {
  if (color == _color) return;
  _color = color;
  update();
}

void ThinProgressBar::setText(const QString& text) {
  if (text == _text) return;
  _text = text;
  update();
}

QRectF ThinProgressBar::fillRect() const {
  const QRectF track(rect());
  if (_indeterminate) {
    // Without a clock the segment rests in the middle of its sweep.
    const auto cycle = std::chrono::milliseconds(kKsIndeterminateCycleMs);
    // The phase comes from the time itself, not from a count of frames, so late frames jump ahead
    // instead of slowing the sweep; a quarter into the cycle gives 0.25.
    const double phase = _clock ? static_cast<double>((_clock->monotonic() % cycle).count()) /
                                      static_cast<double>(cycle.count())
                                : 0.5;
    const auto segment = ksIndeterminateSegment(phase, track.width());
    return {track.left() + segment.left, track.top(), segment.width, track.height()};
  }
  return {track.left(), track.top(), track.width() * _value, track.height()};
}

void paintThinTrack(QPainter& painter, const QRectF& track, const QRectF& fill, Argb color) {
  // The painter may belong to a row that paints more than the bar, so the clip and brush set here
  // must not outlast the call.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal radius = track.height() / 2;
  painter.setPen(Qt::NoPen);
  painter.setBrush(toQColor(PixelTheme::of().border));
  painter.drawRoundedRect(track, radius, radius);
  if (fill.width() > 0) {
    QPainterPath clip;
    clip.addRoundedRect(track, radius, radius);
    // A fill narrower than the rounded end, such as 2 pixels of a track 8 high, would stick out at
    // the corners; the clip cuts it to the track's outline.
    painter.setClipPath(clip);
    painter.setBrush(toQColor(color));
    painter.drawRoundedRect(fill, radius, radius);
  }
  painter.restore();
}

void ThinProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF track(rect());
  const auto& palette = PixelTheme::of();
  paintThinTrack(painter, track, fillRect(), _color);
  if (!_text.isEmpty()) {
    QFont f = font();
    // The text follows the bar's height with a floor of 9: height 16 gives 11, while height 8
    // would give 3 and gets 9.
    f.setPixelSize(std::max(9, _height - 5));
    f.setBold(true);
    drawCachedText(painter, track, _text, f, toQColor(palette.text), Qt::AlignCenter);
  }
}

KitIconView::KitIconView(KitIcon icon, int size, Argb color, bool tinted, QWidget* parent)
    : QWidget(parent), _icon(icon), _size(size), _color(color), _tinted(tinted) {
  setFixedSize(size, size);
}

void KitIconView::setIcon(KitIcon icon, Argb color) {
  if (icon == _icon && color == _color) return;
  _icon = icon;
  _color = color;
  update();
}

void KitIconView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (_tinted) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(withOpacity(_color, 0.12)));
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
  }
  drawKitIcon(painter, QRectF(rect()), _icon, _tinted ? _size * 0.6 : _size * 0.85, toQColor(_color));
}

KitPill::KitPill(const QString& label, bool selected, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), _label(label), _selected(selected), _onTap(std::move(onTap)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
}

void KitPill::setSelected(bool selected) {
  if (selected == _selected) return;
  _selected = selected;
  update();
}

void KitPill::setLabel(const QString& label) {
  if (label == _label) return;
  _label = label;
  updateGeometry();
  update();
}

QSize KitPill::sizeHint() const {
  QFont f = font();
  f.setPixelSize(12);
  f.setBold(true);
  return {QFontMetrics(f).horizontalAdvance(_label) + 24, 28};
}

void KitPill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const auto& palette = PixelTheme::of();
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(toQColor(_selected ? _accent : palette.border), 1));
  painter.setBrush(_selected ? toQColor(withOpacity(_accent, 0.10)) : toQColor(palette.surface));
  painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  QFont f = font();
  f.setPixelSize(12);
  f.setBold(true);
  drawCachedText(painter, box, _label, f, toQColor(_selected ? _accent : palette.text), Qt::AlignCenter);
}

// The event stays accepted even without an action, so a click on the pill does not travel on to
// its parent. The action runs from a copy because it may delete the pill.
void KitPill::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) {
    auto onTap = _onTap;
    onTap();
  }
}

FlowBox::FlowBox(int horizontalGap, int verticalGap, QWidget* parent)
    : QWidget(parent), _hGap(horizontalGap), _vGap(verticalGap) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// Fills lines from left to right in child order. At width 100 with gaps 16 and 6, two children 50
// and 40 wide and 20 high do not fit one line (50 + 16 + 40 = 106), so the second goes to y 26 and
// the height used is 46. Measuring and placing share this walk, so the promised height matches the
// placement.
int FlowBox::arrange(int width, bool place) const {
  int x = 0;
  int y = 0;
  int lineHeight = 0;
  for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    // A child not shown yet also reports hidden; only one hidden on purpose gives up its place, so
    // measuring works before the first show.
    if (child->isHidden() && child->testAttribute(Qt::WA_WState_ExplicitShowHide)) continue;
    const QSize size = child->sizeHint();
    // Without x > 0 a child wider than the box would wrap even at a line's start and leave an
    // empty line above it.
    if (x > 0 && x + size.width() > width) {
      x = 0;
      y += lineHeight + _vGap;
      lineHeight = 0;
    }
    if (place) const_cast<QWidget*>(child)->setGeometry(x, y, std::min(size.width(), width), size.height());
    x += size.width() + _hGap;
    lineHeight = std::max(lineHeight, size.height());
  }
  return y + lineHeight;
}

int FlowBox::heightForWidth(int width) const { return arrange(width, false); }

QSize FlowBox::sizeHint() const {
  const int width = std::max(this->width(), 200);
  return {width, arrange(width, false)};
}

QSize FlowBox::minimumSizeHint() const { return {0, arrange(std::max(width(), 1), false)}; }

void FlowBox::relayout() {
  arrange(width(), true);
  // Placing alone would keep the old height; this makes the parent layout ask for the new one.
  updateGeometry();
}

void FlowBox::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange(width(), true);
}

}  // namespace kestrin::torrent
