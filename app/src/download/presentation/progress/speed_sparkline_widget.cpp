#include "download/presentation/progress/speed_sparkline_widget.h"

#include "download/screen/progress/sparkline_geometry.h"
#include "kit/views/kit_painting.h"

#include <QPainter>
#include <QPainterPath>

namespace kestrin {

void paintSpeedSparkline(QPainter& painter, const QRectF& box, const std::vector<double>& samples,
                         QColor line, QColor fill) {
  const auto geometry = sparklineGeometry(samples, box.size());
  if (!geometry) return;
  QPainterPath path(geometry->start);
  for (const auto& curve : geometry->curves) path.quadTo(curve.control, curve.end);
  path.lineTo(geometry->end);

  QPainterPath area = path;
  area.lineTo(geometry->end.x(), geometry->bottomY);
  area.lineTo(0, geometry->bottomY);
  area.closeSubpath();

  painter.save();
  painter.translate(box.topLeft());
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(area, fill);
  QPen pen(line, kSparklineLineWidth);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  painter.strokePath(path, pen);
  painter.restore();
}

SpeedSparklineWidget::SpeedSparklineWidget(int height, QWidget* parent)
    : QWidget(parent), _line(toQColor(kSparklineGreen)), _fill(toQColor(kSparklineSheetFill)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(height);
}

void SpeedSparklineWidget::setSamples(std::vector<double> bytesPerSecond) {
  if (bytesPerSecond == _samples) return;
  _samples = std::move(bytesPerSecond);
  update();
}

void SpeedSparklineWidget::setColors(QColor line, QColor fill) {
  if (line == _line && fill == _fill) return;
  _line = line;
  _fill = fill;
  update();
}

void SpeedSparklineWidget::setSparklineHeight(int height) {
  setFixedHeight(height);
  updateGeometry();
}

QSize SpeedSparklineWidget::sizeHint() const { return {80, height()}; }
QSize SpeedSparklineWidget::minimumSizeHint() const { return {0, height()}; }

void SpeedSparklineWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintSpeedSparkline(painter, QRectF(rect()), _samples, _line, _fill);
}

}  // namespace kestrin
