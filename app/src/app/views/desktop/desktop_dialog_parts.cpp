/*
 * Supplies the small pieces that desktop dialogs are put together from: a painted icon tile,
 * button icons, labels and buttons. Tile and button icons both draw through drawKitIcon(), and the
 * label and button functions return widgets without a parent, so the caller's layout has to take
 * ownership of them.
 */
#include "app/views/desktop/desktop_dialog_parts.h"

#include "kit/views/kit_painting.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

namespace kestrin {

DesktopIconTile::DesktopIconTile(KitIcon icon, Argb color, int size, qreal radius, QWidget* parent)
    : QWidget(parent), _icon(icon), _color(color), _size(size), _radius(radius) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DesktopIconTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = toQColor(_color);
  fill.setAlphaF(0.12);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(rect()), _radius, _radius);
  drawKitIcon(painter, QRectF(rect()), _icon, _size * 0.5, toQColor(_color));
}

QIcon desktopKitIcon(KitIcon icon, Argb color, int size) {
  const qreal ratio = 2.0;
  // At size 16 the pixmap holds 32 by 32 device pixels but is painted in 16 by 16 logical units,
  // which keeps the icon sharp on high-density screens.
  QPixmap pixmap(QSize(size, size) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  drawKitIcon(painter, QRectF(0, 0, size, size), icon, size, toQColor(color));
  painter.end();
  return QIcon(pixmap);
}

QLabel* desktopPlainLabel(const QString& text, const QFont& font, const QString& name) {
  auto* label = new QLabel(text);
  // Without this, QLabel guesses the format and would render text that looks like markup as rich
  // text.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(font);
  if (!name.isEmpty()) label->setObjectName(name);
  return label;
}

QPushButton* desktopButton(const QString& text, const QString& name, const char* variant) {
  auto* button = new QPushButton(text);
  button->setObjectName(name);
  button->setCursor(Qt::PointingHandCursor);
  if (variant) button->setProperty("kitVariant", QString::fromLatin1(variant));
  return button;
}

}  // namespace kestrin
