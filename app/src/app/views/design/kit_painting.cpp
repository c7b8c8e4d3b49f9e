/*
 * Painting helpers for shadows, shrunken text and icons, plus a helper that swaps a widget in a
 * layout. The painting functions save and restore the painter, so pen, font and transform changes
 * do not leak to the caller.
 */
#include "app/views/design/kit_painting.h"

#include <QLayout>
#include <QWidget>

#include "app/views/design/kit_fonts.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace kestrin {

// Imitates a blur by stacking translucent rounded rectangles, from the widest to the narrowest, so
// the colour thickens towards the shape.
void paintSoftShadow(QPainter& painter, const QRectF& shape, qreal radius, Argb color, QPointF offset,
                     qreal blur) {
  const int totalAlpha = qAlpha(color);
  if (totalAlpha == 0 || shape.isEmpty()) return;
  // One layer for every two units of blur, within 1 to 12: a blur of 9 gives 5 layers, one of 30
  // gives 12.
  const int layers = qBound(1, static_cast<int>(std::ceil(blur / 2)), 12);
  // Each layer adds the same share, so the overlap of all of them reaches the colour's alpha.
  const double share = 1.0 - std::pow(1.0 - totalAlpha / 255.0, 1.0 / layers);
  QColor layerColor = toQColor(color);
  layerColor.setAlphaF(static_cast<float>(share));
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(layerColor);
  const QRectF base = shape.translated(offset);
  for (int i = 0; i < layers; ++i) {
    // With a blur of 24 the spreads run 12, 11 and so on down to 1.
    const qreal spread = blur / 2 * (1.0 - static_cast<qreal>(i) / layers);
    const QRectF r = base.adjusted(-spread, -spread, spread, spread);
    painter.drawRoundedRect(r, radius + spread, radius + spread);
  }
  painter.restore();
}

qreal fitScale(const QString& text, const QFont& font, qreal width) {
  const qreal advance = QFontMetricsF(font).horizontalAdvance(text);
  // Text is only ever shrunk. A 200 wide text in a width of 150 gets 0.75; empty text returns
  // here, before the division.
  if (advance <= width || advance <= 0) return 1.0;
  return qMax<qreal>(width, 0) / advance;
}

void drawFittedText(QPainter& painter, const QRectF& box, const QString& text, const QFont& font,
                    const QColor& color) {
  const qreal scale = fitScale(text, font, box.width());
  painter.save();
  painter.setFont(font);
  painter.setPen(color);
  painter.translate(box.center());
  painter.scale(scale, scale);
  // The box is divided by the scale because the painter multiplies by it again. At 0.75 a 150 wide
  // box becomes 200 wide here and covers 150 on screen. It is centred on the origin, which now
  // lies at the box's centre.
  const QRectF local(-box.width() / (2 * scale), -box.height() / (2 * scale), box.width() / scale,
                     box.height() / scale);
  painter.drawText(local, Qt::AlignCenter | Qt::TextSingleLine, text);
  painter.restore();
}

void drawKitIcon(QPainter& painter, const QRectF& box, KitIcon icon, qreal pixelSize, const QColor& color) {
  painter.save();
  painter.setFont(kitIconFont(pixelSize));
  painter.setPen(color);
  painter.drawText(box, Qt::AlignCenter, kitIconGlyph(icon));
  painter.restore();
}

void replaceLayoutChild(QWidget& owner, QPointer<QWidget>& current, QWidget* next) {
  // Without this check, passing the current widget again would schedule it for deletion and then
  // add it back.
  if (current == next) return;
  if (current) {
    owner.layout()->removeWidget(current);
    // Deletion waits for the event loop, so a widget can be replaced from within its own signal
    // handler.
    current->deleteLater();
  }
  current = next;
  if (next) owner.layout()->addWidget(next);
}

}  // namespace kestrin
