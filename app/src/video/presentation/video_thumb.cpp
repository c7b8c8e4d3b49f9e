/*
 * Loads, decodes and paints the picture of a video row. The constructor starts the load, and its
 * finished handler decodes the bytes, stores the image and moves the picture state to shown or
 * failed. Painting reads that state and never waits, so the box looks complete from the first
 * frame on.
 */
#include "video/presentation/video_thumb.h"

#include "download/presentation/add_link/add_link_widgets.h"
#include "kit/kit_palettes.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"
#include "video/video_thumbnail_loader.h"

#include <QBuffer>
#include <QFutureWatcher>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace kestrin {
namespace {

constexpr Argb kPlayRed = 0xFFDC2626;
constexpr qreal kRadius = 8;
constexpr Glyph kPlayGlyph = 0xF40A;  // play

}  // namespace

std::optional<QImage> decodeVideoThumbnail(const QByteArray& bytes, QSize cover) {
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
  QImageReader reader(&buffer);
  reader.setAllocationLimit(kThumbnailDecodeAllocationLimitMiB);
  const QSize size = reader.size();
  // The size is checked before read(), so an oversized picture is refused before its pixels are
  // decoded. A format that can't report its size is refused too.
  if (!size.isValid() || size.width() > kThumbnailMaxSide || size.height() > kThumbnailMaxSide)
    return std::nullopt;
  // A 1280x720 picture for a 144x80 box becomes 144x81: it covers the box and keeps its shape.
  // Smaller pictures are left as they are and enlarged when painted.
  const QSize scaled = size.scaled(cover, Qt::KeepAspectRatioByExpanding);
  if (scaled.width() < size.width()) reader.setScaledSize(scaled);
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  return image;
}

VideoThumb::VideoThumb(std::optional<QString> url, std::optional<QString> duration,
                       std::shared_ptr<VideoThumbnailLoader> loader, QWidget* parent)
    : QWidget(parent), _duration(std::move(duration)) {
  setObjectName(QStringLiteral("video-thumb"));
  setFixedSize(kWidth, kHeight);
  // Without a URL or a loader nothing is requested and the state stays at none.
  if (!url || url->isEmpty() || !loader) return;
  _picture = Picture::loading;
  // The watcher is a child of this widget, so a load that ends after the row is gone no longer
  // reaches the handler.
  auto* watcher = new QFutureWatcher<std::optional<QByteArray>>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
    watcher->deleteLater();
    // A cancelled or failed load can finish without a result, and result() must not be called
    // then; the count check turns that case into a failed picture.
    const std::optional<QByteArray> bytes = watcher->future().isValid() && watcher->future().resultCount() > 0
                                                ? watcher->future().result()
                                                : std::nullopt;
    // The target is in device pixels: at a ratio of 2 the picture is decoded to cover 288x160, so
    // it stays sharp.
    const std::optional<QImage> image =
        bytes ? decodeVideoThumbnail(*bytes, QSize(kWidth, kHeight) * devicePixelRatioF()) : std::nullopt;
    if (image) {
      _image = *image;
      _picture = Picture::shown;
    } else {
      _picture = Picture::failed;
    }
    update();
  });
  watcher->setFuture(loader->load(*url));
}

void VideoThumb::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(box, kRadius, kRadius);
  QLinearGradient gradient(box.topLeft(), box.bottomRight());
  gradient.setColorAt(0, QColor(0x1E, 0x29, 0x3B));
  gradient.setColorAt(1, QColor(0x02, 0x06, 0x17));
  painter.fillPath(shape, gradient);
  painter.save();
  painter.setClipPath(shape);
  if (_picture == Picture::shown) {
    // Cover the box, centred, as a poster does.
    const QSizeF drawn = QSizeF(_image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
    const QRectF target(box.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn);
    painter.setOpacity(0.45);
    painter.drawImage(target, _image);
    painter.setOpacity(1);
  } else {
    // The states none, loading and failed all look the same here.
    drawGlyph(painter, box, kPlayGlyph, 40, toQColor(withOpacity(kPlayRed, 0.55)));
  }
  painter.restore();

  // The play mark always sits on top.
  const QRectF mark(box.center() - QPointF(15, 15), QSizeF(30, 30));
  painter.setPen(Qt::NoPen);
  painter.setBrush(toQColor(kPlayRed));
  painter.drawEllipse(mark);
  drawGlyph(painter, mark.translated(1, 0), kPlayGlyph, 20, QColor(Qt::white));

  if (_duration) {
    const QFont font = monoLabelFont(10, 700);
    const qreal width = QFontMetricsF(font).horizontalAdvance(*_duration) + 10;
    const QRectF badge(box.right() - width - 5, box.bottom() - 18 - 5, width, 18);
    painter.setBrush(QColor(0, 0, 0, 190));
    painter.drawRoundedRect(badge, 4, 4);
    drawCachedText(painter, badge, *_duration, font, QColor(Qt::white), Qt::AlignCenter);
  }
}

}  // namespace kestrin
