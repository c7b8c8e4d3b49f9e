#pragma once

#include <QPainterPath>
#include <QSizeF>
#include <QWidget>

class QPainter;

namespace kestrin::guide {

// The three rays that leave the prism, on the 200 x 90 design grid scaled to size.
struct LensOutgoingPaths {
  QPainterPath upper;   // blue, MIME
  QPainterPath middle;  // green, SIZE
  QPainterPath lower;   // amber, ROUTE
};
LensOutgoingPaths lensOutgoingPaths(QSizeF size);

// Where a pulse stands on a path at phase (0..1 of its length); none for an empty path.
std::optional<QPointF> pulsePointAt(const QPainterPath& path, double phase);

// The incoming ray, the prism, the rays out and their labels. It never changes.
void paintStaticLens(QPainter& painter, QSizeF size);
// The three glowing pulses at phase.
void paintLensPulses(QPainter& painter, QSizeF size, double phase);

// The lens drawing: the static layer, painted once per size into a picture, with the pulse layer
// above it, the only part a tick repaints.
class LensView : public QWidget {
 public:
  explicit LensView(QWidget* parent = nullptr);

  void setPhase(double phase);
  double phase() const { return _phase; }
  // How often each layer has been painted since it was built.
  int staticPaints() const { return _staticPaints; }
  int pulsePaints() const;

  static constexpr int kHeight = 90;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class PulseLayer;
  QPixmap _static;
  int _staticPaints = 0;
  double _phase = 0;
  PulseLayer* _pulses = nullptr;
};

}  // namespace kestrin::guide
