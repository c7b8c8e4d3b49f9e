/*
 * Implements the sidebar's three painted buttons: the labelled row, the icon square and the layout
 * toggle. Setters store state and request a repaint, and each paintEvent() derives the look from
 * that state together with hover, press and keyboard focus. The positions of glyph, label and
 * badge in the first two come from shared geometry functions that are given the measured width of
 * the count. Clicking does not change the selection here; the owner sets it through setSelected().
 */
#include "app/views/shell/sidebar_buttons.h"

#include "app/shell/shell_layout.h"
#include "kit/kit_palettes.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"

#include <QFontMetricsF>
#include <QPainter>

namespace kestrin {

namespace {

constexpr qreal kRadius = 8;
constexpr Argb kSelectedBadgeTextOnDark = 0xFFA5B4FC;

QFont badgeFont(qreal size) { return monoLabelFont(size, 700); }

QString badgeText(int count) { return QString::number(count); }

// With TabFocus a mouse click does not give the button focus, so clicking leaves no focus ring
// behind. The hover attribute asks Qt for repaints when the pointer enters or leaves.
void setupButton(QAbstractButton* button) {
  button->setCursor(Qt::PointingHandCursor);
  button->setFocusPolicy(Qt::TabFocus);
  button->setAttribute(Qt::WA_Hover);
}

// The keyboard focus ring shared by the sidebar's buttons.
void paintFocusRing(QPainter& painter, const QRectF& box, qreal radius) {
  // The ring lies 1 inside the box and its radius shrinks by the same 1, so a corner of 8 gets a
  // ring of 7 and the two curves stay parallel.
  painter.setPen(QPen(toQColor(kShellAccent), 1.5));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
}

}  // namespace

// ---- SidebarDestinationButton

SidebarDestinationButton::SidebarDestinationButton(AppDestination destination, QWidget* parent)
    : QAbstractButton(parent) {
  setupButton(this);
  setFixedHeight(kDestinationButtonHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Goes through the setter so that the object name, text and accessible name are filled in from
  // the start.
  setDestination(std::move(destination));
}

void SidebarDestinationButton::setDestination(AppDestination destination) {
  _destination = std::move(destination);
  // The object name is derived from the id, so a lookup by name follows the destination the row
  // currently shows.
  setObjectName(QStringLiteral("desktop-nav-") + _destination.id);
  setText(_destination.label);
  setAccessibleName(_destination.label);
  update();
}

// Returns early when nothing changes, because the rail sets the marks on each button at every
// model it applies.
void SidebarDestinationButton::setSelected(bool selected) {
  if (_selected == selected) return;
  _selected = selected;
  update();
}

// No value means no pill, while a value of 0 is a badge that reads "0". The comparison treats the
// two as different.
void SidebarDestinationButton::setBadge(std::optional<int> badge) {
  if (_badge == badge) return;
  _badge = badge;
  update();
}

QSize SidebarDestinationButton::sizeHint() const { return {200, kDestinationButtonHeight}; }

void SidebarDestinationButton::enterEvent(QEnterEvent* event) {
  // The hover tint is read from underMouse() while painting, so entering and leaving each have to
  // trigger a repaint.
  update();
  QAbstractButton::enterEvent(event);
}

void SidebarDestinationButton::leaveEvent(QEvent* event) {
  update();
  QAbstractButton::leaveEvent(event);
}

void SidebarDestinationButton::paintEvent(QPaintEvent*) {
  const auto& palette = PixelTheme::of();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Drawing on half pixels puts the 1 wide outline squarely on the pixel grid and inside the
  // widget, where it is not clipped.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  if (_selected) {
    painter.setPen(QPen(toQColor(withOpacity(kShellAccent, 0.14)), 1));
    painter.setBrush(toQColor(withOpacity(kShellAccent, 0.09)));
    painter.drawRoundedRect(box, kRadius, kRadius);
  } else if (underMouse() || isDown()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(withOpacity(palette.text, isDown() ? 0.08 : 0.045)));
    painter.drawRoundedRect(box, kRadius, kRadius);
  }
  if (hasFocus()) paintFocusRing(painter, box, kRadius);

  const QFont pillFont = badgeFont(10);
  const QString count = _badge ? badgeText(*_badge) : QString();
  // The count is measured in the font it is later drawn with, so the geometry can fit the pill to
  // it: "12" needs more room than "3". Without a badge the text is empty, its width is 0, and the
  // flag says that no pill is wanted.
  const auto g =
      destinationButtonGeometry(size(), QFontMetricsF(pillFont).horizontalAdvance(count), _badge.has_value());
  const Argb foreground = _selected ? kShellAccent : palette.text;
  drawKitIcon(painter, g.glyph, _destination.icon, 17,
              toQColor(_selected ? kShellAccent : palette.mutedText));
  // The selected label is bolder and so wider. It is elided with this same font, or a long label
  // could outgrow its space once selected.
  const QFont labelFont = kitBaseFont(13, _selected ? 700 : 600);
  painter.setFont(labelFont);
  painter.setPen(toQColor(foreground));
  const QString label =
      QFontMetricsF(labelFont).elidedText(_destination.label, Qt::ElideRight, g.label.width());
  painter.drawText(g.label, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, label);

  if (_badge) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(_selected ? withOpacity(kShellAccent, 0.16) : palette.border));
    // A radius of half the height turns the ends into semicircles, so a badge 16 high gets a
    // radius of 8.
    painter.drawRoundedRect(g.badge, g.badge.height() / 2, g.badge.height() / 2);
    painter.setFont(pillFont);
    // On the dark sidebar the accent itself is too faint for a small figure on its own tint.
    const Argb figure = !_selected           ? palette.text
                        : PixelTheme::dark() ? kSelectedBadgeTextOnDark
                                             : kShellAccent;
    painter.setPen(toQColor(figure));
    painter.drawText(g.badge, Qt::AlignCenter, count);
  }
}

// ---- RailIconButton

RailIconButton::RailIconButton(KitIcon icon, const QString& label, QWidget* parent)
    : QAbstractButton(parent), _icon(icon) {
  setupButton(this);
  // The widget is larger than the visible square, which gives the badge room to overhang the
  // corner without being clipped.
  setFixedSize(kRailIconWidgetSize);
  setLabel(label);
}

void RailIconButton::setIcon(KitIcon icon) {
  _icon = icon;
  update();
}

// The tooltip is where label() reads the value back from, so it must stay set. The button text is
// stored as well but not painted, since this form shows just the icon.
void RailIconButton::setLabel(const QString& label) {
  setToolTip(label);
  setAccessibleName(label);
  setText(label);
}

void RailIconButton::setSelected(bool selected) {
  if (_selected == selected) return;
  _selected = selected;
  update();
}

void RailIconButton::setBadge(std::optional<int> badge) {
  if (_badge == badge) return;
  _badge = badge;
  update();
}

QSize RailIconButton::sizeHint() const { return kRailIconWidgetSize; }

void RailIconButton::enterEvent(QEnterEvent* event) {
  update();
  QAbstractButton::enterEvent(event);
}

void RailIconButton::leaveEvent(QEvent* event) {
  update();
  QAbstractButton::leaveEvent(event);
}

void RailIconButton::paintEvent(QPaintEvent*) {
  const auto& palette = PixelTheme::of();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QFont pillFont = badgeFont(9);
  const QString count = _badge ? badgeText(*_badge) : QString();
  // The geometry returns the square and the badge in widget coordinates; the outline, fill and
  // icon use the square and not the full widget rectangle.
  const auto g =
      railIconGeometry(size(), QFontMetricsF(pillFont).horizontalAdvance(count), _badge.has_value());
  const QRectF square = g.square.adjusted(0.5, 0.5, -0.5, -0.5);
  if (_selected) {
    painter.setPen(QPen(toQColor(withOpacity(kShellAccent, 0.28)), 1));
    painter.setBrush(toQColor(withOpacity(kShellAccent, 0.10)));
  } else {
    painter.setPen(QPen(toQColor(palette.border), 1));
    // Unlike the full row, an unselected square keeps its outline when idle, with a transparent
    // fill. Pressing is tested inside the hover case and gives the stronger tint of 0.08 instead
    // of 0.045.
    painter.setBrush(underMouse() || isDown() ? toQColor(withOpacity(palette.text, isDown() ? 0.08 : 0.045))
                                              : QColor(Qt::transparent));
  }
  painter.drawRoundedRect(square, kRadius, kRadius);
  if (hasFocus()) paintFocusRing(painter, square, kRadius);
  drawKitIcon(painter, g.square, _icon, 21, toQColor(_selected ? kShellAccent : palette.mutedText));

  // Painted last so that the pill covers the outline and the icon where they overlap.
  if (_badge) {
    // A ring in the sidebar's own colour lifts the pill off the square's outline.
    painter.setPen(QPen(toQColor(railFill(PixelTheme::dark())), 2));
    painter.setBrush(toQColor(kShellAccent));
    painter.drawRoundedRect(g.badge, g.badge.height() / 2, g.badge.height() / 2);
    painter.setFont(pillFont);
    painter.setPen(Qt::white);
    painter.drawText(g.badge, Qt::AlignCenter, count);
  }
}

// ---- SidebarLayoutToggle

SidebarLayoutToggle::SidebarLayoutToggle(const QString& label, QWidget* parent) : QAbstractButton(parent) {
  setupButton(this);
  setObjectName(QStringLiteral("desktop-compact-layout-toggle"));
  setFixedSize(kLayoutToggleSquare, kLayoutToggleSquare);
  setLabel(label);
}

// The button shows an icon alone, so the label reaches the user through the tooltip and the
// accessible name.
void SidebarLayoutToggle::setLabel(const QString& label) {
  setToolTip(label);
  setAccessibleName(label);
  setText(label);
}

QSize SidebarLayoutToggle::sizeHint() const { return {kLayoutToggleSquare, kLayoutToggleSquare}; }

void SidebarLayoutToggle::enterEvent(QEnterEvent* event) {
  update();
  QAbstractButton::enterEvent(event);
}

void SidebarLayoutToggle::leaveEvent(QEvent* event) {
  update();
  QAbstractButton::leaveEvent(event);
}

void SidebarLayoutToggle::paintEvent(QPaintEvent*) {
  const auto& palette = PixelTheme::of();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(toQColor(palette.border), 1));
  // Hover and press replace the surface colour with a translucent tint; they do not paint the tint
  // over it. The toggle has no selected state, so its icon keeps the muted colour throughout.
  painter.setBrush(underMouse() || isDown() ? toQColor(withOpacity(palette.text, isDown() ? 0.08 : 0.045))
                                            : toQColor(palette.surface));
  painter.drawRoundedRect(box, kRadius, kRadius);
  if (hasFocus()) paintFocusRing(painter, box, kRadius);
  drawKitIcon(painter, rect(), KitIcon::layoutToggle, 16, toQColor(palette.mutedText));
}

}  // namespace kestrin
