#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

#include <vector>

class QPainter;

namespace kestrin {

// Paints samples (bytes per second, oldest first) as a smoothed speed line with the area under
// it filled; paints nothing when they make no line. For painted delegates and widgets alike.
void paintSpeedSparkline(QPainter& painter, const QRectF& box, const std::vector<double>& samples,
                         QColor line, QColor fill);

// A speed line across the full width at a fixed height. Repaints only when its samples or
// colours change.
class SpeedSparklineWidget : public QWidget {
 public:
  explicit SpeedSparklineWidget(int height = 20, QWidget* parent = nullptr);

  void setSamples(std::vector<double> bytesPerSecond);
  const std::vector<double>& samples() const { return _samples; }
  void setColors(QColor line, QColor fill);
  QColor lineColor() const { return _line; }
  QColor fillColor() const { return _fill; }
  void setSparklineHeight(int height);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<double> _samples;
  QColor _line;
  QColor _fill;
};

}  // namespace kestrin
