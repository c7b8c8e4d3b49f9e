#pragma once

#include "core/clock.h"
#include "download/screen/progress/smart_auto_emblem.h"

#include <QRectF>
#include <QWidget>

#include <memory>

class QPainter;

namespace kestrin {

// Paints the emblem in box at pulse value t (0..1).
void paintSmartAutoEmblem(QPainter& painter, const QRectF& box, SmartAutoVornMood mood, double t);

// The Smart Auto emblem: a lightning flash that pulses once each time it becomes active. It
// animates on the given clock, and only while it is visible in an active application; a pulse
// due while it cannot be seen waits until it can, one under way when it is hidden ends at once.
class SmartAutoEmblemWidget : public QWidget {
 public:
  // Without a clock the emblem runs on the system's time.
  explicit SmartAutoEmblemWidget(int size = kSmartAutoEmblemMaxSize, QWidget* parent = nullptr,
                                 Clock* clock = nullptr, SmartAutoVornMood mood = SmartAutoVornMood::idle);
  ~SmartAutoEmblemWidget() override;

  // Active when the Smart Auto choice is selected, idle otherwise.
  void setActive(bool active);
  void setMood(SmartAutoVornMood mood);
  SmartAutoVornMood mood() const;
  // Side length, clamped to the emblem's sizes (18..20).
  void setEmblemSize(int size);

  // The animation value, whether frames are being scheduled, and how many pulses have begun.
  double pulseValue() const;
  bool isAnimating() const;
  int pulsesStarted() const;
  // Ends a pulse under way (or waiting) at once.
  void jumpToEnd();
  // An active emblem pulses once more, as when it was first made: for a view that shows the same
  // emblem again rather than making a new one.
  void pulseAgain();

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  bool canAnimate() const;
  void startPendingPulse();
  void scheduleFrame();
  void stopFrames();

  struct Impl;
  std::unique_ptr<Impl> _d;
};

}  // namespace kestrin
