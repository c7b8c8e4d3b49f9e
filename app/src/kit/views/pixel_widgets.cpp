/*
 * Paints and lays out four small themed widgets: a bordered panel, an icon button, a width-limited
 * holder and a file icon. The three that paint read PixelTheme::of() afresh on each paint, so new
 * theme colours need only a repaint. The button's shadow is the exception: it lives in a graphics
 * effect, which refreshShadow() has to renew. The holder installs no layout and places its child
 * itself when it is resized or the child's size wishes change.
 */
#include "kit/views/pixel_widgets.h"

#include "kit/byte_labels.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPolygonF>
#include <QVBoxLayout>

#include <utility>

namespace kestrin {

// ---- PixelPanel

PixelPanel::PixelPanel(QWidget* child, QMargins padding, QMargins margin, QWidget* parent)
    : QWidget(parent), _margin(margin) {
  auto* layout = new QVBoxLayout(this);
  // The layout has to clear both bands: with a margin of 8 and a padding of 16 the child starts 24
  // pixels in, while panelRect() strips only the 8.
  layout->setContentsMargins(margin + padding);
  layout->setSpacing(0);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setChild(child);
}

void PixelPanel::setChild(QWidget* child) { replaceLayoutChild(*this, _child, child); }

QRect PixelPanel::panelRect() const { return rect().marginsRemoved(_margin); }

void PixelPanel::paintEvent(QPaintEvent*) {
  const auto& palette = PixelTheme::of();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A 1-pixel pen is centred on its path, so the half-pixel inset puts the stroke on whole pixels:
  // a box from 0 to 100 is stroked along 0.5 and 99.5. Without it antialiasing would smear the
  // border over two pixels.
  const QRectF box = QRectF(panelRect()).adjusted(0.5, 0.5, -0.5, -0.5);
  paintSoftShadow(painter, box, kRadius, withOpacity(palette.shadow, 0.12), QPointF(0, 8), 22);
  painter.setPen(QPen(toQColor(palette.border), 1));
  painter.setBrush(toQColor(palette.surface));
  painter.drawRoundedRect(box, kRadius, kRadius);
}

// ---- PixelIconButton

PixelIconButton::PixelIconButton(KitIcon icon, const QString& tooltip, std::function<void()> onPressed,
                                 Argb color, Argb background, int size, QWidget* parent)
    : QAbstractButton(parent), _icon(icon), _color(color), _background(background), _size(size) {
  setFixedSize(size, size);
  setToolTip(tooltip);
  setAccessibleName(tooltip);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  // The lambda reads _onPressed at the time of the click, so setOnPressed() can swap the action
  // without reconnecting.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (_onPressed) _onPressed();
  });
  // Goes through the setter so that the enabled state and the shadow are derived from the action
  // from the start.
  setOnPressed(std::move(onPressed));
}

void PixelIconButton::setOnPressed(std::function<void()> onPressed) {
  _onPressed = std::move(onPressed);
  setEnabled(static_cast<bool>(_onPressed));
  // Needed even though changeEvent() refreshes too: setEnabled() sends no EnabledChange when the
  // state stays the same, as for a new button given an action.
  refreshShadow();
  update();
}

IconButtonColors PixelIconButton::colors() const {
  return resolveIconButtonColors(_color, _background, isEnabled(), PixelTheme::of());
}

void PixelIconButton::refreshShadow() {
  const auto resolved = colors();
  if (!resolved.shadow) {
    // The widget owns its effect, and Qt deletes the old one here; a later refresh finds none and
    // creates a new one.
    setGraphicsEffect(nullptr);
    return;
  }
  auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect());
  if (!shadow) {
    shadow = new QGraphicsDropShadowEffect(this);
    setGraphicsEffect(shadow);
  }
  shadow->setColor(toQColor(withOpacity(PixelTheme::of().shadow, 0.18)));
  shadow->setOffset(0, 6);
  shadow->setBlurRadius(14);
}

void PixelIconButton::changeEvent(QEvent* event) {
  // The effect keeps the colour it was given, so a palette change must set it again. EnabledChange
  // also arrives when a parent is disabled, which setOnPressed() never sees.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange) refreshShadow();
  QAbstractButton::changeEvent(event);
}

void PixelIconButton::paintEvent(QPaintEvent*) {
  const auto& palette = PixelTheme::of();
  const auto resolved = colors();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(toQColor(palette.border), 1));
  painter.setBrush(toQColor(resolved.fill));
  painter.drawRoundedRect(box, kRadius, kRadius);
  if (isEnabled() && (underMouse() || isDown())) {
    painter.setPen(Qt::NoPen);
    // Laid over the fill but under the glyph: 10% of the text colour while pressed, 5% while
    // hovered.
    painter.setBrush(toQColor(withOpacity(palette.text, isDown() ? 0.10 : 0.05)));
    painter.drawRoundedRect(box, kRadius, kRadius);
  }
  if (hasFocus()) {
    painter.setPen(QPen(toQColor(kBrandPrimary), 1.5));
    painter.setBrush(Qt::NoBrush);
    // The ring sits 1 pixel inside the border, and its radius shrinks by the same 1, from 8 to 7,
    // to keep the corners parallel.
    painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), kRadius - 1, kRadius - 1);
  }
  drawKitIcon(painter, rect(), _icon, _size / 2.0, toQColor(resolved.foreground));
}

// ---- PixelConstrainedContent

PixelConstrainedContent::PixelConstrainedContent(QWidget* child, int maxWidth, QWidget* parent)
    : QWidget(parent), _child(child), _maxWidth(maxWidth) {
  if (child) {
    child->setParent(this);
  }
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize PixelConstrainedContent::sizeHint() const {
  if (!_child) return {0, 0};
  const auto hint = _child->sizeHint();
  return {qMin(hint.width(), _maxWidth), hint.height()};
}

// The minimum is capped as well; otherwise a child with a wide minimum would push this widget past
// _maxWidth.
QSize PixelConstrainedContent::minimumSizeHint() const {
  if (!_child) return {0, 0};
  const auto hint = _child->minimumSizeHint();
  return {qMin(hint.width(), _maxWidth), hint.height()};
}

void PixelConstrainedContent::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeChild();
}

bool PixelConstrainedContent::event(QEvent* event) {
  // With no layout installed, Qt posts this event here when the child calls updateGeometry(), so a
  // changed size hint moves the child without a resize.
  if (event->type() == QEvent::LayoutRequest) placeChild();
  return QWidget::event(event);
}

void PixelConstrainedContent::placeChild() {
  if (!_child) return;
  const int width = qMin(_maxWidth, this->width());
  int height = this->height();
  // ExpandFlag is set in Expanding and MinimumExpanding, and such a child keeps the full height.
  // For others the height is asked at the capped width: in a widget 1000 wide with a maximum of
  // 600, wrapped text is measured at 600.
  if (!(_child->sizePolicy().verticalPolicy() & QSizePolicy::ExpandFlag)) {
    height = _child->hasHeightForWidth() ? _child->heightForWidth(width) : _child->sizeHint().height();
  }
  _child->setGeometry(constrainedContentRect(size(), _maxWidth, height));
}

// ---- PixelFileIcon

PixelFileIcon::PixelFileIcon(const QString& fileName, int size, Argb badgeColor, QWidget* parent)
    : QWidget(parent), _fileName(fileName), _size(size), _badgeColor(badgeColor) {
  // Relies on _size being set in the initialiser list, since sizeHint() computes from it: a size
  // of 40 gives 40 by 48.
  setFixedSize(sizeHint());
}

void PixelFileIcon::setFileName(const QString& fileName) {
  _fileName = fileName;
  update();
}

QString PixelFileIcon::extensionText() const { return ksFileExt(_fileName); }

QSize PixelFileIcon::sizeHint() const { return {_size, qRound(_size * 1.2)}; }

void PixelFileIcon::paintEvent(QPaintEvent*) {
  const auto& palette = PixelTheme::of();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);

  // Inset by half the stroke so the outline is not cut at the widget's edges.
  const qreal inset = kFilePageStrokeWidth / 2;
  const auto page = pixelFilePageGeometry(_size - 2 * inset, _size * 1.2 - 2 * inset);
  painter.translate(inset, inset);
  QPolygonF outline;
  for (const auto& p : page.outline) outline << p;
  QPen stroke(toQColor(withOpacity(palette.text, 0.75)), kFilePageStrokeWidth);
  stroke.setJoinStyle(Qt::RoundJoin);
  painter.setPen(Qt::NoPen);
  painter.setBrush(toQColor(palette.surface));
  painter.drawPolygon(outline);
  painter.setPen(stroke);
  painter.setBrush(Qt::NoBrush);
  painter.drawPolygon(outline);
  // The fold stays an open line, whereas drawPolygon() joins the outline's last point to its
  // first.
  painter.drawPolyline(page.fold.data(), static_cast<int>(page.fold.size()));
  // Undoes the inset, as the band below is placed in the widget's own coordinates.
  painter.translate(-inset, -inset);

  const QRectF band = pixelFileIconBand(_size);
  paintSoftShadow(painter, band, 2, 0x22000000, QPointF(0, 2), 2);
  painter.setPen(Qt::NoPen);
  painter.setBrush(toQColor(_badgeColor));
  painter.drawRoundedRect(band, 2, 2);
  const auto font = monoLabelFont(pixelFileIconBandFontSize(_size), 900);
  drawFittedText(painter, band.adjusted(2, 0, -2, 0), extensionText(), font, Qt::white);
}

}  // namespace kestrin
