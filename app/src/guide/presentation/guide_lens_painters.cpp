/*
 * Draws the lens picture in two layers: a fixed one with the rays, the prism and the labels, and a
 * moving one with the pulses. Both layers take the outgoing rays from lensOutgoingPaths, so the
 * pulses run exactly along the painted lines. LensView renders the fixed layer into a pixmap when
 * it is resized and only copies it in paintEvent. A new phase asks just the child layer on top to
 * repaint, and that layer reads the phase back from its owner.
 */
#include "guide/presentation/guide_lens_painters.h"

#include "kit/views/kit_fonts.h"

#include <QPainter>
#include <QPixmap>

#include <optional>

namespace kestrin::guide {

namespace {

constexpr QRgb kIndigo = 0xFF6366F1;
constexpr QRgb kIndigoDeep = 0xFF4F46E5;
constexpr QRgb kIndigoLight = 0xFF818CF8;
constexpr QRgb kBlue = 0xFF2563EB;
constexpr QRgb kGreen = 0xFF10B981;
constexpr QRgb kAmber = 0xFFF59E0B;

// Each axis scales on its own: in a 400 x 90 widget at(100, 45) gives (200, 45). Only positions go
// through the grid; pen widths and dot radii stay in plain pixels, so dots remain round when the
// widget is stretched.
struct Grid {
  QSizeF size;
  QPointF at(qreal x, qreal y) const { return {x * size.width() / 200.0, y * size.height() / 90.0}; }
};

QColor colour(QRgb rgba, qreal opacity = 1.0) {
  QColor c = QColor::fromRgba(rgba);
  c.setAlphaF(static_cast<float>(opacity));
  return c;
}

void dot(QPainter& painter, QPointF centre, qreal radius, const QColor& fill) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawEllipse(centre, radius, radius);
}

void drawText(QPainter& painter, const QString& text, QPointF topLeft, const QColor& color, qreal pixelSize) {
  QFont font = ksMonoFont(std::max<qreal>(1.0, pixelSize), 700);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(color);
  const QFontMetricsF metrics(font);
  // QPainter places text by its baseline, so the ascent is added to turn the given top edge into
  // one.
  painter.drawText(QPointF(topLeft.x(), topLeft.y() + metrics.ascent()), text);
}

}  // namespace

LensOutgoingPaths lensOutgoingPaths(QSizeF size) {
  const Grid g{size};
  LensOutgoingPaths paths;
  paths.upper.moveTo(g.at(112, 40));
  paths.upper.quadTo(g.at(140, 25), g.at(180, 25));
  paths.middle.moveTo(g.at(115, 46));
  paths.middle.lineTo(g.at(180, 46));
  paths.lower.moveTo(g.at(110, 53));
  paths.lower.quadTo(g.at(140, 68), g.at(180, 68));
  return paths;
}

std::optional<QPointF> pulsePointAt(const QPainterPath& path, double phase) {
  // A path scaled to a zero size has elements but no length, so it is refused here together with
  // the empty ones. The clamp keeps pointAtPercent inside its valid range. At 200 x 90, phase 0.5
  // on the middle ray gives (147.5, 46).
  if (path.isEmpty() || path.elementCount() < 2 || path.length() <= 0) return std::nullopt;
  return path.pointAtPercent(std::clamp(phase, 0.0, 1.0));
}

void paintStaticLens(QPainter& painter, QSizeF size) {
  const Grid g{size};
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);

  painter.setPen(QPen(colour(kIndigo), 2.5, Qt::SolidLine, Qt::RoundCap));
  // At y 45 the left side of the prism lies at about x 84.2, so a ray ending at x 85 just reaches
  // inside it.
  painter.drawLine(g.at(5, 45), g.at(85, 45));
  dot(painter, g.at(5, 45), 3, colour(kIndigo));

  QPainterPath prism;
  prism.moveTo(g.at(100, 15));
  prism.lineTo(g.at(70, 72));
  prism.lineTo(g.at(130, 72));
  prism.closeSubpath();
  painter.setPen(QPen(colour(kIndigoDeep), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(colour(kIndigo, 0.05));
  painter.drawPath(prism);

  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(colour(kIndigoLight), 1.5, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(g.at(88, 45), g.at(96, 43));
  painter.drawLine(g.at(88, 45), g.at(98, 48));

  const LensOutgoingPaths paths = lensOutgoingPaths(size);
  const std::pair<const QPainterPath*, QRgb> rays[] = {
      {&paths.upper, kBlue}, {&paths.middle, kGreen}, {&paths.lower, kAmber}};
  for (const auto& [path, rgb] : rays) {
    // drawPath fills open curves as well, so the brush must be off for the bent rays to stay
    // lines.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colour(rgb), 1.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(*path);
  }
  dot(painter, g.at(180, 25), 3, colour(kBlue));
  dot(painter, g.at(180, 46), 3, colour(kGreen));
  dot(painter, g.at(180, 68), 3, colour(kAmber));

  // The labels grow with the width alone: 8 px at width 200, 16 px at 400.
  const qreal textSize = 8 * size.width() / 200.0;
  drawText(painter, QStringLiteral("MIME"), g.at(145, 11), colour(kBlue), textSize);
  drawText(painter, QStringLiteral("SIZE"), g.at(145, 34), colour(kGreen), textSize);
  drawText(painter, QStringLiteral("ROUTE"), g.at(145, 57), colour(kAmber), textSize);
}

void paintLensPulses(QPainter& painter, QSizeF size, double phase) {
  painter.setRenderHint(QPainter::Antialiasing);
  const LensOutgoingPaths paths = lensOutgoingPaths(size);
  const std::pair<const QPainterPath*, QRgb> rays[] = {
      {&paths.upper, kBlue}, {&paths.middle, kGreen}, {&paths.lower, kAmber}};
  for (const auto& [path, rgb] : rays) {
    const auto point = pulsePointAt(*path, phase);
    if (!point) continue;
    // The faint halo goes first so that the white core stays on top of it.
    dot(painter, *point, 6, colour(rgb, 0.3));
    dot(painter, *point, 2.5, Qt::white);
  }
}

class LensView::PulseLayer final : public QWidget {
 public:
  explicit PulseLayer(LensView* owner) : QWidget(owner), _owner(owner) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    ++paints;
    QPainter painter(this);
    paintLensPulses(painter, size(), _owner->phase());
  }

 private:
  LensView* _owner;
};

LensView::LensView(QWidget* parent) : QWidget(parent), _pulses(new PulseLayer(this)) {
  setObjectName(QStringLiteral("ext-guide-lens"));
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LensView::setPhase(double phase) {
  if (phase == _phase) return;
  _phase = phase;
  // The pulse layer is not opaque, so Qt also repaints the lens beneath it; that costs one pixmap
  // copy and leaves the static paint count alone.
  _pulses->update();
}

int LensView::pulsePaints() const { return _pulses->paints; }

void LensView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _pulses->setGeometry(rect());
  const qreal ratio = devicePixelRatioF();
  // The pixmap is sized in device pixels: 400 x 90 at ratio 2 becomes 800 x 180. Setting the ratio
  // before the painter opens lets paintStaticLens go on drawing in widget coordinates, and the
  // fill is needed because a new pixmap has undefined content.
  _static = QPixmap((QSizeF(size()) * ratio).toSize());
  _static.setDevicePixelRatio(ratio);
  _static.fill(Qt::transparent);
  QPainter painter(&_static);
  paintStaticLens(painter, size());
  ++_staticPaints;
}

void LensView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, _static);
}

}  // namespace kestrin::guide
