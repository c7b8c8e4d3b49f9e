/*
 * Turns sizes, flags and progress values into points, rectangles and colours that a view can paint
 * from. Each function works from its arguments alone, so they share no state and can be called in
 * any order. Out-of-range input is mostly clamped rather than rejected.
 */
#include "kit/kit_geometry.h"

#include <algorithm>

namespace kestrin {

FilePageGeometry pixelFilePageGeometry(double width, double height) {
  const double fold = 0.32 * width;
  return {.outline = {QPointF(0, 0), QPointF(width - fold, 0), QPointF(width, fold), QPointF(width, height),
                      QPointF(0, height)},
          .fold = {QPointF(width - fold, 0), QPointF(width - fold, fold), QPointF(width, fold)}};
}

QRectF pixelFileIconBand(double size) {
  const double inset = 0.14 * size;
  // The band ends 0.16 × size above the icon's lower edge. At size 50 the icon is 60 high, so the
  // band runs from y 37.5 to 52 and is 36 wide.
  const double bottom = 1.2 * size - 0.16 * size;
  const double height = 0.29 * size;
  return {inset, bottom - height, size - 2 * inset, height};
}

double pixelFileIconBandFontSize(double size) { return std::clamp(0.2 * size, 6.0, 11.0); }

IconButtonColors resolveIconButtonColors(Argb color, Argb background, bool enabled,
                                         const PixelPalette& palette) {
  const Argb foreground = color == kIconButtonDefaultColor ? palette.text : color;
  if (!enabled) return {.foreground = foreground, .fill = withOpacity(palette.border, 0.45), .shadow = false};
  const Argb fill = background == kIconButtonDefaultBackground ? palette.surface : background;
  return {.foreground = foreground, .fill = fill, .shadow = true};
}

double ksProgressFillWidth(double value, double width) {
  // NaN compares false everywhere; treat it as no progress rather than painting garbage.
  if (!(value > 0)) return 0;
  return std::min(value, 1.0) * std::max(width, 0.0);
}

BarSegment ksIndeterminateSegment(double phase, double trackWidth) {
  // A segment 40 % of the track long sweeps in from the left edge and out past the right one.
  const double length = 0.4 * trackWidth;
  const double p = std::clamp(phase, 0.0, 1.0);
  // On a track of 100 the length is 40: phase 0 starts at -40 and phase 1 at 100, both clipped to
  // width 0, while phase 0.5 gives 30 to 70.
  const double start = -length + p * (trackWidth + length);
  const double left = std::max(start, 0.0);
  const double right = std::min(start + length, trackWidth);
  return {.left = left, .width = std::max(right - left, 0.0)};
}

QRect constrainedContentRect(QSize area, int maxWidth, int childHeight) {
  // std::clamp needs its upper bound at or above the lower one, hence the inner max for a negative
  // area.
  const int width = std::clamp(maxWidth, 0, std::max(area.width(), 0));
  const int height = std::clamp(childHeight, 0, std::max(area.height(), 0));
  return {(area.width() - width) / 2, 0, width, height};
}

}  // namespace kestrin
