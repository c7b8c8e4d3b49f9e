#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <Qt>

namespace kestrin::host {

// The smallest content the app is laid out for.
inline constexpr QSize kMinimumContentSize{1250, 780};
// The frame a first start opens with, when the screen has room for it.
inline constexpr QSize kInitialContentSize{1280, 800};
// How far in from the border a press resizes the frameless window instead of reaching the app.
inline constexpr int kResizeMargin = 5;

// The minimum size on a screen of this available size: the app's minimum, but never more than
// the screen holds, or a small laptop screen could not show the whole window.
QSize minimumSizeOn(QSize available);

// The frame to use for frame on a screen with this available area: at least the minimum (as
// minimumSizeOn gives it), at most the available size, the origin kept where the frame still
// fits and moved back onto the screen where it would stick out.
QRect frameToUse(QRect frame, QRect available);

// The first frame: the initial size (within what the screen holds) in the middle of it.
QRect initialFrame(QRect available);

// The edges a press at pos (window coordinates) would resize; none inside the margin-wide
// border, or outside the window.
Qt::Edges resizeEdgesAt(QPoint pos, QSize windowSize, int margin = kResizeMargin);

// The cursor that shows which edges a press would resize.
Qt::CursorShape resizeCursorFor(Qt::Edges edges);

}  // namespace kestrin::host
