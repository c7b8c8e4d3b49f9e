/*
 * Paints a faint full ring with a stronger 100-degree arc over it, and a timer that runs only
 * between the show and hide events moves the arc on.
 */
#include "video/presentation/video_spinner.h"

#include "kit/views/kit_painting.h"

#include <QPainter>

namespace kestrin {

VideoSpinner::VideoSpinner(int size, qreal stroke, Argb color, QWidget* parent)
    : QWidget(parent), _stroke(stroke), _color(color) {
  setObjectName(QStringLiteral("video-spinner"));
  setFixedSize(size, size);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  _timer.setInterval(60);
  connect(&_timer, &QTimer::timeout, this, [this] {
    // 30 degrees every 60 ms makes a full turn in 12 steps, about 0.7 seconds.
    _angle = (_angle + 30) % 360;
    update();
  });
}

void VideoSpinner::showEvent(QShowEvent*) { _timer.start(); }
void VideoSpinner::hideEvent(QHideEvent*) { _timer.stop(); }

void VideoSpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal inset = _stroke;
  const QRectF ring = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  painter.setPen(QPen(toQColor(withOpacity(_color, 0.22)), _stroke));
  painter.drawEllipse(ring);
  painter.setPen(QPen(toQColor(_color), _stroke, Qt::SolidLine, Qt::RoundCap));
  // Qt takes arc angles in sixteenths of a degree, counter-clockwise, so the negated start makes
  // the arc turn clockwise.
  painter.drawArc(ring, -_angle * 16, 100 * 16);
}

}  // namespace kestrin
