#pragma once

#include "core/clock.h"
#include "kit/kit_icons.h"
#include "kit/kit_palettes.h"

#include <QPushButton>
#include <QWidget>

#include <memory>
#include <optional>

namespace kestrin {

// The update views' accent colours.
inline constexpr Argb kUpdateGreen = 0xFF10B981;
inline constexpr Argb kUpdateIndigo = 0xFF4F46E5;
inline constexpr Argb kUpdateErrorRed = 0xFFDC2626;

// A 4 px bar with rounded ends: the filled share of the track, or without a value a segment that
// sweeps across on the given clock while the bar is visible.
class UpdateProgressBar : public QWidget {
 public:
  explicit UpdateProgressBar(Argb color, Clock* clock = nullptr, QWidget* parent = nullptr);
  ~UpdateProgressBar() override;

  void setValue(std::optional<double> value);
  std::optional<double> value() const { return _value; }
  bool indeterminate() const { return !_value.has_value(); }
  QSize sizeHint() const override { return {120, kHeight}; }
  static constexpr int kHeight = 4;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void scheduleFrame();

  Argb _color;
  std::optional<double> _value;
  std::unique_ptr<Clock> _ownClock;
  Clock* _clock;
  TimerHandle _frame;
};

// A filled button in one colour (the theme's filled button is indigo), with an optional icon
// before its text or, while busy, a small spinner that turns on the given clock.
class UpdateFilledButton : public QPushButton {
 public:
  UpdateFilledButton(const QString& text, Argb color, Clock* clock = nullptr, QWidget* parent = nullptr);
  ~UpdateFilledButton() override;

  void setLeadingIcon(std::optional<KitIcon> icon);
  void setSpinning(bool spinning);
  bool spinning() const { return _spinning; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void scheduleFrame();

  Argb _color;
  std::optional<KitIcon> _icon;
  bool _spinning = false;
  std::unique_ptr<Clock> _ownClock;
  Clock* _clock;
  TimerHandle _frame;
};

}  // namespace kestrin
