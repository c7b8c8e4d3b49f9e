/*
 * Paints soft shadows, single lines of text and icons, and keeps the costly results in
 * function-local caches: shadow images limited by bytes, laid-out lines by count. The text
 * functions get a line from laidOutLine and let drawLine place it; the shrinking one scales the
 * painter rather than the font. Shadows are drawn once into an image by paintSoftShadowLayers and
 * copied from then on, unless the painter's state rules that out. The caches have no lock, so
 * calls must stay on one thread.
 */
#include "kit/views/kit_painting.h"

#include <QLayout>
#include <QWidget>

#include "kit/views/kit_fonts.h"

#include <QCache>
#include <QFontMetricsF>
#include <QPainter>
#include <QStaticText>

#include <cmath>
#include <memory>

namespace kestrin {

void paintSoftShadowLayers(QPainter& painter, const QRectF& shape, qreal radius, Argb color, QPointF offset,
                           qreal blur) {
  const int totalAlpha = qAlpha(color);
  if (totalAlpha == 0 || shape.isEmpty()) return;
  // One layer for every two pixels of blur, from 1 to 12: blur 2 gives 1, blur 9 gives 5, blur 44
  // gives 12 instead of 22. With blur 4 and alpha 128, two layers get a share of about 0.29 each,
  // and together they cover about half.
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
    // The widest outline comes first and the spread then shrinks in equal steps: blur 8 has 4
    // layers with spreads 4, 3, 2 and 1. More outlines overlap towards the shape, which makes the
    // fade.
    const qreal spread = blur / 2 * (1.0 - static_cast<qreal>(i) / layers);
    const QRectF r = base.adjusted(-spread, -spread, spread, spread);
    painter.drawRoundedRect(r, radius + spread, radius + spread);
  }
  painter.restore();
}

void paintSoftShadow(QPainter& painter, const QRectF& shape, qreal radius, Argb color, QPointF offset,
                     qreal blur) {
  if (qAlpha(color) == 0 || shape.isEmpty()) return;
  // Filling a dozen translucent layers of a panel's size is a good part of repainting a window,
  // and a window repaints under every sheet it shows; the layers are drawn once per shape and
  // placement and then copied. Only a plain placement is kept: what any other transform, opacity
  // or blend would change is drawn directly.
  // A shadow of a layer or two costs no more to draw than to copy.
  constexpr qreal kLeastKeptBlur = 8;
  // The kept image has one pixel for each logical pixel and is copied unscaled, so a device with
  // another pixel ratio takes the direct path too.
  const QPaintDevice* device = painter.device();
  if (blur < kLeastKeptBlur || painter.worldTransform().type() > QTransform::TxTranslate ||
      painter.opacity() != 1.0 || painter.compositionMode() != QPainter::CompositionMode_SourceOver ||
      !device || device->devicePixelRatio() != 1.0) {
    paintSoftShadowLayers(painter, shape, radius, color, offset, blur);
    return;
  }
  // The outermost layer reaches blur / 2 past the shape; the extra pixel leaves room for its
  // antialiased edge.
  const qreal reach = blur / 2 + 1;
  const QRectF extent = shape.translated(offset).adjusted(-reach, -reach, reach, reach);
  const QPointF at = painter.worldTransform().map(extent.topLeft());
  // Rounding down, not towards zero, keeps the fraction from 0 to below 1 at negative positions
  // too: -0.25 gives origin -1 and fraction 0.75. A negative fraction would push the shadow past
  // the image's edge.
  const QPoint origin(static_cast<int>(std::floor(at.x())), static_cast<int>(std::floor(at.y())));
  // The fraction of a pixel where the shape starts changes its antialiased edges.
  const QPointF fraction = at - QPointF(origin);
  const QSize size(static_cast<int>(std::ceil(extent.width() + fraction.x())) + 1,
                   static_cast<int>(std::ceil(extent.height() + fraction.y())) + 1);
  constexpr int kShadowCacheBytes = 24 * 1024 * 1024;
  static QCache<QString, QImage> cache(kShadowCacheBytes);
  // Only the fraction of the position is part of the key, so equal shapes on different whole
  // pixels share one image. Whatever else comes to affect the drawn pixels has to be added here,
  // or a wrong image would be reused.
  const QString key = QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9")
                          .arg(shape.width())
                          .arg(shape.height())
                          .arg(radius)
                          .arg(color)
                          .arg(offset.x())
                          .arg(offset.y())
                          .arg(blur)
                          .arg(fraction.x())
                          .arg(fraction.y());
  const QImage* layers = cache.object(key);
  if (!layers) {
    auto image = std::make_unique<QImage>(size, QImage::Format_ARGB32_Premultiplied);
    image->fill(Qt::transparent);
    {
      // The translation puts the corner of extent at the fraction, the same sub-pixel place it has
      // on the target. The block ends this painter before the image is copied or handed to the
      // cache.
      QPainter layerPainter(image.get());
      layerPainter.translate(fraction - extent.topLeft());
      paintSoftShadowLayers(layerPainter, shape, radius, color, offset, blur);
    }
    const auto cost = static_cast<qsizetype>(image->sizeInBytes());
    // QCache deletes an object at once when its cost exceeds the whole limit, which would leave
    // layers dangling. At 4 bytes a pixel the limit is 6291456 pixels, so a larger shadow is drawn
    // directly and its image dropped.
    if (cost > kShadowCacheBytes) {
      paintSoftShadowLayers(painter, shape, radius, color, offset, blur);
      return;
    }
    layers = image.get();
    cache.insert(key, image.release(), cost);
  }
  painter.save();
  // The origin already includes the painter's translation, which would otherwise be applied twice.
  painter.setWorldTransform(QTransform());
  painter.drawImage(origin, *layers);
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
  // Each line costs 1, so up to 4096 are kept. The cache owns them, and a later call that inserts
  // a line may evict the one returned here, so a caller must use the reference at once and not
  // store it.
  static QCache<QString, LaidOutLine> cache(4096);
  // A negative width asks for the natural, uncut line and is always keyed as -1. Other widths are
  // rounded down, so 120.2 and 120.9 share one layout that fits both.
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
  // Set before prepare, so that text which looks like markup is laid out and drawn literally.
  line->text.setTextFormat(Qt::PlainText);
  line->text.prepare(QTransform(), font);
  line->size = QSizeF(metrics.horizontalAdvance(shown), metrics.height());
  cache.insert(key, line);
  return *cache.object(key);
}

// Left and vertically centred are the defaults when align names no other edge. A line larger than
// the box is not clipped; when centred, it sticks out equally on both sides.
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
  // The painter keeps this font and pen afterwards, since nothing here saves and restores its
  // state.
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
  // This box is drawn through the scaled painter, so it is enlarged by the inverse: at scale 0.75
  // a box 150 wide becomes 200 wide here and covers 150 again on screen. It is centred on the
  // origin, which was moved to the middle of box.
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

// The owner must already have a layout, which makes next a child of the owner. A current widget
// deleted elsewhere reads as null through the QPointer and is simply replaced. With deleteLater,
// the old widget can still finish an event handler that led to the swap. A null next leaves no
// widget in place.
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
