#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>

class QPainter;
class QRectF;

namespace kestrin::host {

// The two looks of the tray item: an outline circle with a down arrow while nothing downloads,
// a filled one while something does.
enum class TrayIconState { idle, active };

// The sizes the tray icons are painted at; trays pick the nearest one.
inline constexpr int kTrayIconSizes[] = {16, 22, 24, 32, 48, 64};

// The outline glyph in slate, readable on light and dark panels; the filled one in the brand
// indigo with a white arrow.
QColor trayGlyphColor(TrayIconState state);

// A circle with a down arrow inside box: stroked in color for idle, a disc in color with the
// arrow in arrowColor for active. Strokes scale with the box and never go below 1.5 px.
void paintDownArrowCircle(QPainter& painter, const QRectF& box, TrayIconState state, const QColor& color,
                          const QColor& arrowColor = Qt::white);

QImage paintTrayIcon(TrayIconState state, int size);
QIcon paintedTrayIcon(TrayIconState state);

}  // namespace kestrin::host
