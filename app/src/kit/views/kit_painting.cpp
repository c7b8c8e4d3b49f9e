#include "kit/views/kit_painting.h"

#include <QLayout>
#include <QWidget>

#include "kit/views/kit_fonts.h"

#include <QCache>
#include <QFontMetricsF>
#include <QPainter>
#include <QStaticText>

#include <cmath>

namespace kestrin {

void paintSoftShadow(QPainter& painter, const QRectF& shape, qreal radius, Argb color, QPointF offset,
                     qreal blur) {
  const int totalAlpha = qAlpha(color);
  if (totalAlpha == 0 || shape.isEmpty()) return;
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
    const qreal spread = blur / 2 * (1.0 - static_cast<qreal>(i) / layers);
    const QRectF r = base.adjusted(-spread, -spread, spread, spread);
    painter.drawRoundedRect(r, radius + spread, radius + spread);
  }
  painter.restore();
}

namespace {

struct LaidOutLine {
  QStaticText text;
  QSizeF size;
};

// Shaping a line is most of what drawing a label costs, and lists draw the same few hundred
// labels again on every frame while they scroll.
const LaidOutLine& laidOutLine(const QString& text, const QFont& font, qreal maxWidth) {
  static QCache<QString, LaidOutLine> cache(4096);
  const int width = maxWidth < 0 ? -1 : static_cast<int>(std::floor(maxWidth));
  QString key = text;
  key += QChar(0x1F);
  key += font.key();
  key += QChar(0x1F);
  key += QString::number(width);
  if (const LaidOutLine* hit = cache.object(key)) return *hit;
  const QFontMetricsF metrics(font);
  const QString shown = width < 0 ? text : metrics.elidedText(text, Qt::ElideRight, width);
  auto* line = new LaidOutLine{QStaticText(shown), {}};
  line->text.setTextFormat(Qt::PlainText);
  line->text.prepare(QTransform(), font);
  line->size = QSizeF(metrics.horizontalAdvance(shown), metrics.height());
  cache.insert(key, line);
  return *cache.object(key);
}

void drawLine(QPainter& painter, const QRectF& box, const LaidOutLine& line, Qt::Alignment align) {
  qreal x = box.left();
  if (align & Qt::AlignRight)
    x = box.right() - line.size.width();
  else if (align & Qt::AlignHCenter)
    x = box.left() + (box.width() - line.size.width()) / 2;
  qreal y = box.top() + (box.height() - line.size.height()) / 2;
  if (align & Qt::AlignTop)
    y = box.top();
  else if (align & Qt::AlignBottom)
    y = box.bottom() - line.size.height();
  painter.drawStaticText(QPointF(x, y), line.text);
}

}  // namespace

void drawCachedText(QPainter& painter, const QRectF& box, const QString& text, const QFont& font,
                    const QColor& color, Qt::Alignment align) {
  if (text.isEmpty() || box.width() <= 0) return;
  painter.setFont(font);
  painter.setPen(color);
  drawLine(painter, box, laidOutLine(text, font, box.width()), align);
}

qreal fitScale(const QString& text, const QFont& font, qreal width) {
  const qreal advance = laidOutLine(text, font, -1).size.width();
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
  const QRectF local(-box.width() / (2 * scale), -box.height() / (2 * scale), box.width() / scale,
                     box.height() / scale);
  drawLine(painter, local, laidOutLine(text, font, -1), Qt::AlignCenter);
  painter.restore();
}

void drawKitIcon(QPainter& painter, const QRectF& box, KitIcon icon, qreal pixelSize, const QColor& color) {
  painter.save();
  const QFont font = kitIconFont(pixelSize);
  painter.setFont(font);
  painter.setPen(color);
  drawLine(painter, box, laidOutLine(kitIconGlyph(icon), font, -1), Qt::AlignCenter);
  painter.restore();
}

void replaceLayoutChild(QWidget& owner, QPointer<QWidget>& current, QWidget* next) {
  if (current == next) return;
  if (current) {
    owner.layout()->removeWidget(current);
    current->deleteLater();
  }
  current = next;
  if (next) owner.layout()->addWidget(next);
}

}  // namespace kestrin
