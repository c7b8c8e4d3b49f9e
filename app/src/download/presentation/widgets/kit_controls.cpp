/*
 * Paints the small buttons, dividers and boxes directly, without child widgets or style sheets.
 * The button's setters store state and request a repaint, plus a new layout where the size may
 * change; sizeHint() and paintEvent() then branch on the same style. The two share their pixel
 * offsets, so a change to one needs the matching change in the other. A press runs the stored
 * callback, and whether there is one decides if the button is enabled.
 */
#include "download/presentation/widgets/kit_controls.h"

#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"

#include <QFontMetricsF>
#include <QPainter>

namespace kestrin {

namespace {

// Measuring and painting both take the font from here, so the reserved width fits the font that is
// drawn.
QFont labelFont(KitControlButton::Style style) {
  return style == KitControlButton::Style::pill ? kitBaseFont(12.5, 600) : monoLabelFont(11, 700);
}

}  // namespace

KitControlButton::KitControlButton(Style style, KitIcon icon, const QString& tooltip, QWidget* parent)
    : QAbstractButton(parent), _style(style), _icon(icon) {
  setToolTip(tooltip);
  setAccessibleName(tooltip);
  setCursor(Qt::PointingHandCursor);
  // Without a focus policy a click leaves the keyboard focus where it was, and the Tab key passes
  // the button by.
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The callback is read at each click, so setOnPressed() can replace it without connecting again.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (_onPressed) _onPressed();
  });
  // A new button has no action yet, so it starts disabled; setOnPressed() enables it.
  setEnabled(false);
}

// An empty function removes the action and disables the button again.
void KitControlButton::setOnPressed(std::function<void()> onPressed) {
  _onPressed = std::move(onPressed);
  setEnabled(static_cast<bool>(_onPressed));
  update();
}

void KitControlButton::setSelected(bool selected) {
  if (_selected == selected) return;
  _selected = selected;
  // The selection is otherwise visible only in the painting, so the description passes it on to
  // assistive tools.
  setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
  update();
}

void KitControlButton::setLabel(const QString& label) {
  if (_label == label) return;
  _label = label;
  // Chip, pill and metric grow with their text, so the layout has to ask for the size again.
  updateGeometry();
  update();
}

void KitControlButton::setIcon(KitIcon icon) {
  _icon = icon;
  update();
}

void KitControlButton::setColor(std::optional<Argb> color) {
  _color = color;
  update();
}

// Only the pill leaves out its icon; the other styles draw theirs whatever is set here.
void KitControlButton::setIconShown(bool shown) {
  _iconShown = shown;
  updateGeometry();
  update();
}

// Only the soft style looks at this: compact gives a 30-pixel square with a 16-pixel icon,
// otherwise 32 and 18.
void KitControlButton::setCompact(bool compact) {
  _compact = compact;
  updateGeometry();
  update();
}

QSize KitControlButton::sizeHint() const {
  const QFontMetricsF metrics(labelFont(_style));
  // Rounded up, so a fractional text width does not lose its last pixel.
  const int text = _label.isEmpty() ? 0 : qCeil(metrics.horizontalAdvance(_label));
  switch (_style) {
    case Style::accentSquare:
      return {34, 34};
    case Style::icon:
      return {30, 30};
    case Style::soft:
      return _compact ? QSize(30, 30) : QSize(32, 32);
    case Style::chip:
      // A label 20 pixels wide gives 12 + 16 + 6 + 20 + 12 = 66; without a label the gap goes too
      // and 40 remain.
      return {12 + 16 + (text ? 6 + text : 0) + 12, 30};
    case Style::pill:
      // The last three numbers are the gap before the arrow, the arrow and the right margin. With
      // the icon and a 40-pixel label the pill is 102 wide: the text ends at 74 and the arrow
      // starts at 80, which is the width less 22.
      return {12 + (_iconShown ? 16 + (text ? 6 : 0) : 0) + text + 6 + 12 + 10, 30};
    case Style::metric:
      // The minimum of 54 takes effect for texts narrower than 10 pixels, so very short values do
      // not shrink the box.
      return {qMax(54, 10 + 16 + 6 + text + 12), 32};
  }
  return {30, 30};
}

void KitControlButton::paintEvent(QPaintEvent*) {
  const auto& palette = PixelTheme::of();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const bool enabled = isEnabled();
  const Argb accent = kBrandPrimary;
  Argb foreground = _color.value_or(palette.text);
  if (!enabled) foreground = withOpacity(foreground, 0.45);

  switch (_style) {
    case Style::accentSquare: {
      painter.setPen(Qt::NoPen);
      painter.setBrush(toQColor(enabled ? accent : withOpacity(accent, 0.45)));
      painter.drawRoundedRect(box, 9, 9);
      drawKitIcon(painter, box, _icon, 18, Qt::white);
      return;
    }
    case Style::icon: {
      if (underMouse() && enabled) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(toQColor(palette.accentTint));
        painter.drawRoundedRect(box, 6, 6);
      }
      drawKitIcon(painter, box, _icon, 16, toQColor(foreground));
      return;
    }
    case Style::soft: {
      painter.setPen(QPen(toQColor(_selected ? accent : palette.border), 1));
      painter.setBrush(toQColor(_selected ? withOpacity(accent, 0.10) : palette.surface));
      painter.drawRoundedRect(box, 8, 8);
      // A selected button draws its icon in the accent colour, which takes precedence over a
      // colour set by setColor().
      drawKitIcon(painter, box, _icon, _compact ? 16 : 18, toQColor(_selected ? accent : foreground));
      return;
    }
    case Style::chip: {
      painter.setPen(QPen(toQColor(_selected ? accent : palette.border), _selected ? 2 : 1));
      painter.setBrush(toQColor(_selected ? accent : palette.surface));
      // The selected outline is two pixels wide and reaches one pixel to each side of its path, so
      // the box moves in by another half pixel to stay within the widget.
      painter.drawRoundedRect(_selected ? box.adjusted(0.5, 0.5, -0.5, -0.5) : box, 8, 8);
      const QColor ink = _selected ? QColor(Qt::white) : toQColor(foreground);
      drawKitIcon(painter, QRectF(12, 0, 16, height()), _icon, 15, ink);
      if (!_label.isEmpty()) {
        painter.setFont(labelFont(_style));
        painter.setPen(ink);
        painter.drawText(QRectF(12 + 16 + 6, 0, width() - 34 - 10, height()), Qt::AlignVCenter, _label);
      }
      return;
    }
    case Style::pill: {
      painter.setPen(QPen(toQColor(palette.border), 1));
      painter.setBrush(toQColor(palette.surface));
      painter.drawRoundedRect(box, 8, 8);
      qreal x = 12;
      if (_iconShown) {
        drawKitIcon(painter, QRectF(x, 0, 16, height()), _icon, 15, toQColor(foreground));
        // The gap after the icon is added only when a label follows, just as in sizeHint().
        x += 16 + (_label.isEmpty() ? 0 : 6);
      }
      if (!_label.isEmpty()) {
        painter.setFont(labelFont(_style));
        painter.setPen(toQColor(foreground));
        const QFontMetricsF metrics(labelFont(_style));
        painter.drawText(QRectF(x, 0, metrics.horizontalAdvance(_label) + 1, height()), Qt::AlignVCenter,
                         _label);
        x += metrics.horizontalAdvance(_label);
      }
      drawKitIcon(painter, QRectF(width() - 22, 0, 12, height()), KitIcon::chevronDown, 12,
                  toQColor(palette.mutedText));
      return;
    }
    case Style::metric: {
      // Without a colour of its own a metric uses the accent rather than the text colour. Outline,
      // fill, icon and text all come from this one tint at different strengths.
      const Argb tint = _color.value_or(accent);
      painter.setPen(QPen(toQColor(withOpacity(tint, 0.18)), 1));
      painter.setBrush(toQColor(withOpacity(tint, 0.07)));
      painter.drawRoundedRect(box, 8, 8);
      drawKitIcon(painter, QRectF(10, 0, 16, height()), _icon, 15, toQColor(tint));
      painter.setFont(labelFont(_style));
      painter.setPen(toQColor(tint));
      painter.drawText(QRectF(10 + 16 + 6, 0, width() - 32 - 6, height()), Qt::AlignVCenter,
                       _label.toUpper());
      return;
    }
  }
}

// The widget is 9 pixels wide for a one-pixel line at x = 4, which leaves 4 pixels of space on
// either side.
KitDivider::KitDivider(int height, QWidget* parent) : QWidget(parent) { setFixedSize(9, height); }

void KitDivider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(QRectF(4, 0, 1, height()), toQColor(PixelTheme::of().border));
}

KitRoundedBox::KitRoundedBox(qreal radius, QWidget* parent) : QWidget(parent), _radius(radius) {}

// Sets both colours at once; an empty one falls back to the theme's border or surface, looked up
// at each paint.
void KitRoundedBox::setTint(std::optional<Argb> fill, std::optional<Argb> border) {
  _fill = fill;
  _border = border;
  update();
}

void KitRoundedBox::paintEvent(QPaintEvent*) {
  const auto& palette = PixelTheme::of();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(toQColor(_border.value_or(palette.border)), 1));
  painter.setBrush(toQColor(_fill.value_or(palette.surface)));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), _radius, _radius);
}

}  // namespace kestrin
