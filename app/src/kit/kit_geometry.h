#pragma once

#include "kit/kit_palettes.h"

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>

#include <array>
#include <optional>

// Geometry and colour decisions of the kit's painted views, kept apart from painting so that
// tests can check them without a window.
namespace kestrin {

// The page of a file icon in a w by h box: a rectangle with its top-right corner folded.
struct FilePageGeometry {
  std::array<QPointF, 5> outline;  // closed
  std::array<QPointF, 3> fold;     // open polyline
};
FilePageGeometry pixelFilePageGeometry(double width, double height);

// Stroke width of the page outline and its fold.
inline constexpr double kFilePageStrokeWidth = 1.35;

// The coloured extension band of a file icon of the given size (the icon is 1.2 × size high).
QRectF pixelFileIconBand(double size);
// Font size of the extension in that band: 0.2 × size, kept between 6 and 11.
double pixelFileIconBandFontSize(double size);

// Colours a PixelIconButton paints with.
struct IconButtonColors {
  Argb foreground;
  Argb fill;
  bool shadow;

  friend bool operator==(const IconButtonColors&, const IconButtonColors&) = default;
};
// Callers pass the light palette's defaults (white fill, slate text); those follow the palette
// in force, any other colour is taken as it is. A disabled button is a faint wash without shadow.
inline constexpr Argb kIconButtonDefaultColor = 0xFF0F172A;
inline constexpr Argb kIconButtonDefaultBackground = 0xFFFFFFFF;
IconButtonColors resolveIconButtonColors(Argb color, Argb background, bool enabled,
                                         const PixelPalette& palette);

// Width of the filled part of a KsProgressBar: the value clamped to 0..1 of the width.
double ksProgressFillWidth(double value, double width);
// The moving segment of an indeterminate bar at phase 0..1 of its cycle, clipped to the track.
struct BarSegment {
  double left;
  double width;
};
BarSegment ksIndeterminateSegment(double phase, double trackWidth);
inline constexpr int kKsIndeterminateCycleMs = 1500;

// Where PixelConstrainedContent puts its child in an area: top centre, at most maxWidth wide,
// childHeight high (cut to the area).
QRect constrainedContentRect(QSize area, int maxWidth, int childHeight);

}  // namespace kestrin
