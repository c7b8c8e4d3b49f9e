#include "dock_tile.h"

#include "tray_icons.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QIconEngine>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <vector>

namespace kestrin::host {

namespace {

constexpr QRgb kIndigoTop = 0xFF6366F1;
constexpr QRgb kIndigoBottom = 0xFF4338CA;
constexpr QRgb kBadgeRed = 0xFFDC2626;

QImage paintAppIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF tile = QRectF(0, 0, size, size).adjusted(size * 0.04, size * 0.04, -size * 0.04, -size * 0.04);
  QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
  fill.setColorAt(0, QColor::fromRgba(kIndigoTop));
  fill.setColorAt(1, QColor::fromRgba(kIndigoBottom));
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(tile, tile.width() * 0.22, tile.height() * 0.22);
  const qreal inset = tile.width() * 0.2;
  paintDownArrowCircle(painter, tile.adjusted(inset, inset, -inset, -inset), TrayIconState::idle, Qt::white);
  return image;
}

// Hands out the sizes it was painted at as they are. Qt's own pixmap engine files every pixmap
// it hands out in the application's pixmap cache, under a key of that pixmap: a badge painted
// afresh for every new text would leave a whole set there each time, never looked up again,
// until the cache is full.
class PaintedIconEngine final : public QIconEngine {
 public:
  explicit PaintedIconEngine(std::vector<QPixmap> pixmaps) : _pixmaps(std::move(pixmaps)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
    const QPixmap* best = nearest(size);
    if (best == nullptr) return {};
    if (best->size() == size) return *best;
    return best->scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    const QPixmap* best = nearest(size);
    return best == nullptr ? QSize() : best->size().scaled(size, Qt::KeepAspectRatio).boundedTo(best->size());
  }
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    QList<QSize> sizes;
    for (const QPixmap& pixmap : _pixmaps) sizes.append(pixmap.size());
    return sizes;
  }
  QIconEngine* clone() const override { return new PaintedIconEngine(_pixmaps); }
  QString key() const override { return QStringLiteral("kestrin-painted"); }

 private:
  // The smallest pixmap at least as large as size, else the largest; they are painted in
  // ascending sizes.
  const QPixmap* nearest(const QSize& size) const {
    for (const QPixmap& pixmap : _pixmaps) {
      if (pixmap.width() >= size.width() && pixmap.height() >= size.height()) return &pixmap;
    }
    return _pixmaps.empty() ? nullptr : &_pixmaps.back();
  }

  std::vector<QPixmap> _pixmaps;
};

QIcon iconAtAllSizes(const auto& paint) {
  std::vector<QPixmap> pixmaps;
  for (const int size : kDockTileIconSizes) pixmaps.push_back(QPixmap::fromImage(paint(size)));
  return QIcon(new PaintedIconEngine(std::move(pixmaps)));
}

}  // namespace

QIcon kestrinAppIcon() {
  return iconAtAllSizes([](int size) { return paintAppIcon(size); });
}

QImage paintBadgedIcon(const QIcon& base, const QString& label, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.drawPixmap(0, 0, base.pixmap(QSize(size, size)));
  if (label.isEmpty()) return image;

  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const qreal height = size * 0.44;
  const qreal padding = height * 0.32;
  QFont font = QGuiApplication::font();
  font.setBold(true);
  font.setPixelSize(std::max(6, static_cast<int>(height * 0.66)));
  // A long speed text shrinks until it fits the icon's width.
  while (font.pixelSize() > 6 && QFontMetricsF(font).horizontalAdvance(label) + 2 * padding > size) {
    font.setPixelSize(font.pixelSize() - 1);
  }
  const qreal width =
      std::clamp(QFontMetricsF(font).horizontalAdvance(label) + 2 * padding, height, qreal(size));
  const QRectF badge(size - width, 0, width, height);

  painter.setPen(QPen(Qt::white, std::max<qreal>(1, size / 40.0)));
  painter.setBrush(QColor::fromRgba(kBadgeRed));
  painter.drawRoundedRect(badge.adjusted(0.5, 0.5, -0.5, -0.5), height / 2, height / 2);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(badge, Qt::AlignCenter, label);
  return image;
}

WindowIconDockTile::WindowIconDockTile(QIcon base) : _base(std::move(base)) {
  if (_base.isNull()) _base = QGuiApplication::windowIcon();
  if (_base.isNull()) _base = kestrinAppIcon();
  show({});
}

void WindowIconDockTile::setBadgeLabel(const QString& text) { show(text); }

void WindowIconDockTile::clear() { show({}); }

void WindowIconDockTile::show(const QString& label) {
  // The same text again, several times a second while downloads run: the icon shown is right.
  if (label == _badgeLabel && !_icon.isNull()) return;
  _badgeLabel = label;
  _icon = label.isEmpty()
              ? _base
              : iconAtAllSizes([this, &label](int size) { return paintBadgedIcon(_base, label, size); });
  QGuiApplication::setWindowIcon(_icon);
}

}  // namespace kestrin::host
