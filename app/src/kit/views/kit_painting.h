#pragma once

#include "kit/kit_icons.h"
#include "kit/kit_palettes.h"

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>

class QPainter;
class QWidget;

namespace kestrin {

inline QColor toQColor(Argb argb) { return QColor::fromRgba(argb); }

// A soft shadow under a rounded rectangle: the shape moved by offset and faded out over blur
// pixels, built from layered translucent outlines so that it needs no offscreen blur.
void paintSoftShadow(QPainter& painter, const QRectF& shape, qreal radius, Argb color, QPointF offset,
                     qreal blur);
// The same shadow drawn layer by layer onto the painter, never from the kept copies.
void paintSoftShadowLayers(QPainter& painter, const QRectF& shape, qreal radius, Argb color, QPointF offset,
                           qreal blur);

// The factor that shrinks text in font to fit width (1 when it already fits).
qreal fitScale(const QString& text, const QFont& font, qreal width);

// Draws one line centred in box, shrunk as a whole when it is too wide (never enlarged).
void drawFittedText(QPainter& painter, const QRectF& box, const QString& text, const QFont& font,
                    const QColor& color);

// Draws one line of plain text in box with the alignment given, cut with an ellipsis when it is
// wider than box. Lines are laid out once for each text, font and width and then reused.
void drawCachedText(QPainter& painter, const QRectF& box, const QString& text, const QFont& font,
                    const QColor& color, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter);

// Puts next in current's place in owner's layout; the widget it replaces is deleted later.
void replaceLayoutChild(QWidget& owner, QPointer<QWidget>& current, QWidget* next);

// Draws the glyph of an icon role centred in box.
void drawKitIcon(QPainter& painter, const QRectF& box, KitIcon icon, qreal pixelSize, const QColor& color);

}  // namespace kestrin
