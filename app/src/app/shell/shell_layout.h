#pragma once

#include "kit/kit_palettes.h"
#include "l10n/app_l10n.h"
#include "shell_api/build_label.h"

#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>

#include <array>

// Sizes and places of the shell's frame and sidebar, kept apart from the widgets so that tests
// can check them without painting.
namespace kestrin {

// The custom title bar replaces the system's only in a window at least this large.
inline constexpr QSize kFrameMinimumWindow{1100, 700};
constexpr bool shellShowsFrame(QSize window) {
  return window.width() >= kFrameMinimumWindow.width() && window.height() >= kFrameMinimumWindow.height();
}

inline constexpr int kTitleBarHeight = 36;
inline constexpr Argb kShellAccent = 0xFF4F46E5;

// The sidebar in its two forms.
inline constexpr int kFullRailWidth = 256;
inline constexpr int kCompactRailWidth = 64;
constexpr int railWidth(bool compact) { return compact ? kCompactRailWidth : kFullRailWidth; }
// Room kept free above and below the sidebar's content.
constexpr int railVerticalPadding(bool compact) { return compact ? 10 : 12; }
constexpr Argb railFill(bool dark) { return dark ? 0xFF070A13 : 0xFFF8FAFC; }

inline constexpr int kDestinationButtonHeight = 36;
inline constexpr int kDestinationButtonSpacing = 4;
inline constexpr int kRailIconSquare = 44;
inline constexpr int kRailIconSpacing = 8;
inline constexpr int kLayoutToggleSquare = 30;
inline constexpr int kFullBrandLogo = 44;
inline constexpr int kCompactBrandLogo = 48;

// A row of the full sidebar: glyph, label and, with a count, a pill at the right end.
struct DestinationButtonGeometry {
  QRectF glyph;
  QRectF label;
  QRectF badge;  // empty without a count
};
DestinationButtonGeometry destinationButtonGeometry(QSize size, qreal badgeTextWidth, bool hasBadge);

// A square of the compact sidebar inside its widget, and its count pill riding on the square's
// top-right corner.
struct RailIconGeometry {
  QRectF square;
  QRectF badge;  // empty without a count
};
// The widget is larger than the square so that the pill can overlap the square's edge.
inline constexpr QSize kRailIconWidgetSize{56, 52};
RailIconGeometry railIconGeometry(QSize widget, qreal badgeTextWidth, bool hasBadge);

// The three window dots, left to right.
struct WindowDotSpec {
  const char* key;  // value key of the dot
  Argb color;
  QString tooltip;
  QString accessibleLabel;
};
enum class WindowDotAction { close, minimize, fullScreen };
std::array<WindowDotSpec, 3> windowDotSpecs(const AppL10n& l10n);

inline constexpr int kWindowDotDiameter = 12;
inline constexpr int kWindowDotMargin = 2;
inline constexpr int kWindowDotSpacing = 6;
constexpr int windowDotExtent() { return kWindowDotDiameter + 2 * kWindowDotMargin; }

}  // namespace kestrin
