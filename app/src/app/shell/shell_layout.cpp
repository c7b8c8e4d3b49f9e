/*
 * Computes where the parts of a sidebar entry go and lists the window dots, without touching a
 * widget. Both geometry functions work in the entry's own coordinates and size the count pill
 * through one helper. Without a count the badge rectangle stays empty.
 */
#include "app/shell/shell_layout.h"

#include <algorithm>

namespace kestrin {

namespace {
constexpr qreal kRowPadding = 10;
constexpr qreal kGlyphBox = 20;
constexpr qreal kGlyphToLabel = 10;
constexpr qreal kBadgeHeight = 18;
constexpr qreal kBadgePadding = 6;
constexpr qreal kLabelToBadge = 8;
constexpr qreal kRailBadgeHeight = 16;
constexpr qreal kRailBadgePadding = 4;

// The height is also the least width, so a single digit gets a round pill instead of a narrow one.
qreal pillWidth(qreal textWidth, qreal padding, qreal height) {
  return std::max(height, textWidth + 2 * padding);
}
}  // namespace

// The label takes what the glyph and pill leave over. For a 240 by 36 row with a 20 wide count,
// the pill is 32 wide from x 198, and the label runs from 40 to 190.
DestinationButtonGeometry destinationButtonGeometry(QSize size, qreal badgeTextWidth, bool hasBadge) {
  const qreal w = size.width();
  const qreal h = size.height();
  DestinationButtonGeometry g;
  g.glyph = QRectF(kRowPadding, (h - kGlyphBox) / 2, kGlyphBox, kGlyphBox);
  const qreal labelLeft = g.glyph.right() + kGlyphToLabel;
  qreal labelRight = w - kRowPadding;
  if (hasBadge) {
    const qreal bw = pillWidth(badgeTextWidth, kBadgePadding, kBadgeHeight);
    g.badge = QRectF(w - kRowPadding - bw, (h - kBadgeHeight) / 2, bw, kBadgeHeight);
    labelRight = g.badge.left() - kLabelToBadge;
  }
  // In a very narrow row the right edge can fall left of the label's start; the width then stops
  // at 0.
  g.label = QRectF(labelLeft, 0, std::max<qreal>(0, labelRight - labelLeft), h);
  return g;
}

RailIconGeometry railIconGeometry(QSize widget, qreal badgeTextWidth, bool hasBadge) {
  RailIconGeometry g;
  g.square = QRectF((widget.width() - kRailIconSquare) / 2.0, (widget.height() - kRailIconSquare) / 2.0,
                    kRailIconSquare, kRailIconSquare);
  if (hasBadge) {
    const qreal bw = pillWidth(badgeTextWidth, kRailBadgePadding, kRailBadgeHeight);
    // Centred on the corner, then pulled in just enough to stay inside the widget.
    qreal left = std::min(g.square.right() - bw / 2, widget.width() - bw);
    // In a 56 by 52 widget the square starts at (6, 4), so a centred pill would begin at y -4 and
    // is moved to 0.
    qreal top = std::max<qreal>(0, g.square.top() - kRailBadgeHeight / 2);
    g.badge = QRectF(left, top, bw, kRailBadgeHeight);
  }
  return g;
}

std::array<WindowDotSpec, 3> windowDotSpecs(const AppL10n& l10n) {
  return {{
      {"window-dot-close", 0xFFFF5F56, l10n.quitApp(), l10n.quitApp()},
      {"window-dot-minimize", 0xFFFFBD2E, l10n.minimize(), l10n.minimizeWindow()},
      {"window-dot-fullscreen", 0xFF27C93F, l10n.fullscreen(), l10n.toggleFullscreen()},
  }};
}

}  // namespace kestrin
