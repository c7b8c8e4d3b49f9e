#include "download/presentation/progress/smart_auto_emblem_widget.h"

#include "kit/views/kit_painting.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace kestrin {

namespace {

// Frames of a pulse are drawn at this pace.
constexpr std::chrono::milliseconds kFrameInterval{16};
constexpr QPointF kGridCentre(kEmblemGridSide / 2, kEmblemGridSide / 2);

QPainterPath toPath(const std::vector<EmblemPathCommand>& commands, bool closed) {
  QPainterPath path;
  for (const auto& c : commands) {
    switch (c.kind) {
      case EmblemPathCommand::Kind::move:
        path.moveTo(c.to);
        break;
      case EmblemPathCommand::Kind::line:
        path.lineTo(c.to);
        break;
      case EmblemPathCommand::Kind::cubic:
        path.cubicTo(c.c1, c.c2, c.to);
        break;
    }
  }
  if (closed) path.closeSubpath();
  return path;
}

QColor withAlphaF(QColor color, double opacity) {
  color.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
  return color;
}

}  // namespace

void paintSmartAutoEmblem(QPainter& painter, const QRectF& box, SmartAutoVornMood mood, double t) {
  const double side = std::min(box.width(), box.height());
  if (!(side > 0)) return;
  static const QPainterPath outline = toPath(emblemFlashOutline(), true);
  static const QPainterPath highlight = toPath(emblemHighlight(), true);
  static const QPainterPath spark = toPath(emblemSpark(), false);
  const auto colors = emblemMoodColors(mood);
  const QColor top = toQColor(colors.top);
  const QColor bottom = toQColor(colors.bottom);

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
  painter.scale(side / kEmblemGridSide, side / kEmblemGridSide);

  painter.save();
  const double s = emblemPulseScale(mood, t);
  painter.translate(kGridCentre);
  painter.scale(s, s);
  painter.translate(-kGridCentre);

  // The blur of the shadow is spread as a few widening translucent outlines: at the emblem's
  // sizes it spans less than a pixel, and an offscreen blur would cost more than it shows.
  const QPainterPath shadow = outline.translated(0, kEmblemShadowDrop);
  painter.fillPath(shadow, withAlphaF(bottom, kEmblemShadowOpacity * 0.6));
  for (int step = 1; step <= 3; ++step) {
    QPen pen(withAlphaF(bottom, kEmblemShadowOpacity * 0.6 / (step + 1)), kEmblemShadowSigma * step * 0.7);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.strokePath(shadow, pen);
  }

  QLinearGradient gradient(QPointF(0, kEmblemGradientTop), QPointF(0, kEmblemGradientBottom));
  gradient.setColorAt(0, top);
  gradient.setColorAt(1, bottom);
  painter.setOpacity(colors.bodyOpacity);
  painter.fillPath(outline, gradient);
  painter.setOpacity(1);
  painter.fillPath(highlight, withAlphaF(Qt::white, kEmblemHighlightOpacity));
  painter.restore();

  if (const auto drop = emblemSparkDrop(mood, t)) {
    QPen pen(withAlphaF(Qt::white, kEmblemSparkOpacity), kEmblemSparkWidth);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.strokePath(spark.translated(0, *drop), pen);
  }
  painter.restore();
}

struct SmartAutoEmblemWidget::Impl {
  std::unique_ptr<SystemClock> ownClock;
  Clock* clock;
  SmartAutoPulse pulse;
  TimerHandle frame;

  Impl(Clock* given, SmartAutoVornMood mood)
      : ownClock(given ? nullptr : std::make_unique<SystemClock>()),
        clock(given ? given : ownClock.get()),
        pulse(mood) {}
};

SmartAutoEmblemWidget::SmartAutoEmblemWidget(int size, QWidget* parent, Clock* clock, SmartAutoVornMood mood)
    : QWidget(parent), _d(std::make_unique<Impl>(clock, mood)) {
  setObjectName(QStringLiteral("smart-auto-vorn-avatar"));
  setAccessibleName(QStringLiteral("Smart Auto"));
  setAttribute(Qt::WA_TranslucentBackground);
  setEmblemSize(size);
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState) {
    // Coming back starts a pulse that waited; going away ends one under way.
    if (canAnimate()) {
      startPendingPulse();
    } else {
      stopFrames();
    }
  });
}

SmartAutoEmblemWidget::~SmartAutoEmblemWidget() = default;

void SmartAutoEmblemWidget::setActive(bool active) {
  setMood(active ? SmartAutoVornMood::active : SmartAutoVornMood::idle);
}

void SmartAutoEmblemWidget::setMood(SmartAutoVornMood mood) {
  if (mood == _d->pulse.mood()) return;
  _d->frame.cancel();
  _d->pulse.setMood(mood);
  if (canAnimate()) startPendingPulse();
  update();
}

SmartAutoVornMood SmartAutoEmblemWidget::mood() const { return _d->pulse.mood(); }

void SmartAutoEmblemWidget::setEmblemSize(int size) {
  const int side = std::clamp(size, kSmartAutoEmblemMinSize, kSmartAutoEmblemMaxSize);
  setFixedSize(side, side);
  updateGeometry();
}

double SmartAutoEmblemWidget::pulseValue() const { return _d->pulse.value(); }
bool SmartAutoEmblemWidget::isAnimating() const { return _d->pulse.running(); }
int SmartAutoEmblemWidget::pulsesStarted() const { return _d->pulse.pulsesStarted(); }

void SmartAutoEmblemWidget::jumpToEnd() {
  _d->frame.cancel();
  _d->pulse.finish();
  update();
}

void SmartAutoEmblemWidget::pulseAgain() {
  const SmartAutoVornMood mood = _d->pulse.mood();
  if (mood != SmartAutoVornMood::active) return;
  _d->frame.cancel();
  _d->pulse.setMood(SmartAutoVornMood::idle);
  _d->pulse.setMood(mood);
  if (canAnimate()) startPendingPulse();
  update();
}

QSize SmartAutoEmblemWidget::sizeHint() const { return size(); }

void SmartAutoEmblemWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintSmartAutoEmblem(painter, QRectF(rect()), _d->pulse.mood(), _d->pulse.value());
}

void SmartAutoEmblemWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (canAnimate()) startPendingPulse();
}

void SmartAutoEmblemWidget::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  stopFrames();
}

bool SmartAutoEmblemWidget::canAnimate() const {
  return isVisible() && QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void SmartAutoEmblemWidget::startPendingPulse() {
  if (!_d->pulse.pending()) return;
  _d->pulse.start(_d->clock->monotonic());
  scheduleFrame();
  update();
}

void SmartAutoEmblemWidget::scheduleFrame() {
  _d->frame = _d->clock->callAfter(kFrameInterval, [this] {
    _d->pulse.advanceTo(_d->clock->monotonic());
    update();
    if (_d->pulse.running()) scheduleFrame();
  });
}

void SmartAutoEmblemWidget::stopFrames() {
  _d->frame.cancel();
  if (_d->pulse.running()) {
    _d->pulse.finish();
    update();
  }
}

}  // namespace kestrin
